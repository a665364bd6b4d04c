/*
 * Reads Samba's parameter list into a ParameterTable and checks setting names and values against
 * it. parseParameterTable turns each line into a Parameter through parseParameterLine, then joins
 * synonyms in both directions, so that resolve can follow any spelling to its real parameter and
 * track whether it is an inverse. checkShareKey and checkGlobalKey go through checkKey, which
 * resolves a name and adds notes on synonyms, deprecation and scope, or else suggests close names;
 * checkValue then applies the rules of the parameter's type. Names are compared everywhere by
 * sambaNameKey, which drops ASCII white space and lowercases, so "Read Only" and "readonly" are
 * one name. effectiveSettings applies the same resolution to a section's lines to tell which value
 * counts.
 */
#include "formats/samba_params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"

namespace tarnwick {
namespace {

// The white space of C's isspace in the C locale, which is what Samba skips.
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isAsciiSpace(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Always yields at least one part, empty ones included: "a||b" split on '|' gives a, an empty part
// and b.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// An unknown P_ name is no error: it maps to Other, whose values get only the text checks.
ParameterType typeFromName(std::string_view name) {
  static const std::array<std::pair<std::string_view, ParameterType>, 11> kTypes{{
      {"P_BOOL", ParameterType::Bool},
      {"P_BOOLREV", ParameterType::BoolRev},
      {"P_CHAR", ParameterType::Char},
      {"P_INTEGER", ParameterType::Integer},
      {"P_OCTAL", ParameterType::Octal},
      {"P_BYTES", ParameterType::Bytes},
      {"P_ENUM", ParameterType::Enum},
      {"P_LIST", ParameterType::List},
      {"P_CMDLIST", ParameterType::CmdList},
      {"P_STRING", ParameterType::String},
      {"P_USTRING", ParameterType::UString},
  }};
  for (const auto& [text, type] : kTypes) {
    if (name == text) {
      return type;
    }
  }
  return ParameterType::Other;
}

Error lineError(std::size_t number, std::string_view what, std::string_view line) {
  return Error(fmt::format("line {} of the parameter list: {}: {}", number, what, quoted(line)));
}

// One line's parameter, plus what parseParameterTable needs only while joining synonyms: whether
// the flags mark a synonym, and which listed synonyms are inverse.
struct ParsedLine {
  Parameter param;
  bool synonymFlag = false;                       // FLAG_SYNONYM
  std::unordered_set<std::string> invertedNames;  // synonyms listed with [i], by sambaNameKey
};

// One line `name=P_TYPE,[enum values,]FLAGS[ (synonyms: a, b[i]) | (synonym of x) | (inverse synonym of x)]`.
Result<ParsedLine> parseParameterLine(std::string_view line, std::size_t number, ParameterScope scope) {
  // An equals sign at position 0 means an empty name, which is refused like a line with no equals
  // sign.
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return fail(lineError(number, "not a parameter", line));
  }
  ParsedLine parsed;
  Parameter& param = parsed.param;
  param.name = std::string(line.substr(0, eq));
  param.scope = scope;
  std::string_view rest = line.substr(eq + 1);

  // The remark in parentheses comes last; no type, enum value or flag holds "(".
  std::string_view remark;
  // Everything from the first "(" to the end is the remark, and after trimming it must end with
  // ")". Example: "x=P_BOOL,FLAG_A (synonyms: y, z[i])" gives the remark "synonyms: y, z[i]" and
  // the rest "P_BOOL,FLAG_A ".
  if (std::size_t open = rest.find('('); open != std::string_view::npos) {
    std::string_view tail = trimAscii(rest.substr(open));
    if (tail.size() < 2 || tail.back() != ')') {
      return fail(lineError(number, "unclosed parenthesis", line));
    }
    remark = tail.substr(1, tail.size() - 2);
    rest = rest.substr(0, open);
  }

  std::vector<std::string_view> fields = splitOn(trimAscii(rest), ',');
  // splitOn always yields one field, so front() exists even for an empty rest, which then fails
  // the P_ test.
  param.typeName = std::string(trimAscii(fields.front()));
  if (!param.typeName.starts_with("P_")) {
    return fail(lineError(number, "no parameter type", line));
  }
  param.type = typeFromName(param.typeName);
  std::size_t flagsFrom = 1;
  // Only for an enum is the second field a list of values joined by "|". An enum with no further
  // field has no values, and checkEnum then accepts anything.
  if (param.type == ParameterType::Enum && fields.size() > 1) {
    for (std::string_view value : splitOn(fields[1], '|')) {
      if (!trimAscii(value).empty()) {
        param.enumValues.emplace_back(value);
      }
    }
    flagsFrom = 2;
  }
  for (std::size_t i = flagsFrom; i < fields.size(); ++i) {
    for (std::string_view flag : splitOn(fields[i], '|')) {
      flag = trimAscii(flag);
      // Only these two flags matter here; every other flag is read and ignored.
      param.deprecated = param.deprecated || flag == "FLAG_DEPRECATED";
      parsed.synonymFlag = parsed.synonymFlag || flag == "FLAG_SYNONYM";
    }
  }

  constexpr std::string_view kSynonyms = "synonyms:";
  constexpr std::string_view kSynonymOf = "synonym of ";
  constexpr std::string_view kInverseOf = "inverse synonym of ";
  if (remark.starts_with(kSynonyms)) {
    for (std::string_view name : splitOn(remark.substr(kSynonyms.size()), ',')) {
      name = trimAscii(name);
      // A trailing "[i]" marks an inverse synonym. Its key is remembered, and the name is kept
      // without the marker.
      if (name.ends_with("[i]")) {
        name = trimAscii(name.substr(0, name.size() - 3));
        parsed.invertedNames.insert(sambaNameKey(name));
      }
      if (!name.empty()) {
        param.synonyms.emplace_back(name);
      }
    }
  } else if (remark.starts_with(kSynonymOf)) {
    param.synonymOf = std::string(trimAscii(remark.substr(kSynonymOf.size())));
  } else if (remark.starts_with(kInverseOf)) {
    param.synonymOf = std::string(trimAscii(remark.substr(kInverseOf.size())));
    // inverted makes resolve swap yes and no when it steps from this name to its target.
    param.inverted = true;
  }
  // A remark of another kind is a newer Samba's; it changes nothing read here.
  return parsed;
}

// C0 controls, DEL and C1 controls all count. The text is walked in UTF-8 runes, so a multibyte
// character is tested as one code point.
bool hasControl(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    DecodedRune r = decodeRune(s, pos);
    if (r.rune < 0x20 || (r.rune >= 0x7f && r.rune <= 0x9f)) {
      return true;
    }
    pos += r.length;
  }
  return false;
}

// The checks every setting name passes, table or not: the line it makes must
// read back as this one setting.
Result<std::string> checkKeyText(std::string_view key) {
  // The name is trimmed of white space first, and the trimmed form is what gets returned.
  std::string_view name = trimView(key);
  if (name.empty()) {
    return fail("a setting needs a name");
  }
  if (hasControl(name)) {
    return fail("a setting's name cannot hold a line break or other control characters");
  }
  if (name.find('=') != std::string_view::npos) {
    return fail("a setting's name cannot hold \"=\"");
  }
  if (name.front() == '#' || name.front() == ';') {
    return fail("a setting's name cannot start with # or ;: the line would be a comment");
  }
  if (name.front() == '[') {
    return fail("a setting's name cannot start with [: the line could be read as a section header");
  }
  return std::string(name);
}

// module:option with something on each side of the first colon, as Samba hands it to the module.
bool isModuleOption(std::string_view name) {
  // Example: "vfs:opt" passes, while "vfs:" and ":opt" do not; only the first colon splits.
  std::size_t colon = name.find(':');
  return colon != std::string_view::npos && !trimView(name.substr(0, colon)).empty() &&
         !trimView(name.substr(colon + 1)).empty();
}

std::string quotedName(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// The order matters. A name the table knows is taken as that parameter even if it holds a colon.
// Only unknown names can be module options, and only with an empty table is any other name taken
// unchecked.
Result<KeyCheck> checkKey(const ParameterTable& table, std::string_view key, bool forShare) {
  auto spelling = checkKeyText(key);
  if (!spelling) {
    return fail(spelling.error());
  }
  KeyCheck check;
  check.spelling = *spelling;
  if (auto resolved = table.resolve(check.spelling)) {
    const Parameter& param = *resolved->parameter;
    // A server-wide parameter is refused in a share; when the typed spelling is a synonym, the
    // real name follows in parentheses.
    if (forShare && param.scope == ParameterScope::Global) {
      std::string also = sambaNamesEqual(param.name, check.spelling) ? "" : " (" + param.name + ")";
      return fail(fmt::format("{}{} is a server-wide setting; set it in Server settings",
                              quotedName(check.spelling), also));
    }
    check.name = param.name;
    check.parameter = &param;
    check.inverted = resolved->inverted;
    // spelling and parameter differ only when the typed name is a synonym.
    if (resolved->spelling != resolved->parameter) {
      if (check.inverted) {
        check.notes.push_back(fmt::format("{} is the opposite of {}: {} = yes is {} = no",
                                          quotedName(resolved->spelling->name), quotedName(param.name),
                                          resolved->spelling->name, param.name));
      } else {
        check.notes.push_back(fmt::format("{} is another name for {}", quotedName(resolved->spelling->name),
                                          quotedName(param.name)));
      }
    }
    if (param.deprecated || resolved->spelling->deprecated) {
      check.notes.push_back(
          fmt::format("{} is deprecated: a later Samba may no longer read it", quotedName(param.name)));
    }
    // The reverse case is allowed: a share parameter in [global] is kept, with a note.
    if (!forShare && param.scope == ParameterScope::Share) {
      check.notes.push_back(fmt::format("in [global], {} is the default of every share that does not set it",
                                        quotedName(param.name)));
    }
    return check;
  }
  if (isModuleOption(check.spelling)) {
    check.name = check.spelling;
    check.moduleOption = true;
    std::string module(trimView(check.spelling.substr(0, check.spelling.find(':'))));
    check.notes.push_back(fmt::format("{} is an option of the {} module: Samba passes it on unchecked",
                                      quotedName(check.spelling), module));
    return check;
  }
  if (table.empty()) {
    // Without Samba's list (testparm missing) a name can only be taken as typed.
    check.name = check.spelling;
    check.notes.push_back("Samba's list of settings is not available: the name is not checked");
    return check;
  }
  // Suggestions for a global key come from every scope, and for a share key only from share
  // parameters; at most two are named.
  std::vector<std::string> close =
      table.closeNames(check.spelling, forShare ? ParameterScope::Share : ParameterScope::Global);
  std::string message = fmt::format("Samba has no setting {}", quotedName(check.spelling));
  if (close.size() == 1) {
    message += fmt::format("; did you mean {}?", quotedName(close[0]));
  } else if (close.size() >= 2) {
    message += fmt::format("; did you mean {} or {}?", quotedName(close[0]), quotedName(close[1]));
  }
  return fail(message);
}

// Empty text fails; highest is '9' for decimal and '7' for octal.
bool allDigits(std::string_view s, char highest) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) { return c >= '0' && c <= highest; });
}

