#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// A JSON text as one string: double quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 become U+FFFD, so that every
// result is valid JSON whatever a file held.
[[nodiscard]] std::string jsonString(std::string_view text);

// Writes one JSON value on one line, commas and colons placed as values and
// keys come. The caller keeps the nesting right: every begin has its end, and
// inside an object a key precedes every value.
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(bool flag);
  JsonWriter& value(long long number);
  JsonWriter& null();

  [[nodiscard]] const std::string& text() const { return out_; }

 private:
  void beforeValue();

  std::string out_;
  // One entry per open object or array: whether it holds anything yet.
  std::vector<bool> hasItems_;
  bool afterKey_ = false;
};

}  // namespace tarnwick

namespace tarnwick {

struct JsonMember;

// One JSON value as read: what a program printed (smbstatus --json), held
// whole. Numbers keep their text, so that an identifier longer than a double
// holds digits is not rounded.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool flag = false;
  std::string text;  // a string's decoded UTF-8, or a number's digits as written
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in the order written

  [[nodiscard]] bool isObject() const { return kind == Kind::Object; }
  [[nodiscard]] bool isArray() const { return kind == Kind::Array; }
  // The member named `name` of an object (the last one, when a name repeats,
  // as JavaScript reads it); null for anything else.
  [[nodiscard]] const JsonValue* find(std::string_view name) const;
  // A string's text, a number's digits, "true" or "false"; empty for the rest,
  // so that a field a version of a program writes as a number and another as
  // a string reads the same.
  [[nodiscard]] std::string scalar() const;
};

// One member of an object: its name and its value.
struct JsonMember {
  std::string first;
  JsonValue second;
};

// Reads one JSON text (RFC 8259): white space around one value and nothing
// else. A malformed text is an error that says where: "malformed JSON at byte
// 17: expected ':'". Nesting deeper than 256 levels is refused rather than
// followed, so a hostile text cannot exhaust the stack.
[[nodiscard]] Result<JsonValue> parseJson(std::string_view text);

}  // namespace tarnwick
