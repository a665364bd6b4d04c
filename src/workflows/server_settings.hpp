#pragma once
// The server menu's "Server settings": the settings of [global] and the
// security review of the whole file, with an offer to apply each fix.

#include <string>
#include <vector>

#include "app/app.hpp"
#include "formats/samba_params.hpp"
#include "formats/security_review.hpp"
#include "formats/smb_conf.hpp"
#include "workflows/config_docs.hpp"

namespace tarnwick {

// The lines of the review panel: per finding its summary and where, why, and
// the safer value when there is one.
[[nodiscard]] std::vector<std::string> securityReviewLines(const std::vector<Finding>& findings);

// The findings of the security review, with the share folders as they are now.
[[nodiscard]] std::vector<Finding> reviewSecurityNow(const Document& doc);

// One line per finding, naming the share or the server, for a report.
[[nodiscard]] std::string findingLine(const Finding& finding);

// Shows the security review of the document and offers each fix: a safer
// setting is written into the document, a safer folder mode is applied with chmod.
[[nodiscard]] Result<void> runSecurityReview(App& app, Document& doc, const ParameterTable& table = {});

// The Server settings menu: workgroup, server string, every setting of
// [global], and the security review. table is loadParameterTable's.
[[nodiscard]] Result<void> runServerSettings(App& app, Document& doc, const ParameterTable& table);

// The same over smb.conf and the registry: the review reads what Samba serves
// from both and writes each fix where Samba reads the setting from; the rows
// open either [global].
[[nodiscard]] Result<void> runSecurityReview(App& app, ConfigDocs& docs, const ParameterTable& table);
[[nodiscard]] Result<void> runServerSettings(App& app, ConfigDocs& docs, const ParameterTable& table);

}  // namespace tarnwick
