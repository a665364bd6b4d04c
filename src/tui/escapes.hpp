#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick::tui {

// Sequences written in more than one place.
inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";

// Bytes of the escape sequence at s[pos] (s[pos] is ESC): a CSI sequence up to
// its final byte, an OSC string up to BEL or ST, or ESC and one more byte. A
// sequence cut short runs to the end of s.
[[nodiscard]] std::size_t escapeLength(std::string_view s, std::size_t pos);

}  // namespace tarnwick::tui
