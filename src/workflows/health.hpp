#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/smb_conf.hpp"
#include "workflows/config_docs.hpp"

namespace tarnwick {

// A problem the health check found, and what could be done about it safely.
struct HealthProblem {
  // InServerSettings: the security review of Server settings offers the fix.
  // EnableService and OpenFirewall run `commands`, shown before they run.
  // IncludeRegistry adds include = registry to the session's smb.conf.
  enum class Fix {
    None,
    CreateFolder,
    SetSambaPassword,
    InServerSettings,
    EnableService,
    OpenFirewall,
    IncludeRegistry
  };
  explicit HealthProblem(std::string line, Fix safeFix = Fix::None, std::string fixFor = "")
      : text(std::move(line)), fix(safeFix), subject(std::move(fixFor)) {}

  std::string text;  // one line, naming the share or the account
  Fix fix;
  std::string subject;  // the folder or the account the fix is for; the firewall's name
  std::vector<std::vector<std::string>> commands;
};

// Looks at the configuration file, the share folders, the accounts the shares
// name, Samba's services, the firewall and, on a cluster, its nodes, and
// returns one line per problem. Reading Samba's accounts and the cluster's
// state may ask for sudo; only a cancel is an error.
[[nodiscard]] Result<std::vector<HealthProblem>> checkHealth(App& app, const Document& doc);
// The same over smb.conf and Samba's registry: what Samba serves of both, and
// what either leaves unserved. A registry that smb.conf does not bring in is
// looked into only when that asks nothing (it is there, and this account or
// a sudo that wants no password now may read it).
[[nodiscard]] Result<std::vector<HealthProblem>> checkHealth(App& app, const ConfigDocs& docs);

// After the first save on a machine where Samba was just installed: whether
// its service starts at boot and runs and the firewall lets SMB in, with the
// offers to fix them (nothing is shown when all is well).
[[nodiscard]] Result<void> offerServiceFixes(App& app, const Document& doc);

// The server menu's "Health check": the report in the viewer, then an offer to
// fix each problem that has a safe fix.
[[nodiscard]] Result<void> runHealthCheck(App& app, const Document& doc);
// The same over both stores; the fix for a registry left out adds include =
// registry to docs.file, which "Write and exit" saves.
[[nodiscard]] Result<void> runHealthCheck(App& app, const ConfigDocs& docs);

}  // namespace tarnwick