// Digits to a number, saturating at a value above every limit used here.
std::uint64_t toNumber(std::string_view digits, unsigned base) {
  constexpr std::uint64_t kCap = std::uint64_t{1} << 62;
  std::uint64_t n = 0;
  for (char c : digits) {
    // Digits are not checked here; callers pass only strings that passed allDigits.
    n = n * base + static_cast<unsigned>(c - '0');
    if (n > kCap) {
      return kCap;
    }
  }
  return n;
}

Result<void> checkBool(std::string_view value) {
  // checkValue has already trimmed the value, and parseSambaBool also ignores case and inner white
  // space, so "On" passes.
  if (parseSambaBool(value)) {
    return {};
  }
  return fail(fmt::format("{} is not a yes/no value; Samba reads yes, no, true, false, on, off, 1 and 0",
                          quoted(value)));
}

Result<void> checkEnum(const Parameter& param, std::string_view value) {
  // A parameter listed without values accepts any value.
  if (param.enumValues.empty()) {
    return {};
  }
  for (const auto& allowed : param.enumValues) {
    // Case and white space are ignored here, as in every name comparison in this file.
    if (sambaNamesEqual(allowed, value)) {
      return {};
    }
  }
  return fail(fmt::format("{} is not a value of {}; Samba reads {}", quoted(value), param.name,
                          join(param.enumValues, ", ")));
}

