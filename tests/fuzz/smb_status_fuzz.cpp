// The JSON reader and smbstatus's answer: any text is read or refused without
// crashing, and a value that was read and written reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/json.hpp"
#include "formats/smb_status.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;

using namespace tarnwick;

// JSON text of a value: strings through jsonString (which makes any bytes
// valid UTF-8), numbers as they were written.
std::string written(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return value.flag ? "true" : "false";
    case JsonValue::Kind::Number:
      return value.text;
    case JsonValue::Kind::String:
      return jsonString(value.text);
    case JsonValue::Kind::Array: {
      std::string out = "[";
      for (const JsonValue& item : value.items) {
        out += (out.size() > 1 ? "," : "") + written(item);
      }
      return out + "]";
    }
    case JsonValue::Kind::Object: {
      std::string out = "{";
      for (const auto& [name, member] : value.members) {
        out += (out.size() > 1 ? "," : "") + jsonString(name) + ":" + written(member);
      }
      return out + "}";
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parseSmbStatusJson(input);
  Result<JsonValue> value = parseJson(input);
  if (!value) {
    return 0;
  }
  // The first writing may change the text (bytes that are not UTF-8 become
  // U+FFFD); from then on, what is written reads back the same.
  Result<JsonValue> again = parseJson(written(*value));
  check(again.has_value(), "a written value reads back");
  const std::string twice = written(*again);
  Result<JsonValue> thrice = parseJson(twice);
  check(thrice.has_value() && written(*thrice) == twice, "a written value reads back the same");
  return 0;
}
