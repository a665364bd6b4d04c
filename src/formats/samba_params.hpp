#pragma once
// Samba's own table of parameters, as `testparm --show-all-parameters` prints
// it, and the checks of a setting's name and value against it. Samba compares
// parameter names, boolean words and enum values ignoring case and white space
// ("ReadOnly" is "read only"), and so does everything here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// Where a parameter may be set: in a share (and in [global] as the default of
// every share), or only in [global].
enum class ParameterScope { Share, Global };

// The P_ types of Samba's table. Other is a type this program does not know
// (a newer Samba); its values are taken as text.
enum class ParameterType {
  Bool,
  BoolRev,
  Char,
  Integer,
  Octal,
  Bytes,
  Enum,
  List,
  CmdList,
  String,
  UString,
  Other
};

struct Parameter {
  std::string name;  // as Samba prints it ("read only", "client NTLMv2 auth")
  ParameterScope scope = ParameterScope::Share;
  ParameterType type = ParameterType::String;
  std::string typeName;                 // as printed: "P_BOOL"
  std::vector<std::string> enumValues;  // P_ENUM only, in Samba's order and spelling
  bool deprecated = false;
  std::string synonymOf;              // for another name of a parameter: that parameter's name
  bool inverted = false;              // an inverse synonym: yes here is no there (writeable, read only)
  std::vector<std::string> synonyms;  // for a parameter of its own: its other names

  [[nodiscard]] bool isSynonym() const { return !synonymOf.empty(); }
};

// A spelling resolved to the parameter it sets.
struct ResolvedName {
  const Parameter* parameter = nullptr;  // the parameter itself (never a synonym)
  const Parameter* spelling = nullptr;   // the table entry of the name used
  bool inverted = false;                 // the name is an inverse synonym
};

class ParameterTable {
 public:
  ParameterTable() = default;
  // Every name must be unique under Samba's comparison and every synonymOf must
  // name a parameter of the list; parseParameterTable guarantees both.
  explicit ParameterTable(std::vector<Parameter> parameters);

  [[nodiscard]] const std::vector<Parameter>& parameters() const { return parameters_; }
  [[nodiscard]] bool empty() const { return parameters_.empty(); }
  // The entry of this very name (a synonym stays a synonym), compared as Samba compares.
  [[nodiscard]] const Parameter* find(std::string_view name) const;
  // The parameter any spelling sets, synonyms resolved; nothing for an unknown name.
  [[nodiscard]] std::optional<ResolvedName> resolve(std::string_view name) const;
  // Up to `limit` names of the table close to `name` (edit distance, as Samba
  // compares names), closest first; with a Share scope only names a share may use.
  [[nodiscard]] std::vector<std::string> closeNames(std::string_view name, ParameterScope scope,
                                                    std::size_t limit = 2) const;

 private:
  std::vector<Parameter> parameters_;
  std::unordered_map<std::string, std::size_t> index_;  // by sambaNameKey
};

// Reads the output of `testparm --show-all-parameters`. Fails on text that is
// not such a table (a line that is not `name=P_TYPE,...`, no parameters at all,
// a synonym of a parameter the table lacks); types and flags it does not know
// are kept, so that a newer Samba is read too.
[[nodiscard]] Result<ParameterTable> parseParameterTable(std::string_view text);

// The form Samba compares names in: ASCII letters lower-cased, white space dropped.
[[nodiscard]] std::string sambaNameKey(std::string_view name);
// True when Samba takes both texts for the same name (or boolean word, or enum value).
[[nodiscard]] bool sambaNamesEqual(std::string_view a, std::string_view b);
// True for a section Samba reads as [global]: "global" or "globals", compared as names.
[[nodiscard]] bool isGlobalSectionName(std::string_view name);

// A boolean word as Samba reads it: yes/true/on/1 and no/false/off/0 in any case,
// white space anywhere ignored (" y e s " is yes). Anything else, "y" and "n"
// and the empty text included, is no boolean (Samba refuses to load the file).
[[nodiscard]] std::optional<bool> parseSambaBool(std::string_view value);

// A setting name that may be written. `name` is the parameter's own name (what
// to write), or the module option as typed (trimmed).
struct KeyCheck {
  std::string name;
  std::string spelling;                  // the key as typed, trimmed
  const Parameter* parameter = nullptr;  // the parameter itself; null for a module option
  bool inverted = false;                 // the key typed is an inverse synonym: its yes is name's no
  bool moduleOption = false;             // module:option, taken as typed
  std::vector<std::string> notes;        // plain remarks: another name, deprecated, default for shares
};

// A key for a share: a share parameter of the table (any spelling) or module:option.
// Refused with a plain message: unknown (with "did you mean"), server-wide only,
// or a name the file could not hold.
[[nodiscard]] Result<KeyCheck> checkShareKey(const ParameterTable& table, std::string_view key);
// A key for [global]: any parameter of the table, or module:option.
[[nodiscard]] Result<KeyCheck> checkGlobalKey(const ParameterTable& table, std::string_view key);

// A value for the parameter, by its type: Samba's boolean words, the enum's
// values, whole numbers, octal modes, sizes; text for the rest. Every value
// passes checkValueText first.
[[nodiscard]] Result<void> checkValue(const Parameter& param, std::string_view value);
// The value for a checked key: by the parameter's type, or as text for a module option.
[[nodiscard]] Result<void> checkValue(const KeyCheck& key, std::string_view value);
// What every value must hold to stay one setting on one line: no line break,
// no control character, no backslash at its end (Samba would join the next line).
[[nodiscard]] Result<void> checkValueText(std::string_view value);

// One parameter of a section as Samba reads it: the last line that sets it
// under any of its names decides.
struct EffectiveSetting {
  std::string name;                      // the parameter's name, or the key as written when unknown
  std::string value;                     // the deciding line's value, turned round for an inverse synonym
  std::size_t lineIndex = 0;             // the deciding line in Section::Lines
  std::vector<std::size_t> lineIndexes;  // every line that sets it, in order
  const Parameter* parameter = nullptr;  // null for a module option or an unknown key
  bool inverted = false;                 // the deciding line used an inverse synonym
};

// Every parameter the section sets, once each, in the order of first mention.
// Commented-out settings are not read.
[[nodiscard]] std::vector<EffectiveSetting> effectiveSettings(const Section& section,
                                                              const ParameterTable& table);

}  // namespace tarnwick
