/*
 * Checks the JSON helpers by exact output. jsonString quotes text, escapes quotes, backslashes and
 * control bytes, and replaces an invalid byte. JsonWriter builds nested objects and arrays through
 * chained calls, and the expected text fixes the commas, the ": " after keys and the nesting.
 */
#include "formats/json.hpp"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

TEST(Json, StringsAreEscapedAndAlwaysValidUtf8) {
  EXPECT_EQ(jsonString("plain"), "\"plain\"");
  EXPECT_EQ(jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(jsonString("l1\nl2\tx\r"), "\"l1\\nl2\\tx\\r\"");
  EXPECT_EQ(jsonString(std::string("\x1b[2J\x01\x7f", 6)), "\"\\u001b[2J\\u0001\\u007f\"");
  EXPECT_EQ(jsonString("Grüße ✓"), "\"Grüße ✓\"");
  EXPECT_EQ(jsonString("bad \xff byte"), "\"bad \\ufffd byte\"");
  EXPECT_EQ(jsonString(std::string("nul\0x", 5)), "\"nul\\u0000x\"");
}

TEST(Json, WriterPlacesCommasAndNesting) {
  JsonWriter w;
  w.beginObject();
  w.key("changed").value(false);
  w.key("diff").value("");
  w.key("shares").beginArray();
  w.beginObject()
      .key("name")
      .value("docs")
      .key("users")
      .beginArray()
      .value("a")
      .value("b")
      .endArray()
      .endObject();
  w.beginObject().key("name").value("empty").key("users").beginArray().endArray().endObject();
  w.endArray();
  w.key("n").value(42LL).key("none").null();
  w.endObject();
  EXPECT_EQ(
      w.text(),
      "{\"changed\": false, \"diff\": \"\", \"shares\": [{\"name\": \"docs\", \"users\": [\"a\", \"b\"]}, "
      "{\"name\": \"empty\", \"users\": []}], \"n\": 42, \"none\": null}");
}

}  // namespace
}  // namespace tarnwick::test