// Samba reads whole numbers with strtol in base 0: "010" is 8 and "0x10" is 16,
// which nobody typing a count means; only plain decimal is taken.
Result<void> checkInteger(std::string_view value) {
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!allDigits(digits, '9')) {
    return fail(fmt::format("{} is not a whole number", quoted(value)));
  }
  // A lone "0" and "-0" pass; "010" is refused.
  if (digits.size() > 1 && digits.front() == '0') {
    return fail(
        fmt::format("{} starts with 0, which Samba reads as an octal number; write it without "
                    "the leading 0",
                    quoted(value)));
  }
  std::uint64_t n = toNumber(digits, 10);
  // A negative value may reach INT_MAX + 1. With a 32-bit int, "-2147483648" passes and
  // "2147483648" fails.
  if (n > (negative ? std::uint64_t{INT_MAX} + 1 : std::uint64_t{INT_MAX})) {
    return fail(fmt::format("{} is out of Samba's range ({} to {})", quoted(value), INT_MIN, INT_MAX));
  }
  return {};
}

// A permission mode: octal digits only (Samba's "%o" would read "0x1ff" as 0
// and "0660abc" as 0660), no more than the twelve mode bits.
Result<void> checkOctal(std::string_view value) {
  // Example: "0755" and "7777" pass. "10000" is 4096, one past 07777, and fails; "08" holds a
  // digit that is not octal; empty text fails too.
  if (!allDigits(value, '7') || toNumber(value, 8) > 07777) {
    return fail(fmt::format("{} is not an octal mode such as 0755", quoted(value)));
  }
  return {};
}

