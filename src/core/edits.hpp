#pragma once
// Edits of the configuration as plans: what a dialogue or a command wants
// changed, applied to a Document the same way by both. Settings are written
// under Samba's own name for them, whichever synonym the file used: Samba
// reads the last line that sets a parameter under any of its names, so the
// one line kept is the only one that speaks.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "formats/samba_params.hpp"
#include "formats/security_review.hpp"
#include "formats/share.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// One setting to set, or (no value) to remove. The name may be any spelling
// Samba reads; an inverse synonym ("writeable = yes") is turned round onto its
// parameter ("read only = no").
struct SettingEdit {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const SettingEdit&, const SettingEdit&) = default;
};

// Adds a share, or changes one: creates it when missing (unless mustExist),
// refuses when it exists and mustBeNew; renames it when renameTo names another
// share (the renamed section goes to the end, as Samba lists it last).
struct ShareEdit {
  std::string name;
  std::vector<SettingEdit> settings;
  std::optional<std::string> renameTo;
  bool mustBeNew = false;
  bool mustExist = false;
};

// Removes every section of the share: Samba merges sections of one name.
struct ShareRemoval {
  std::string name;
};

// Changes [global] (made, before the shares, when the file has none). Samba
// reads every section named global or globals as one: a later one that sets
// the same parameter loses that line.
struct GlobalEdit {
  std::vector<SettingEdit> settings;
};

// Brings Samba's registry in: include = registry after the last setting of
// the first [global] (made, before the shares, when the file has none), so
// that the registry's shares are served and its [global] settings have the
// last word. Nothing changes when smb.conf already includes the registry or
// says config backend = registry. Not an edit of the include setting: every
// include line is read where it stands, so another one stays.
struct IncludeRegistry {};

using Edit = std::variant<ShareEdit, ShareRemoval, GlobalEdit, IncludeRegistry>;

// Where a configuration's shares are kept: smb.conf, or Samba's registry
// (changed through net conf).
enum class StoreKind { File, Registry };

struct Plan {
  std::vector<Edit> edits;
  // The store the plan was made for: a session keeps plans of both.
  StoreKind store = StoreKind::File;
};

// What applying a plan did to a document: the sections it touched, by name.
// Whether anything changed is for the caller to decide by comparing the texts.
struct Applied {
  std::vector<std::string> touched;
};

// Refusals of a plan that depend on the document.
extern const Error kShareExists;  // a new share's name is taken
extern const Error kNoSuchShare;  // a change of a share that is not there
extern const Error kShareTwice;   // the share heads more than one section

// Applies every edit in order. A refusal leaves the document unchanged.
[[nodiscard]] Result<Applied> applyPlan(Document& doc, const Plan& plan, const ParameterTable& table);

// A plan of an earlier session that a newer text of the file no longer takes:
// the share it is about (the first one it names) and why.
struct DroppedPlan {
  std::size_t index = 0;  // in the plans given
  std::string share;
  Error why;
};

// What applying a session's plans again did.
struct Replayed {
  std::vector<Plan> kept;  // the plans applied, in order
  std::vector<DroppedPlan> dropped;
};

// Applies a session's plans again, in order, on a newer text of the file they
// were made on (another program changed it meanwhile). A plan the new text
// refuses (its share was deleted, or a share of its new name was added) is
// dropped and the rest are kept; so is every later plan about a share of a
// dropped plan, which was made on what the dropped one left.
[[nodiscard]] Replayed replayPlans(Document& doc, const std::vector<Plan>& plans,
                                   const ParameterTable& table);

// Sets one parameter so that Samba reads value: nothing changes when it already
// does. Otherwise the first line that sets it under any of its names takes
// "name = value" in its place, every other line that sets it
// goes, and a section without one gets a new line after its last setting.
// True when the section changed.
bool setParameter(Section& section, const ParameterTable& table, const std::string& name,
                  const std::string& value);
// Removes every line that sets the parameter, under any of its names.
bool unsetParameter(Section& section, const ParameterTable& table, const std::string& name);

// The parameter a spelling sets and the value written for it: an inverse
// synonym's yes/no turned round. Unknown names stay as typed (trimmed).
struct ResolvedEdit {
  std::string parameter;
  std::optional<std::string> value;
};
[[nodiscard]] ResolvedEdit resolveEdit(const ParameterTable& table, const SettingEdit& edit);

// True when Samba reads both values of the parameter alike (yes/True, lists
// with other separators, enum words in another case).
[[nodiscard]] bool sameSettingValue(const ParameterTable& table, std::string_view parameter,
                                    std::string_view a, std::string_view b);

// Two edits of one list that set the same parameter to values Samba reads
// differently ("read only = no" and "writeable = no"): the first such pair,
// as "read only = no and writeable = no".
[[nodiscard]] std::optional<std::string> contradiction(const ParameterTable& table,
                                                       const std::vector<SettingEdit>& settings);

// The first edit that gives a value to a setting Samba runs as a command on
// the server, often as root (root preexec, magic script, ...), by the name it
// was given: the commands write one only when asked for by name.
[[nodiscard]] std::optional<std::string> commandSetting(const ParameterTable& table,
                                                        const std::vector<SettingEdit>& edits);

// The edits of the share record (the seven-field form): path, comment,
// browseable, read only, guest ok and valid users, the yes/no words as yes or
// no, an empty comment or user list removed.
[[nodiscard]] std::vector<SettingEdit> recordEdits(const ShareConfig& cfg);

// The plan of a security review's fix: the setting in [global] or in the share.
[[nodiscard]] Plan saferSettingPlan(const SaferSetting& fix);

// The settings of the share record and those the security review writes, with
// their other names, as Samba 4 lists them: the table for writing them when
// testparm cannot be asked.
[[nodiscard]] const ParameterTable& recordTable();

// table, or recordTable() when table is empty.
[[nodiscard]] const ParameterTable& tableOrRecord(const ParameterTable& table);

}  // namespace tarnwick
