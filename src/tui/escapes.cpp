/*
 * Measures, by scanning forward from the byte after the ESC, how many bytes the escape sequence
 * starting there takes.
 */
#include "tui/escapes.hpp"

namespace tarnwick::tui {

std::size_t escapeLength(std::string_view s, std::size_t pos) {
  std::size_t i = pos + 1;
  // An ESC that is the last byte of s counts as 1.
  if (i >= s.size()) {
    return s.size() - pos;
  }
  if (s[i] == '[') {
    for (++i; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // Example: "\x1b[31m" stops at 'm', giving a length of 5.
      if (c >= 0x40 && c <= 0x7E) {
        return i + 1 - pos;
      }
    }
    return s.size() - pos;
  }
  if (s[i] == ']') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\a') {
        return i + 1 - pos;
      }
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') {
        return i + 2 - pos;
      }
    }
    return s.size() - pos;
  }
  // Any other byte after the ESC makes a two-byte sequence.
  return 2;
}

}  // namespace tarnwick::tui
