#pragma once
// "Review changes": what a save would change, as a unified diff in the viewer.

#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// How many sections differ between the document as last saved (or read) and
// the document now: each share (or [global]) added, removed or changed counts
// once, and so do changed lines before the first section. A share added and
// deleted again, or edited back to what it was, counts nothing. Sections are
// never changed in place, only replaced, so one the two share is unchanged.
[[nodiscard]] int unsavedChanges(const Document& saved, const Document& now);

// A diff's lines for the viewer, without the empty piece after its last line feed.
[[nodiscard]] std::vector<std::string> diffLines(const std::string& diff);

// A diff's lines for "Review changes": a removed line and an added one that
// differ only in the form of the line (the indent, the blanks around "=") are
// one unchanged line, and a hunk left without a change is left out, so the
// real changes lead; a last line counts the lines that only change form
// ("and 31 lines re-indented").
[[nodiscard]] std::vector<std::string> reviewLines(const std::string& diff);

// The server menu's subtitle: the file, and the count of unsaved changes when
// there are any.
[[nodiscard]] std::string serverMenuSubtitle(const std::string& configPath, int unsaved);

// Shows the difference between the configuration file on disk and the text
// "Write and exit" would write, or says there is none. A file that cannot be
// read is a warning, not the end of the session.
[[nodiscard]] Result<void> reviewConfigChanges(App& app, const Document& doc);
// The same with the registry's changes after the file's: net conf list's text
// as read against the text Write would give the registry.
[[nodiscard]] Result<void> reviewConfigChanges(App& app, const Document& doc, const Document& registryDoc,
                                               const std::string& registryText);

// Shows what changed in the fstab file since `openedText` was read from it
// (the client mounts write every change at once), or says nothing did.
[[nodiscard]] Result<void> reviewFstabChanges(App& app, const std::string& openedText);

}  // namespace tarnwick
