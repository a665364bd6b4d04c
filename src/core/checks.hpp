#pragma once
// The checks both doors make before a change: Samba's own list of settings,
// the name of a share, and testparm's verdict on the text to be saved.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/edits.hpp"
#include "core/root.hpp"
#include "formats/samba_params.hpp"
#include "system/process.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {

// Samba's table of settings from `testparm --show-all-parameters`; empty, with
// the reason in `problem`, when testparm is missing or says something
// unreadable (names and values are then taken as typed). With a cache folder
// (userCacheDir), the list is kept there under the identity of the testparm
// file and read from there while that file stays the same, so that a command
// runs testparm once (its verdict on the new text) and not twice.
struct LoadedTable {
  ParameterTable table;
  enum class Problem { None, Missing, Failed, Unreadable } problem = Problem::None;
  std::string detail;  // for Unreadable: why the list could not be read
};
[[nodiscard]] LoadedTable loadParameterTable(CommandRunner& runner, const LookPathFunc& lookPath,
                                             const std::string& cacheDir = "");

// A share's name as a section header may hold it: trimmed, not empty, no [ or
// ], no control character, not Samba's [global].
[[nodiscard]] Result<std::string> checkShareName(std::string_view raw);

// One setting of a share as both doors take it (--set and --unset, and the
// settings of a document for shares apply): the name checked against
// Samba's table (taken as typed when the table is empty), the value (none
// removes the setting) one that Samba reads for it, yes or no for a name that
// turns the value round, and an absolute folder for path. The edit keeps the
// name as spelled. The error says what is wrong; the caller says where.
[[nodiscard]] Result<SettingEdit> checkShareSetting(const ParameterTable& table, std::string_view key,
                                                    const std::optional<std::string_view>& value);

// What testparm says of a text and of the text it would replace.
struct Verdict {
  enum class Kind {
    Accepted,         // testparm loads the new text
    Unchecked,        // no testparm on this machine
    Rejected,         // testparm refuses the new text and accepts the old one
    RejectedAlready,  // testparm refuses both: the file is broken already
  } kind = Kind::Accepted;
  std::string complaint;  // testparm's lines about the new text, joined with "; "
};

// How testparm runs: as this account and, where Samba refuses to load the
// file for this account at all (a clustered Samba runs only as root, and an
// included registry is root's database), once more through root, asked for
// once. Without a route only this account's verdict counts.
struct TestparmAccess {
  CommandRunner& runner;
  LookPathFunc lookPath;
  RootRoute* root = nullptr;
  bool isRoot = false;
  bool permitted = false;  // the route said yes already
};

// testparm -s on a file, its messages (standard error) and exit status,
// through root as TestparmAccess says. A declined route is an error of
// kind kRootDeclined.
[[nodiscard]] Result<ProgramAnswer> testparmMessages(TestparmAccess& access, const std::string& path);

// Runs testparm on private copies of after (and, when it is refused, of
// before). Without before, a refused text is Rejected.
[[nodiscard]] Result<Verdict> judgeChange(TestparmAccess& access, const std::optional<std::string>& before,
                                          const std::string& after);
[[nodiscard]] Result<Verdict> judgeChange(CommandRunner& runner, const LookPathFunc& lookPath,
                                          const std::optional<std::string>& before, const std::string& after);

// The cause of every save that testparm's verdict stopped.
extern const Error kSambaRejects;

}  // namespace tarnwick
