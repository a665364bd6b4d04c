/*
 * Turns values into one-line JSON text and reads JSON text back into a JsonValue tree. jsonString
 * escapes a single string. JsonWriter appends to one buffer and keeps a stack of per-container
 * flags, so each key or value after the first in a container gets a comma, while a value right
 * after a key gets none. JsonReader walks the text with one byte cursor, at_, by recursive
 * descent: readValue dispatches on the first byte to the object, array, string, literal or number
 * reader, and each leaves at_ just past what it consumed. Errors carry the cursor position at the
 * moment of failure, and parseJson accepts only a single value with white space around it.
 */
#include "formats/json.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tarnwick {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    DecodedRune r = decodeRune(text, pos);
    pos += r.length;
    if (!r.valid) {
      out += "\\ufffd";
      continue;
    }
    switch (r.rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (r.rune < 0x20 || r.rune == 0x7f) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.rune));
        } else {
          appendRune(out, r.rune);
        }
    }
  }
  out += '"';
  return out;
}

// Writes the separator owed before a key or a value. A value right after key() clears afterKey_
// and adds nothing, because key() already wrote the colon. Otherwise, inside an open container, a
// comma is written when the container already holds something, and the container is then marked as
// holding something. At top level the stack is empty and nothing is written. For beginObject, key
// a, value 1, key b, value 2, endObject, the text is {"a": 1, "b": 2}.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasItems_.empty()) {
    if (hasItems_.back()) {
      out_ += ", ";
    }
    hasItems_.back() = true;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  // The new container starts without items, so its first entry gets no comma; endObject and
  // endArray pop this flag again.
  hasItems_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  hasItems_.pop_back();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  hasItems_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  hasItems_.pop_back();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  out_ += jsonString(name);
  out_ += ": ";
  // The flag makes the next beforeValue skip the comma, so the value follows the colon directly.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  beforeValue();
  out_ += jsonString(text);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  beforeValue();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(long long number) {
  beforeValue();
  out_ += fmt::format("{}", number);
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

}  // namespace tarnwick

namespace tarnwick {
namespace {

// Each object or array adds one level, so 256 nested brackets are read and the 257th is refused
// with "nested too deeply" instead of recursing further.
constexpr int kMaxJsonDepth = 256;

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The whole text must be one value followed only by white space. For example, "1 2" fails with
  // "text after the value" at byte 2.
  Result<JsonValue> document() {
    JsonValue value;
    TRY(readValue(value, 0));
    skipSpace();
    if (at_ != text_.size()) {
      return fail(problem("text after the value"));
    }
    return value;
  }

 private:
  // The message names at_ as it is at the call, so readers move at_ back first wherever the error
  // should point at the offending byte.
  Error problem(std::string_view what) const {
    return Error(fmt::format("malformed JSON at byte {}: {}", at_, what));
  }

  // Only the four white-space bytes JSON allows are skipped; anything else, such as a form feed,
  // stops here and then fails in the caller.
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }

