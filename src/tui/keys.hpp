#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "tui/program.hpp"

namespace tarnwick::tui {

// How long the input must stay quiet after an ESC before it counts as the Esc
// key on its own rather than the start of a sequence or an Alt chord.
inline constexpr std::chrono::milliseconds kEscTimeout{50};
// How long an unfinished bracketed paste may stay quiet before what arrived is
// handed over as the paste; a terminal sends the whole paste in one burst.
inline constexpr std::chrono::milliseconds kPasteTimeout{2000};
// An idle time for input that will never grow (the end of a pipe).
inline constexpr std::chrono::milliseconds kInputEnded = std::chrono::milliseconds::max();

// The answer of the key decoder for the bytes at the front of the input.
struct Decoded {
  enum class Kind {
    NeedMore,  // the bytes may be the start of a key: wait for more input
    Drop,      // `used` bytes mean nothing to us (an unknown sequence, invalid UTF-8)
    Key,       // `used` bytes make up `key`
  };
  Kind kind = Kind::NeedMore;
  std::size_t used = 0;
  KeyMsg key;
  // With NeedMore: decode again once the input has been quiet this long, even
  // if nothing more arrives. Empty when only more bytes can settle it.
  std::optional<std::chrono::milliseconds> retryAfter;
};

// Decodes the first key of `bytes`. `idle` is how long ago the last of these
// bytes arrived; it only matters for an ESC or a paste that may be unfinished.
// A pure function: the same bytes and idle time always give the same answer.
//
// Key names: "up" "down" "left" "right" "home" "end" "pgup" "pgdown" "delete"
// "insert" "backspace" "tab" "shift+tab" "enter" "esc", "ctrl+a".."ctrl+z",
// a typed character as itself (" " for space), "alt+<key>" for ESC before a
// key. Ctrl+H, Ctrl+I and Ctrl+J/Ctrl+M send the same bytes as Backspace, Tab
// and Enter, so they come out under those names. Arrows and Home/End/Delete/
// PgUp/PgDn with modifiers are named "ctrl+up", "shift+end", "ctrl+alt+left"
// (always in the order ctrl, alt, shift). Function keys are dropped.
[[nodiscard]] Decoded decodeKey(std::string_view bytes, std::chrono::milliseconds idle);

}  // namespace tarnwick::tui