// A size as Samba reads it: a decimal number, then, after optional white
// space, one of K, M, G, T or P in either case; at most INT_MAX bytes.
Result<void> checkBytes(std::string_view value) {
  std::string_view rest = value;
  // A leading "+" is accepted; a "-" leaves no digits and fails.
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') {
    ++end;
  }
  std::string_view digits = rest.substr(0, end);
  std::string_view unit = trimAscii(rest.substr(end));
  unsigned shift = 0;
  if (unit.size() == 1) {
    static constexpr std::string_view kUnits = "KMGTP";
    // Clearing bit 0x20 turns an ASCII lowercase letter into uppercase. The unit's place in KMGTP
    // gives shifts from 10 for K up to 50 for P, and any other single letter gives 0 and fails. A
    // two-letter unit such as "KB" fails as well.
    std::size_t at = kUnits.find(static_cast<char>(unit[0] & ~0x20));
    shift = at == std::string_view::npos ? 0 : 10 * static_cast<unsigned>(at + 1);
  }
  if (digits.empty() || (!unit.empty() && shift == 0)) {
    return fail(fmt::format("{} is not a size; write a number with an optional K, M, G, T or P, such as 64K",
                            quoted(value)));
  }
  std::uint64_t n = toNumber(digits, 10);
  // The limit is INT_MAX shifted down, instead of the number shifted up, so the test cannot
  // overflow. Example with a 32-bit int: INT_MAX >> 20 is 2047, so "2047M" passes and "2048M"
  // fails; for T and P the limit is 0, so only "0T" and "0P" pass.
  if (n > (std::uint64_t{INT_MAX} >> shift)) {
    return fail(fmt::format("{} is too large: Samba takes sizes up to {} bytes (just under 2G)",
                            quoted(value), INT_MAX));
  }
  return {};
}

}  // namespace

