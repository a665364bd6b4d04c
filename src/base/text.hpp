#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Decodes one UTF-8 code point at s[pos]. Invalid bytes decode as
// U+FFFD with a length of 1, so every byte sequence can be walked.
struct DecodedRune {
  char32_t rune;
  std::size_t length;
  bool valid;
};
[[nodiscard]] DecodedRune decodeMultiByteRune(std::string_view s, std::size_t pos);
// ASCII, nearly all of what the program reads and draws, is decoded inline.
[[nodiscard]] inline DecodedRune decodeRune(std::string_view s, std::size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    return {c, 1, true};
  }
  return decodeMultiByteRune(s, pos);
}
// 3 when s[pos] starts a box-drawing rune (U+2500..U+257F, one cell wide,
// what frames are drawn with), else 0: width loops take these without decoding.
[[nodiscard]] inline std::size_t boxDrawingLength(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
  return s.size() - pos >= 3 && p[0] == 0xE2 && (p[1] & 0xFE) == 0x94 && (p[2] & 0xC0) == 0x80 ? 3 : 0;
}
void appendRune(std::string& out, char32_t rune);

// For scanning text eight bytes at a time: a word with 1 in every byte, one
// with the high bit of every byte, and the eight bytes at p as one word with
// the first byte lowest.
inline constexpr std::uint64_t kEveryByteOne = 0x0101010101010101ULL;
inline constexpr std::uint64_t kEveryByteHigh = 0x8080808080808080ULL;
[[nodiscard]] inline std::uint64_t loadWord(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = std::byteswap(word);
  }
  return word;
}

// Unicode White_Space: space, tab, LF, VT, FF, CR, U+0085, U+00A0 and the other spaces.
[[nodiscard]] bool isUnicodeSpace(char32_t rune);

// Leading and trailing white space removed (Unicode White_Space).
[[nodiscard]] std::string_view trimView(std::string_view s);
[[nodiscard]] std::string trim(std::string_view s);
// True when s holds nothing but white space.
[[nodiscard]] bool isBlank(std::string_view s);
// How many line feeds s holds. Screens count the lines of what they draw on
// every frame, so the count jumps from one line feed to the next.
[[nodiscard]] std::size_t countLineFeeds(std::string_view s);

// The Unicode lower-case and upper-case mappings, rune by rune. Invalid bytes stay as they are.
[[nodiscard]] std::string toLower(std::string_view s);
// The number of single-character edits (insert, delete, replace) between a and b.
[[nodiscard]] std::size_t editDistance(std::string_view a, std::string_view b);
[[nodiscard]] std::string toUpper(std::string_view s);

// Case-insensitive comparison by simple case folding.
[[nodiscard]] bool equalFold(std::string_view a, std::string_view b);

// Terminal cells the text takes (wide runes 2, combining marks 0). No escape sequences expected.
[[nodiscard]] int displayWidth(std::string_view s);
[[nodiscard]] int runeWidth(char32_t rune);

// value when it holds anything but white space, otherwise fallback.
[[nodiscard]] std::string defaultString(std::string_view value, std::string_view fallback);

// A double-quoted string with Go-style escapes (\" \\ \n \t \xNN \uNNNN).
[[nodiscard]] std::string quoted(std::string_view s);

// Lexical path cleaning: repeated slashes, "." and ".." elements resolved without touching the disk.
[[nodiscard]] std::string cleanPath(std::string_view path);

// The text cut at every line feed, empty pieces kept: "a\n\nb" gives "a", "",
// "b", and a final line feed gives a last empty piece.
[[nodiscard]] std::vector<std::string_view> splitLines(std::string_view text);

// The folder part of a path ("/etc" for "/etc/fstab", "/" for "/fstab", "."
// for "fstab") and its last element.
[[nodiscard]] std::string dirName(std::string_view path);
[[nodiscard]] std::string baseName(std::string_view path);

// Joins texts with a separator.
[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Replaces every control character (C0, DEL, C1) with a visible placeholder so that text
// from files cannot send escape sequences to a terminal: U+2400 + c for C0 ("␛" for ESC),
// "␡" for DEL, and "�" for C1 controls, invalid bytes and the format characters
// that would reorder or hide text without a cell of their own (bidi controls
// such as U+202E, zero-width spaces and joiners, U+2028 and U+2029). Tab
// becomes a space. Every character shown takes the cells displayWidth counts.
[[nodiscard]] std::string visibleText(std::string_view s);

}  // namespace tarnwick
