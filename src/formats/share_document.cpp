/*
 * Reads a YAML document of wanted shares with libyaml and types every value the way PyYAML's
 * resolver would, refusing any value whose resolved type differs from what was written instead of
 * reinterpreting it. parseShareDocument loads exactly one document and hands it to Reader::read,
 * which requires a top mapping with only the key shares and reads each item through Reader::share.
 * share picks each key's reader (text, flag, list, settingValue, days, pairs); each one first
 * calls checkTag and reports problems through refuse. refuse reads the share_ name that share
 * sets, so refusals read after the name is known carry it. After all shares are read, names that
 * match ignoring case are refused, and so is a second document in the stream.
 */
#include "formats/share_document.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <regex>
#include <set>
#include <unordered_map>

#include "base/text.hpp"
#include "formats/share.hpp"

namespace tarnwick {
namespace {

// The value of an integer YAML 1.1 reads: 0660 is octal, 0x1f hexadecimal.
std::optional<long long> plainInteger(std::string_view s) {
  // The sign is taken off before the base prefix is looked at, so "-0x1f" reads as hexadecimal 1f
  // and is negated at the end.
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  int base = 10;
  // 0b is tested before the octal case because "0b1" also starts with 0; a lone "0" stays decimal
  // because octal needs more than one character.
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0b")) {
    base = 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
  }
  // YAML 1.1 allows underscores as digit separators, so "1_000" reaches from_chars as "1000"; for
  // octal the leading 0 is kept, which from_chars reads harmlessly ("0660" gives 432).
  for (const char c : s) {
    if (c != '_') {
      digits.push_back(c);
    }
  }
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Rejects an empty digit string (a bare "+"), any stray character and values outside long long,
  // which from_chars reports as out of range.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

// The implicit types of PyYAML's resolver, which Ansible reads playbooks with.
PlainKind plainScalarKind(std::string_view s) {
  // Only these first characters can begin a null, a boolean or a number, and
  // the words are at most five letters long: most texts (paths, names) are
  // known for text at once, without the patterns below.
  if (!s.empty()) {
    // Fast path: a text such as "/srv/data" or "alice_team" cannot be null, boolean or number, so
    // it skips the regular expressions; an empty string falls through and matches kNull.
    const char c = s.front();
    const bool number = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
    const bool word = std::string_view("~nNyYtTfFoO").find(c) != std::string_view::npos;
    if (!number && (!word || s.size() > 5)) {
      return PlainKind::Text;
    }
  }
  // The empty alternative makes a plain empty scalar null, as YAML 1.1 reads an omitted value.
  static const std::regex kNull(R"(~|null|Null|NULL|)");
  static const std::regex kBool(
      R"(yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)");
  // The last alternative is YAML 1.1's base-60 integer, such as 1:30, which the resolver also
  // reads as a number.
  static const std::regex kInt(
      R"([-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+)");
  static const std::regex kFloat(
      R"([-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)?|\.[0-9_]+([eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  // regex_match must cover the whole text, so "yes please" is not a boolean; it is matched on a
  // std::string copy of the view.
  const std::string text(s);
  if (std::regex_match(text, kNull)) {
    return PlainKind::Null;
  }
  if (std::regex_match(text, kBool)) {
    return PlainKind::Bool;
  }
  if (std::regex_match(text, kInt)) {
    return PlainKind::Int;
  }
  if (std::regex_match(text, kFloat)) {
    return PlainKind::Float;
  }
  return PlainKind::Text;
}

namespace {

// Walks a libyaml document that is already loaded; doc_ is borrowed and must outlive the Reader,
// and its node pointers stay valid only until yaml_document_delete.
class Reader {
 public:
  explicit Reader(yaml_document_t& doc) : doc_(doc) {}

  Result<DesiredShares> read();

 private:
  yaml_node_t* node(int id) { return yaml_document_get_node(&doc_, id); }
  // libyaml marks count from zero; refusals show lines counted from one.
  static std::size_t lineOf(const yaml_node_t* n) { return n->start_mark.line + 1; }
  // Uses the stored length rather than a terminating NUL, so a scalar's bytes are taken exactly.
  static std::string_view scalarText(const yaml_node_t* n) {
    return {reinterpret_cast<const char*>(n->data.scalar.value), n->data.scalar.length};
  }
  // Only plain (unquoted) scalars get implicit types; any quoted scalar is a string whatever it
  // spells.
  static bool plain(const yaml_node_t* n) { return n->data.scalar.style == YAML_PLAIN_SCALAR_STYLE; }
  // What the node is to YAML, for a refusal: "the number 432", "a list".
  static std::string whatItIs(const yaml_node_t* n);

  Error refuse(const yaml_node_t* n, std::string_view where, std::string_view why) const;
  Result<void> checkTag(const yaml_node_t* n, std::string_view where) const;
  Result<std::string> text(const yaml_node_t* n, std::string_view where);
  Result<bool> flag(const yaml_node_t* n, std::string_view where);
  Result<std::vector<std::string>> list(const yaml_node_t* n, std::string_view where);
  Result<std::optional<std::string>> settingValue(const yaml_node_t* n, std::string_view where);
  // A number of days (a whole number, 0 to 36500) or false, for none.
  Result<std::optional<int>> days(const yaml_node_t* n, std::string_view where);
  // The key-value pairs of a mapping, each key a text given once.
  Result<std::vector<std::pair<std::string, yaml_node_t*>>> pairs(const yaml_node_t* n,
                                                                  std::string_view where);
  Result<DesiredShare> share(const yaml_node_t* n, std::size_t index);

  yaml_document_t& doc_;
  std::string share_;  // the share being read, for refusals
};

// For an integer the value is shown only when it differs from what was written: "0660" gives "the
// number 432", while "432" gives just "a number".
std::string Reader::whatItIs(const yaml_node_t* n) {
  switch (n->type) {
    case YAML_SEQUENCE_NODE:
      return "a list";
    case YAML_MAPPING_NODE:
      return "a mapping";
    case YAML_SCALAR_NODE:
      break;
    case YAML_NO_NODE:
      return "nothing";
  }
  if (!plain(n)) {
    return "a text";
  }
  const std::string_view s = scalarText(n);
  switch (plainScalarKind(s)) {
    case PlainKind::Null:
      return "null (no value)";
    case PlainKind::Bool:
      return fmt::format("the yes/no value {}", visibleText(s));
    case PlainKind::Int:
      if (auto v = plainInteger(s); v && fmt::format("{}", *v) != s) {
        return fmt::format("the number {}", *v);
      }
      return "a number";
    case PlainKind::Float:
      return "a number";
    case PlainKind::Text:
      return "a text";
  }
  return "a text";
}

Error Reader::refuse(const yaml_node_t* n, std::string_view where, std::string_view why) const {
  std::string place = fmt::format("line {}", lineOf(n));
  if (!share_.empty()) {
    place += fmt::format(": share {}", quoted(share_));
  }
  if (!where.empty()) {
    place += fmt::format(": {}", where);
  }
  return Error(fmt::format("{}: {}", place, why));
}

// Each node kind has its default tag (sequence, mapping, string); any other tag, such as !!int on
// a scalar, is refused rather than honoured.
Result<void> Reader::checkTag(const yaml_node_t* n, std::string_view where) const {
  const char* expected = n->type == YAML_SEQUENCE_NODE  ? YAML_SEQ_TAG
                         : n->type == YAML_MAPPING_NODE ? YAML_MAP_TAG
                                                        : YAML_STR_TAG;
  if (n->tag != nullptr && std::string_view(reinterpret_cast<const char*>(n->tag)) != expected) {
    return fail(refuse(n, where, "explicit YAML tags are not read: leave the tag out"));
  }
  return {};
}

// A quoted scalar is accepted whatever it looks like; a plain one only when it resolves to text,
// so a plain yes or 0660 is refused with a quoted form as the suggested fix.
Result<std::string> Reader::text(const yaml_node_t* n, std::string_view where) {
  TRY(checkTag(n, where));
  if (n->type != YAML_SCALAR_NODE || (plain(n) && plainScalarKind(scalarText(n)) != PlainKind::Text)) {
    std::string why = fmt::format("needs a text, and YAML reads {}", whatItIs(n));
    if (n->type == YAML_SCALAR_NODE) {
      why += fmt::format(": write it in quotes, {}", quoted(scalarText(n)));
    }
    return fail(refuse(n, where, why));
  }
  return std::string(scalarText(n));
}

// Only Bool-resolved plain scalars reach the return; of those, words starting with y or t and the
// three spellings of on are true, and every other one (no, false, off) is false.
Result<bool> Reader::flag(const yaml_node_t* n, std::string_view where) {
  TRY(checkTag(n, where));
  if (n->type != YAML_SCALAR_NODE || !plain(n) || plainScalarKind(scalarText(n)) != PlainKind::Bool) {
    return fail(refuse(n, where, fmt::format("needs true or false, not {}", whatItIs(n))));
  }
  const std::string_view s = scalarText(n);
  return s[0] == 'y' || s[0] == 'Y' || s[0] == 't' || s[0] == 'T' || s == "on" || s == "On" || s == "ON";
}

// Each item must itself be text; a double quote is refused because joinUsers and Samba's list
// reading treat it as quoting, and items are trimmed.
Result<std::vector<std::string>> Reader::list(const yaml_node_t* n, std::string_view where) {
  TRY(checkTag(n, where));
  if (n->type != YAML_SEQUENCE_NODE) {
    return fail(refuse(n, where, fmt::format("needs a list, not {}", whatItIs(n))));
  }
  std::vector<std::string> items;
  for (const yaml_node_item_t* it = n->data.sequence.items.start; it != n->data.sequence.items.top; ++it) {
    const yaml_node_t* item = node(*it);
    auto value = text(item, where);
    if (!value) {
      return fail(value.error());
    }
    if (value->find('"') != std::string::npos) {
      return fail(
          refuse(item, where, "an item of a list cannot hold a double quote: Samba reads it as quoting"));
    }
    items.push_back(trim(*value));
  }
  return items;
}

// A setting's value: a text; true or false (written yes or no); a whole
// number written as YAML reads it; null to remove the setting. A number YAML
// reads otherwise than it is written (0660 is 432) is refused, never rewritten.
Result<std::optional<std::string>> Reader::settingValue(const yaml_node_t* n, std::string_view where) {
  // A sequence becomes one Samba list through joinUsers: ["alice", "Domain Users"] gives alice,
  // "Domain Users".
  TRY(checkTag(n, where));
  if (n->type == YAML_SEQUENCE_NODE) {
    auto items = list(n, where);
    if (!items) {
      return fail(items.error());
    }
    return std::optional(joinUsers(*items));
  }
  if (n->type != YAML_SCALAR_NODE) {
    return fail(refuse(n, where, fmt::format("needs a text, a list or null, not {}", whatItIs(n))));
  }
  const std::string_view s = scalarText(n);
  // Quoted values are kept exactly as written, including ones that look like numbers.
  if (!plain(n)) {
    return std::optional(std::string(s));
  }
  switch (plainScalarKind(s)) {
    case PlainKind::Text:
      return std::optional(std::string(s));
    case PlainKind::Null:
      return std::optional<std::string>();
    case PlainKind::Bool:
      // The kind is already Bool and the node plain, so flag cannot fail here; value_or only
      // unwraps the result.
      return std::optional(std::string(flag(n, where).value_or(false) ? "yes" : "no"));
    case PlainKind::Int:
      // Kept only when printing the value gives back the written text: "100" passes, "0660" (432),
      // "0x10" and "1_0" fall through to the refusal.
      if (auto v = plainInteger(s); v && fmt::format("{}", *v) == s) {
        return std::optional(std::string(s));
      }
      break;
    case PlainKind::Float:
      break;
  }
  return fail(refuse(n, where,
                     fmt::format("YAML reads {} as {}, not as the text written: write it in quotes, {}",
                                 visibleText(s), whatItIs(n), quoted(s))));
}

// The lambda keeps one message for every way the value can be wrong.
Result<std::optional<int>> Reader::days(const yaml_node_t* n, std::string_view where) {
  TRY(checkTag(n, where));
  const auto refused = [&] {
    return fail(refuse(
        n, where,
        fmt::format(
            "needs a number of days (0 keeps deleted files for ever) or false for no recycle bin, not {}",
            whatItIs(n))));
  };
  if (n->type != YAML_SCALAR_NODE || !plain(n)) {
    return refused();
  }
  const std::string_view s = scalarText(n);
  switch (plainScalarKind(s)) {
    case PlainKind::Bool:
      // false or no gives an empty optional (no recycle bin); true is refused, and value_or(true)
      // also sends a failed flag to the refusal.
      if (!flag(n, where).value_or(true)) {
        return std::optional<int>();
      }
      return refused();
    case PlainKind::Int:
      // Written as YAML reads it (030 is 24), and a span Samba's clean-up can take.
      if (auto v = plainInteger(s); v && fmt::format("{}", *v) == s && *v >= 0 && *v <= 36500) {
        return std::optional<int>(static_cast<int>(*v));
      }
      return refused();
    default:
      return refused();
  }
}

// Keys go through text, so a plain key such as yes or 1 is refused; pairs keep the document's
// order and point at value nodes inside doc_.
Result<std::vector<std::pair<std::string, yaml_node_t*>>> Reader::pairs(const yaml_node_t* n,
                                                                        std::string_view where) {
  TRY(checkTag(n, where));
  if (n->type != YAML_MAPPING_NODE) {
    return fail(refuse(n, where, fmt::format("needs a mapping of keys to values, not {}", whatItIs(n))));
  }
  std::vector<std::pair<std::string, yaml_node_t*>> out;
  std::set<std::string> seen;
  for (const yaml_node_pair_t* p = n->data.mapping.pairs.start; p != n->data.mapping.pairs.top; ++p) {
    const yaml_node_t* keyNode = node(p->key);
    // At the top level where is empty, so a bad key is reported as "a key".
    auto key = text(keyNode, where.empty() ? "a key" : where);
    if (!key) {
      return fail(key.error());
    }
    // A duplicate key is refused rather than letting the last one win.
    if (!seen.insert(*key).second) {
      return fail(refuse(keyNode, where, fmt::format("the key {} is given twice", quoted(*key))));
    }
    out.emplace_back(std::move(*key), node(p->value));
  }
  return out;
}

Result<DesiredShare> Reader::share(const yaml_node_t* n, std::size_t index) {
  // Cleared first so that a share without a usable name never reports the previous share's name.
  share_.clear();
  DesiredShare out;
  out.line = lineOf(n);
  auto fields = pairs(n, fmt::format("share {}", index + 1));
  if (!fields) {
    return fail(fields.error());
  }
  // The name first, so that every other refusal can name the share.
  bool named = false;
  for (const auto& [key, value] : *fields) {
    if (key == "name") {
      auto name = text(value, "name");
      if (!name) {
        return fail(name.error());
      }
      out.name = *name;
      // The stored name stays as written; share_ holds a trimmed, displayable copy for messages
      // only.
      share_ = visibleText(trim(*name));
      named = true;
    }
  }
  if (!named) {
    return fail(refuse(n, fmt::format("share {}", index + 1), "has no name"));
  }
  for (const auto& [key, value] : *fields) {
    // Used only in the unknown-key message.
    const std::string field = quoted(key);
    if (key == "name") {
      continue;
    }
    if (key == "path" || key == "comment") {
      auto v = text(value, key);
      if (!v) {
        return fail(v.error());
      }
      (key == "path" ? out.path : out.comment) = std::move(*v);
    } else if (key == "acl" || key == "default_acl" || key == "share_access") {
      auto v = list(value, key);
      if (!v) {
        return fail(v.error());
      }
      for (const std::string& item : *v) {
        // An entry holding a comma is refused so that each item of the list stays one entry.
        if (item.find(',') != std::string::npos) {
          return fail(
              refuse(value, key,
                     fmt::format("an item is one entry, and {} holds a comma: give each entry as an item "
                                 "of the list",
                                 quoted(item))));
        }
      }
      (key == "acl" ? out.acl : key == "default_acl" ? out.defaultAcl : out.shareAccess) = std::move(*v);
    } else if (key == "acl_inside" || key == "windows_permissions") {
      auto v = flag(value, key);
      if (!v) {
        return fail(v.error());
      }
      if (key == "acl_inside") {
        out.aclInside = *v;
      } else {
        out.windowsPermissions = *v;
      }
    } else if (key == "browseable" || key == "read_only" || key == "guest_ok" || key == "create_folder" ||
               key == "apply_permissions") {
      auto v = flag(value, key);
      if (!v) {
        return fail(v.error());
      }
      if (key == "browseable") {
        out.browseable = *v;
      } else if (key == "read_only") {
        out.readOnly = *v;
      } else if (key == "guest_ok") {
        out.guestOK = *v;
      } else if (key == "create_folder") {
        out.createFolder = *v;
      } else {
        out.applyPermissions = *v;
      }
    } else if (key == "previous_versions" || key == "audit") {
      auto v = flag(value, key);
      if (!v) {
        return fail(v.error());
      }
      (key == "audit" ? out.audit : out.previousVersions) = *v;
    } else if (key == "recycle_bin") {
      auto v = days(value, key);
      if (!v) {
        return fail(v.error());
      }
      // An empty optional here comes from false and means no recycle bin.
      out.recycleDays = *v;
    } else if (key == "valid_users") {
      auto v = list(value, key);
      if (!v) {
        return fail(v.error());
      }
      out.validUsers = std::move(*v);
    } else if (key == "settings") {
      auto settings = pairs(value, "settings");
      if (!settings) {
        return fail(settings.error());
      }
      // Settings keep their document order and their names as written; an empty value stands for a
      // setting to remove.
      for (const auto& [name, v] : *settings) {
        auto setting = settingValue(v, fmt::format("settings {}", quoted(name)));
        if (!setting) {
          return fail(setting.error());
        }
        out.settings.emplace_back(name, std::move(*setting));
      }
    } else {
      // where is empty so the message starts from the line and the share.
      return fail(
          refuse(value, "",
                 fmt::format(
                     "unknown key {}: a share has name, path, comment, browseable, read_only, guest_ok, "
                     "valid_users, settings, create_folder, apply_permissions, acl, default_acl, acl_inside, "
                     "share_access, windows_permissions, previous_versions, recycle_bin and audit",
                     field)));
    }
  }
  return out;
}

Result<DesiredShares> Reader::read() {
  // libyaml gives no root node for a document with no content, such as an empty or comment-only
  // file.
  yaml_node_t* root = yaml_document_get_root_node(&doc_);
  if (root == nullptr) {
    return fail("the document is empty: it needs a list of shares under the key shares");
  }
  auto top = pairs(root, "");
  if (!top) {
    return fail(top.error());
  }
  DesiredShares out;
  bool listed = false;
  for (const auto& [key, value] : *top) {
    // Any key but shares is refused; a second shares key cannot reach here because pairs refuses
    // duplicates.
    if (key != "shares") {
      return fail(
          refuse(value, "", fmt::format("unknown key {}: the document has only shares", quoted(key))));
    }
    listed = true;
    TRY(checkTag(value, "shares"));
    if (value->type != YAML_SEQUENCE_NODE) {
      return fail(refuse(value, "shares", fmt::format("needs a list of shares, not {}", whatItIs(value))));
    }
    std::size_t index = 0;
    // index counts from zero; share reports it as index + 1.
    for (const yaml_node_item_t* it = value->data.sequence.items.start; it != value->data.sequence.items.top;
         ++it, ++index) {
      auto one = share(node(*it), index);
      if (!one) {
        return fail(one.error());
      }
      out.shares.push_back(std::move(*one));
    }
  }
  if (!listed) {
    return fail(refuse(root, "", "the document has no key shares"));
  }
  // Samba reads share names without regard to case: two entries for one
  // share would fight over its settings.
  // Each name is looked up by its folded form (lower case of upper case, rune
  // by rune, as equalFold compares), so a long list takes one pass.
  std::unordered_map<std::string, std::size_t> seen;
  // Names are trimmed and folded, so "Data" and " data " clash, and the error gives both lines.
  for (std::size_t i = 0; i < out.shares.size(); ++i) {
    const std::string name = trim(out.shares[i].name);
    const auto [first, added] = seen.try_emplace(toLower(toUpper(name)), i);
    if (!added) {
      return fail(fmt::format("line {}: share {} is named twice (first on line {})", out.shares[i].line,
                              quoted(visibleText(name)), out.shares[first->second].line));
    }
  }
  return out;
}

}  // namespace

Result<DesiredShares> parseShareDocument(std::string_view text) {
  // Checked before any parsing; the limit is printed in whole megabytes by integer division.
  if (text.size() > kMaxShareDocument) {
    return fail(fmt::format("the document is larger than {} MB", kMaxShareDocument / (1024 * 1024)));
  }
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) {
    return fail("cannot start the YAML reader");
  }
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Turns the parser's error state into "line L, column C: problem (context)", counted from one.
  auto syntax = [&parser, text] {
    std::size_t line = parser.problem_mark.line + 1;
    std::size_t column = parser.problem_mark.column + 1;
    if (parser.error == YAML_READER_ERROR) {
      // Bytes that are not UTF-8: the reader gives only their offset.
      const std::string_view read = text.substr(0, std::min(parser.problem_offset, text.size()));
      line = static_cast<std::size_t>(std::ranges::count(read, '\n')) + 1;
      const std::size_t start = read.rfind('\n');
      column = read.size() - (start == std::string_view::npos ? 0 : start + 1) + 1;
    }
    return fail(fmt::format("line {}, column {}: {}{}", line, column,
                            parser.problem != nullptr ? parser.problem : "not YAML",
                            parser.context != nullptr ? fmt::format(" ({})", parser.context) : ""));
  };
  yaml_document_t doc;
  // On a failed load the document was never filled, so only the parser is released.
  if (yaml_parser_load(&parser, &doc) == 0) {
    auto refused = syntax();
    yaml_parser_delete(&parser);
    return refused;
  }
  // The document is deleted right after reading; the result holds only std::string copies, never
  // pointers into it.
  Result<DesiredShares> out = Reader(doc).read();
  yaml_document_delete(&doc);
  if (out) {
    // At the end of the stream libyaml loads a document with no root; a root means a second
    // document, and a load error after the first document is reported as a syntax error.
    yaml_document_t next;
    if (yaml_parser_load(&parser, &next) == 0) {
      out = syntax();
    } else {
      if (yaml_document_get_root_node(&next) != nullptr) {
        out = fail("the file holds more than one YAML document: give one");
      }
      yaml_document_delete(&next);
    }
  }
  yaml_parser_delete(&parser);
  return out;
}

}  // namespace tarnwick