// Drops every ASCII white space character wherever it stands and lowercases ASCII letters only, so
// "Read Only" and "readonly" give the same key; all other bytes are kept as they are.
std::string sambaNameKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (char c : name) {
    if (isAsciiSpace(c)) {
      continue;
    }
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

bool sambaNamesEqual(std::string_view a, std::string_view b) {
  return sambaNameKey(a) == sambaNameKey(b);
}

bool isGlobalSectionName(std::string_view name) {
  std::string key = sambaNameKey(name);
  // Either spelling names the global section, with case and white space ignored.
  return key == "global" || key == "globals";
}

std::optional<bool> parseSambaBool(std::string_view value) {
  std::string key = sambaNameKey(value);
  if (key == "yes" || key == "true" || key == "on" || key == "1") {
    return true;
  }
  if (key == "no" || key == "false" || key == "off" || key == "0") {
    return false;
  }
  return std::nullopt;
}

ParameterTable::ParameterTable(std::vector<Parameter> parameters) : parameters_(std::move(parameters)) {
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    // try_emplace keeps the first parameter of a repeated name.
    index_.try_emplace(sambaNameKey(parameters_[i].name), i);
  }
}

const Parameter* ParameterTable::find(std::string_view name) const {
  auto it = index_.find(sambaNameKey(name));
  return it == index_.end() ? nullptr : &parameters_[it->second];
}

// Example: a is an inverse synonym of b, and b a plain synonym of c. resolve("a") returns spelling
// a, parameter c and inverted true, since each inverse hop flips inverted once. A missing target,
// or a chain still unresolved after eight hops, gives no result.
std::optional<ResolvedName> ParameterTable::resolve(std::string_view name) const {
  const Parameter* spelling = find(name);
  if (spelling == nullptr) {
    return std::nullopt;
  }
  ResolvedName resolved{spelling, spelling, false};
  // A synonym of a synonym is followed too; the bound stops a loop in a hand-made table.
  for (int hops = 0; resolved.parameter->isSynonym() && hops < 8; ++hops) {
    const Parameter* target = find(resolved.parameter->synonymOf);
    if (target == nullptr) {
      return std::nullopt;
    }
    resolved.inverted = resolved.inverted != resolved.parameter->inverted;
    resolved.parameter = target;
  }
  if (resolved.parameter->isSynonym()) {
    return std::nullopt;
  }
  return resolved;
}

std::vector<std::string> ParameterTable::closeNames(std::string_view name, ParameterScope scope,
                                                    std::size_t limit) const {
  std::string key = sambaNameKey(name);
  // The allowed edit distance grows with the name: keys under 6 characters allow 1, a key of 8
  // allows 2, and keys of 12 or more allow 4.
  std::size_t threshold = std::clamp<std::size_t>(key.size() / 3, 1, 4);
  struct Candidate {
    std::size_t distance;
    const Parameter* param;
  };
  std::vector<Candidate> candidates;
  for (const auto& param : parameters_) {
    if (param.name.empty() || param.name.front() == '-') {
      continue;  // Samba's internal "-valid" is nothing to suggest
    }
    // Only a share scope filters; for a global scope every parameter is a candidate.
    if (scope == ParameterScope::Share && param.scope != ParameterScope::Share) {
      continue;
    }
    std::size_t d = editDistance(key, sambaNameKey(param.name));
    if (d <= threshold) {
      candidates.push_back({d, &param});
    }
  }
  // Among equally close names, a parameter's own name before another name, current before deprecated.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tuple(a.distance, a.param->isSynonym(), a.param->deprecated, a.param->name) <
           std::tuple(b.distance, b.param->isSynonym(), b.param->deprecated, b.param->name);
  });
  std::vector<std::string> names;
  for (const auto& c : candidates) {
    // Only names within one edit of the closest are kept, and no more than limit of them.
    if (names.size() >= limit || c.distance > candidates.front().distance + 1) {
      break;
    }
    names.push_back(c.param->name);
  }
  return names;
}