  // substr clamps at the end of the text, so a truncated word such as "tru" compares unequal and
  // fails instead of reading past the end.
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) == word) {
      at_ += word.size();
      return true;
    }
    return false;
  }

  // Dispatches on the first byte after white space. Any byte that opens no other kind goes to
  // readNumber, which reports "expected a value" when it is not a number either, so the stray ']'
  // in "[1,]" fails there. A word that starts right but is wrong, such as "fals", gives "unknown
  // word".
  Result<void> readValue(JsonValue& out, int depth) {
    skipSpace();
    if (at_ >= text_.size()) {
      return fail(problem("unexpected end"));
    }
    switch (text_[at_]) {
      case '{':
        return readObject(out, depth + 1);
      case '[':
        return readArray(out, depth + 1);
      case '"':
        out.kind = JsonValue::Kind::String;
        return readString(out.text);
      case 't':
      case 'f':
        out.kind = JsonValue::Kind::Bool;
        out.flag = text_[at_] == 't';
        if (literal(out.flag ? "true" : "false")) {
          return {};
        }
        return fail(problem("unknown word"));
      case 'n':
        if (literal("null")) {
          out.kind = JsonValue::Kind::Null;
          return {};
        }
        return fail(problem("unknown word"));
      default:
        return readNumber(out);
    }
  }

  // Entered with at_ on the opening brace. After each comma a quoted name is required, so a
  // trailing comma, as in {"a": 1,}, fails with "expected a name in double quotes".
  Result<void> readObject(JsonValue& out, int depth) {
    if (depth > kMaxJsonDepth) {
      return fail(problem("nested too deeply"));
    }
    out.kind = JsonValue::Kind::Object;
    ++at_;
    skipSpace();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return {};
    }
    for (;;) {
      skipSpace();
      if (at_ >= text_.size() || text_[at_] != '"') {
        return fail(problem("expected a name in double quotes"));
      }
      auto& member = out.members.emplace_back();
      TRY(readString(member.first));
      skipSpace();
      if (at_ >= text_.size() || text_[at_] != ':') {
        return fail(problem("expected ':'"));
      }
      ++at_;
      // Members share the object's depth; only an object or array nested inside the value raises
      // it.
      TRY(readValue(member.second, depth));
      skipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return {};
      }
      return fail(problem("expected ',' or '}'"));
    }
  }

  Result<void> readArray(JsonValue& out, int depth) {
    if (depth > kMaxJsonDepth) {
      return fail(problem("nested too deeply"));
    }
    out.kind = JsonValue::Kind::Array;
    ++at_;
    skipSpace();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return {};
    }
    for (;;) {
      TRY(readValue(out.items.emplace_back(), depth));
      skipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return {};
      }
      return fail(problem("expected ',' or ']'"));
    }
  }

  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      ++at_;
    }
    return at_ > start;
  }

  // Follows the JSON number grammar: an optional minus, then either a single 0 or a run of digits,
  // then an optional fraction and an optional exponent, each of which needs at least one digit. A
  // leading 0 ends the integer part, so in "012" only "0" is taken and the '1' is left for the
  // caller to reject. The text is kept as written and is not converted.
  Result<void> readNumber(JsonValue& out) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      // Moving back to the start makes the error point where the value should begin; a lone "-" is
      // reported there too.
      at_ = start;
      return fail(problem("expected a value"));
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) {
        return fail(problem("expected digits after '.'"));
      }
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
        ++at_;
      }
      if (!digits()) {
        return fail(problem("expected digits in the exponent"));
      }
    }
    out.kind = JsonValue::Kind::Number;
    out.text.assign(text_.substr(start, at_ - start));
    return {};
  }

  // Reads exactly four hex digits, of either case, and advances past them. On a bad digit, at_ is
  // moved back onto that digit so the error byte names it.
  Result<unsigned> hex4() {
    if (text_.size() - at_ < 4) {
      return fail(problem("short \\u escape"));
    }
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        --at_;
        return fail(problem("bad \\u escape"));
      }
    }
    return code;
  }

  // Encodes one code point as one to four UTF-8 bytes, chosen by its range. The callers pass
  // values below 0x110000, with lone surrogates already replaced.
  static void appendUTF8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Entered with at_ on the opening quote; on success it leaves at_ just past the closing quote.
  // Bytes of 0x20 and above, non-ASCII ones included, are copied unchanged. A raw byte below 0x20
  // is an error, because JSON requires such characters to be escaped.
  Result<void> readString(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      // Copy the plain run at once: most strings hold no escape.
      std::size_t end = at_;
      while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
             static_cast<unsigned char>(text_[end]) >= 0x20) {
        ++end;
      }
      out.append(text_.substr(at_, end - at_));
      at_ = end;
      if (at_ >= text_.size()) {
        return fail(problem("unterminated string"));
      }
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return {};
      }
      if (c != '\\') {
        return fail(problem("control character in a string"));
      }
      if (++at_ >= text_.size()) {
        return fail(problem("unterminated string"));
      }
      switch (text_[at_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          Result<unsigned> code = hex4();
          if (!code) {
            return fail(code.error());
          }
          unsigned point = *code;
          if (point >= 0xD800 && point < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            const std::size_t back = at_;
            at_ += 2;
            Result<unsigned> low = hex4();
            if (!low) {
              return fail(low.error());
            }
            if (*low >= 0xDC00 && *low < 0xE000) {
              point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              // Returning at_ to the backslash makes the next round read the second escape on its
              // own, and the high surrogate becomes U+FFFD.
              at_ = back;  // a lone high surrogate, then another escape
            }
          }
          // A lone surrogate is no character: it reads as U+FFFD.
          appendUTF8(out, point >= 0xD800 && point < 0xE000 ? 0xFFFD : point);
          break;
        }
        default:
          // Backing up one byte makes the error point at the unknown escape letter.
          --at_;
          return fail(problem("unknown escape"));
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Scans from the end so that, when a name repeats, the last member wins.
const JsonValue* JsonValue::find(std::string_view name) const {
  if (kind != Kind::Object) {
    return nullptr;
  }
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == name) {
      return &it->second;
    }
  }
  return nullptr;
}

// Null, arrays and objects all give the empty string.
std::string JsonValue::scalar() const {
  switch (kind) {
    case Kind::String:
    case Kind::Number:
      return text;
    case Kind::Bool:
      return flag ? "true" : "false";
    default:
      return {};
  }
}

// The reader only views the text for the length of this call; the returned value holds its own
// copies of every name and string.
Result<JsonValue> parseJson(std::string_view text) {
  return JsonReader(text).document();
}

}  // namespace tarnwick
