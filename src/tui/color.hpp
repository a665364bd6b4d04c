#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::tui {

// What a terminal can show: the views are drawn for one profile.
enum class ColorProfile { None, ANSI16, ANSI256, TrueColor };

// A 24-bit colour; `set` is false for "no colour".
struct RGB {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool set = false;

  friend bool operator==(const RGB&, const RGB&) = default;
};

// "#RRGGBB" or "RRGGBB" (either case). Anything else is no colour.
[[nodiscard]] RGB parseHex(std::string_view hex);

// The environment variables that decide the profile; nullopt when unset.
struct ColorEnv {
  std::optional<std::string> term;
  std::optional<std::string> colorTerm;
  std::optional<std::string> noColor;
  std::optional<std::string> cliColorForce;

  [[nodiscard]] static ColorEnv fromProcess();
};

// The profile for an output. Not a terminal, TERM=dumb or a non-empty NO_COLOR
// give None; a CLICOLOR_FORCE other than "" or "0" gives colour anyway (NO_COLOR
// still wins); COLORTERM=truecolor/24bit gives TrueColor, a TERM with 256color
// ANSI256, anything else ANSI16.
[[nodiscard]] ColorProfile detectColorProfile(bool isTerminal, const ColorEnv& env);

// The profile for the output descriptor `fd` under this process's environment.
[[nodiscard]] ColorProfile outputColorProfile(int fd);

// Nearest entries of the xterm palettes, by squared distance in RGB.
[[nodiscard]] int toAnsi256(RGB color);
[[nodiscard]] int toAnsi16(RGB color);
// The RGB value of an xterm 256-colour palette entry.
[[nodiscard]] RGB ansi256ToRGB(int index);

// SGR parameters for a colour under a profile ("38;2;236;228;216", "38;5;66",
// "94"); empty for None or an unset colour.
[[nodiscard]] std::string foregroundParams(RGB color, ColorProfile profile);
[[nodiscard]] std::string backgroundParams(RGB color, ColorProfile profile);
// The same for a 256-palette entry, used as is by 256 and 24-bit terminals.
[[nodiscard]] std::string foregroundParams256(int index, ColorProfile profile);

}  // namespace tarnwick::tui