Result<ParameterTable> parseParameterTable(std::string_view text) {
  std::vector<ParsedLine> lines;
  std::optional<ParameterScope> scope;
  std::size_t number = 0;
  // Lines are counted from 1 with blank ones included, so messages give each line's number as the
  // text holds it.
  for (std::string_view line : splitOn(text, '\n')) {
    ++number;
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    std::string_view trimmed = trimAscii(line);
    if (trimmed.empty()) {
      continue;
    }
    // A section marker must stand alone on its line after trimming, and every parameter line after
    // it takes its scope.
    if (trimmed == "[local]") {
      scope = ParameterScope::Share;
      continue;
    }
    if (trimmed == "[global]") {
      scope = ParameterScope::Global;
      continue;
    }
    if (!scope) {
      return fail(lineError(number, "a parameter before [local] or [global]", line));
    }
    // The line goes on untrimmed, except for the carriage return removed above.
    auto parsed = parseParameterLine(line, number, *scope);
    if (!parsed) {
      return fail(parsed.error());
    }
    lines.push_back(std::move(*parsed));
  }
  if (lines.empty()) {
    return fail("the parameter list holds no parameters");
  }

  // Join both directions of every synonym: a name the parameter's own line lists
  // but that has no line of its own is added, a synonym line without a target
  // takes it from that list.
  std::vector<Parameter> params;
  std::vector<bool> targetMissing;  // FLAG_SYNONYM without "(synonym of ...)"
  std::vector<std::unordered_set<std::string>> invertedNames;
  std::unordered_map<std::string, std::size_t> byName;
  for (auto& parsed : lines) {
    // Of a name printed twice the first line counts.
    if (byName.try_emplace(sambaNameKey(parsed.param.name), params.size()).second) {
      targetMissing.push_back(parsed.synonymFlag && !parsed.param.isSynonym());
      invertedNames.push_back(std::move(parsed.invertedNames));
      params.push_back(std::move(parsed.param));
    }
  }
  // Only lines read from the text are walked here. Synonyms added below are not, since they have
  // no synonym list of their own.
  const std::size_t ownLines = params.size();
  for (std::size_t i = 0; i < ownLines; ++i) {
    // The list is copied because push_back on params can move every Parameter, which would leave a
    // reference into params[i] dangling.
    for (const std::string& synonym : std::vector<std::string>(params[i].synonyms)) {
      std::string key = sambaNameKey(synonym);
      bool inverted = invertedNames[i].contains(key);
      auto it = byName.find(key);
      if (it == byName.end()) {
        // A listed synonym with no line of its own becomes a copy of its target, marked as its
        // synonym. An inverse copy of a yes/no parameter gets the reversed type, so its values
        // read the other way.
        Parameter added = params[i];
        added.name = synonym;
        added.synonyms.clear();
        added.synonymOf = params[i].name;
        added.inverted = inverted;
        if (inverted && added.type == ParameterType::Bool) {
          added.type = ParameterType::BoolRev;
          added.typeName = "P_BOOLREV";
        }
        byName.emplace(key, params.size());
        params.push_back(std::move(added));
        targetMissing.push_back(false);
      } else if (targetMissing[it->second]) {
        params[it->second].synonymOf = params[i].name;
        params[it->second].inverted = inverted;
        targetMissing[it->second] = false;
      }
    }
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    Parameter& param = params[i];
    // A flagged synonym that no parameter lists cannot be resolved, so the whole table is refused.
    if (targetMissing[i]) {
      return fail(
          fmt::format("the parameter list marks {} as a synonym of no parameter", quoted(param.name)));
    }
    if (!param.isSynonym()) {
      continue;
    }
    auto target = byName.find(sambaNameKey(param.synonymOf));
    if (target == byName.end()) {
      return fail(fmt::format("the parameter list names {} as a synonym of the unknown {}",
                              quoted(param.name), quoted(param.synonymOf)));
    }
    // The target's list gains this name if it is absent, so both directions agree whichever side
    // named the link.
    auto& list = params[target->second].synonyms;
    if (std::none_of(list.begin(), list.end(),
                     [&](const auto& s) { return sambaNamesEqual(s, param.name); })) {
      list.push_back(param.name);
    }
  }
  return ParameterTable(std::move(params));
}

Result<KeyCheck> checkShareKey(const ParameterTable& table, std::string_view key) {
  return checkKey(table, key, true);
}

