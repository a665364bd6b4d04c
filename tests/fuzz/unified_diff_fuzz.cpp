// The unified diff and the JSON text: the diff of any two texts, applied to
// the first as patch would apply it, gives the second; a JSON string holds no
// raw control character and only valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "formats/json.hpp"
#include "formats/unified_diff.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;

using namespace tarnwick;

// The lines of a text, each with its line feed when it had one.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

std::size_t number(std::string_view s, std::size_t& pos) {
  std::size_t n = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    n = n * 10 + static_cast<std::size_t>(s[pos++] - '0');
  }
  return n;
}

// Applies a diff to old the way patch does, checking every context and removed line.
std::string applyDiff(std::string_view oldText, std::string_view diff) {
  const std::vector<std::string> old = linesOf(oldText);
  std::vector<std::string> lines = linesOf(diff);
  check(lines.size() >= 2 && lines[0].starts_with("--- ") && lines[1].starts_with("+++ "), "headers");
  std::string out;
  std::size_t next = 0;  // the next old line not yet copied
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with("@@ -")) {
      std::size_t pos = 4;
      std::size_t start = number(line, pos);
      std::size_t count = 1;
      if (pos < line.size() && line[pos] == ',') {
        ++pos;
        count = number(line, pos);
      }
      std::size_t first = count == 0 ? start : start - 1;  // 0-based
      check(first >= next && first <= old.size(), "hunks in order");
      for (; next < first; ++next) {
        out += old[next];
      }
      continue;
    }
    check(!line.empty() && line.ends_with('\n'), "every diff line ends with a line feed");
    const char mark = line[0];
    std::string body(line.substr(1));
    // The marker after a line says that this line has no line feed.
    if (i + 1 < lines.size() && lines[i + 1].starts_with("\\ No newline at end of file")) {
      body.pop_back();
      ++i;
    }
    check(mark == ' ' || mark == '-' || mark == '+', "a known line mark");
    if (mark != '+') {
      check(next < old.size() && old[next] == body, "context and removed lines match the old text");
      ++next;
    }
    if (mark != '-') {
      out += body;
    }
  }
  for (; next < old.size(); ++next) {
    out += old[next];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  std::string_view oldText = input.substr(0, cut);
  std::string_view newText = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  std::string diff = unifiedDiff(oldText, newText, "a", "b", 1 + size % 4);
  check(diff.empty() == (oldText == newText), "empty exactly when equal");
  if (!diff.empty()) {
    check(applyDiff(oldText, diff) == newText, "the diff applied to the old text gives the new one");
  }

  std::string json = jsonString(input);
  for (std::size_t pos = 0; pos < json.size();) {
    DecodedRune r = decodeRune(json, pos);
    check(r.valid && r.rune >= 0x20 && r.rune != 0x7f, "JSON text is valid UTF-8 without control characters");
    pos += r.length;
  }
  return 0;
}
