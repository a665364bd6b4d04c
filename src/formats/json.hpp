#pragma once

#include <string>
#include <string_view>
#include <vector>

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