Result<KeyCheck> checkGlobalKey(const ParameterTable& table, std::string_view key) {
  return checkKey(table, key, false);
}

// Walks the value in UTF-8 runes and reports the first problem found.
Result<void> checkValueText(std::string_view value) {
  for (std::size_t pos = 0; pos < value.size();) {
    DecodedRune r = decodeRune(value, pos);
    // Bytes that are no UTF-8 would be written as they are and shown as
    // U+FFFD everywhere, so that no one could ever name them again.
    if (!r.valid) {
      return fail("a value must be UTF-8 text");
    }
    if (r.rune == '\n' || r.rune == '\r') {
      return fail("a value cannot hold a line break");
    }
    if (r.rune < 0x20 || (r.rune >= 0x7f && r.rune <= 0x9f)) {
      return fail("a value cannot hold control characters");
    }
    pos += r.length;
  }
  // Samba joins the next line to a line whose last visible character is a
  // backslash, even with spaces after it: the next setting would vanish into this value.
  if (trimView(value).ends_with('\\')) {
    return fail("a value cannot end with a backslash: Samba would join the next line to it");
  }
  return {};
}

Result<void> checkValue(const Parameter& param, std::string_view value) {
  if (auto text = checkValueText(value); !text) {
    return text;
  }
  // The type checks see the value trimmed of white space, while the text checks above see it
  // whole.
  std::string_view v = trimAscii(value);
  switch (param.type) {
    case ParameterType::Bool:
    case ParameterType::BoolRev:
      return checkBool(v);
    case ParameterType::Enum:
      return checkEnum(param, v);
    case ParameterType::Integer:
      return checkInteger(v);
    case ParameterType::Octal:
      return checkOctal(v);
    case ParameterType::Bytes:
      return checkBytes(v);
    case ParameterType::Char:
      // Samba keeps the first byte and drops the rest without a word.
      if (v.size() != 1 || static_cast<unsigned char>(v[0]) >= 0x80) {
        return fail(fmt::format("{} is not a single character", quoted(v)));
      }
      return {};
    case ParameterType::List:
    case ParameterType::CmdList:
    case ParameterType::String:
    case ParameterType::UString:
    case ParameterType::Other:
      return {};
  }
  return {};
}

Result<void> checkValue(const KeyCheck& key, std::string_view value) {
  // Without a parameter, as for a module option or a name taken unchecked, only the text rules
  // apply.
  return key.parameter != nullptr ? checkValue(*key.parameter, value) : checkValueText(value);
}

std::vector<EffectiveSetting> effectiveSettings(const Section& section, const ParameterTable& table) {
  std::vector<EffectiveSetting> settings;
  std::unordered_map<std::string, std::size_t> byKey;
  // Lines are visited in order, so a later line for the same parameter replaces the value,
  // parameter and lineIndex of an earlier one, while lineIndexes keeps every line. Settings keep
  // the order of each name's first line.
  for (std::size_t i = 0; i < section.lines.size(); ++i) {
    const Line& line = section.lines[i];
    if (!line.isKV || line.disabled || trimView(line.key).empty()) {
      continue;
    }
    auto resolved = table.resolve(line.key);
    // Grouping is by the resolved name, so a synonym and its parameter in one section make one
    // setting; an unknown name groups by itself as written.
    std::string name = resolved ? resolved->parameter->name : line.key.str();
    auto [it, added] = byKey.try_emplace(sambaNameKey(name), settings.size());
    if (added) {
      settings.emplace_back().name = name;
    }
    EffectiveSetting& setting = settings[it->second];
    setting.parameter = resolved ? resolved->parameter : nullptr;
    setting.inverted = resolved && resolved->inverted;
    setting.value = line.value;
    // An inverse synonym's yes/no value is turned to the real parameter's sense: "x = yes", with x
    // an inverse of y, becomes y = no. A value that is not yes/no is kept as it is.
    if (setting.inverted) {
      if (auto b = parseSambaBool(line.value)) {
        setting.value = *b ? "no" : "yes";
      }
    }
    setting.lineIndex = i;
    setting.lineIndexes.push_back(i);
  }
  return settings;
}

}  // namespace tarnwick
