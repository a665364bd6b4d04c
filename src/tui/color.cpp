/*
 * Turns colours into what a terminal can show. parseHex reads a hex string into an RGB, and
 * detectColorProfile picks a profile from whether the output is a terminal and four environment
 * variables. colorParams writes the SGR parameters for an RGB under that profile. Under ANSI256
 * and ANSI16 a colour is matched to the nearest palette entry by squared RGB distance.
 * ansi256ToRGB gives a palette entry's own RGB back, so the 256-entry path to ANSI16 matches
 * through the same model. toAnsi16 keeps a static table of its recent answers, shared by every
 * call.
 */
#include "tui/color.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace tarnwick::tui {

namespace {

// Returns -1 for any non-hex character, which parseHex treats as a reason to reject the whole
// string.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

bool nonEmpty(const std::optional<std::string>& value) {
  return value.has_value() && !value->empty();
}

// The colour levels of the xterm 6x6x6 cube.
constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// xterm's default values for the 16 basic colours.
constexpr std::array<RGB, 16> kAnsi16 = {{
    {0, 0, 0, true},
    {205, 0, 0, true},
    {0, 205, 0, true},
    {205, 205, 0, true},
    {0, 0, 238, true},
    {205, 0, 205, true},
    {0, 205, 205, true},
    {229, 229, 229, true},
    {127, 127, 127, true},
    {255, 0, 0, true},
    {0, 255, 0, true},
    {255, 255, 0, true},
    {92, 92, 255, true},
    {255, 0, 255, true},
    {0, 255, 255, true},
    {255, 255, 255, true},
}};

int distance(RGB a, RGB b) {
  const int dr = a.r - b.r;
  const int dg = a.g - b.g;
  const int db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// The cube level nearest to a channel value.
int nearestLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) {
      best = i;
    }
  }
  return best;
}

}  // namespace

// Example: "#1a2B3c" loses its '#', then the digit pairs give 1*16+10=26, 2*16+11=43 and
// 3*16+12=60. A wrong length or a bad digit returns the default RGB, whose set is false.
RGB parseHex(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') {
    hex.remove_prefix(1);
  }
  if (hex.size() != 6) {
    return {};
  }
  std::array<int, 6> d{};
  for (std::size_t i = 0; i < 6; ++i) {
    d[i] = hexDigit(hex[i]);
    if (d[i] < 0) {
      return {};
    }
  }
  return {static_cast<std::uint8_t>(d[0] * 16 + d[1]), static_cast<std::uint8_t>(d[2] * 16 + d[3]),
          static_cast<std::uint8_t>(d[4] * 16 + d[5]), true};
}

ColorEnv ColorEnv::fromProcess() {
  return {getEnv("TERM"), getEnv("COLORTERM"), getEnv("NO_COLOR"), getEnv("CLICOLOR_FORCE")};
}

ColorProfile detectColorProfile(bool isTerminal, const ColorEnv& env) {
  if (nonEmpty(env.noColor)) {
    return ColorProfile::None;
  }
  // "1" forces colour; "0" and the empty string do not.
  const bool forced = nonEmpty(env.cliColorForce) && *env.cliColorForce != "0";
  // An unset TERM compares unequal to "dumb", so it does not count as a dumb terminal.
  if (!forced && (!isTerminal || env.term == "dumb")) {
    return ColorProfile::None;
  }
  if (env.colorTerm == "truecolor" || env.colorTerm == "24bit") {
    return ColorProfile::TrueColor;
  }
  // An unset TERM or one without 256color falls through to ANSI16.
  if (env.term && env.term->find("256color") != std::string::npos) {
    return ColorProfile::ANSI256;
  }
  return ColorProfile::ANSI16;
}

ColorProfile outputColorProfile(int fd) {
  return detectColorProfile(isatty(fd) == 1, ColorEnv::fromProcess());
}

// A negative index is read as 0.
RGB ansi256ToRGB(int index) {
  if (index < 16) {
    return kAnsi16[static_cast<std::size_t>(index < 0 ? 0 : index)];
  }
  if (index < 232) {
    // Cube example: 196 gives i=180, so r=level 180/36=5 (255), g=level (30%6)=0 and b=level 0,
    // which is (255,0,0).
    const int i = index - 16;
    return {static_cast<std::uint8_t>(kCubeLevels[static_cast<std::size_t>(i / 36)]),
            static_cast<std::uint8_t>(kCubeLevels[static_cast<std::size_t>((i / 6) % 6)]),
            static_cast<std::uint8_t>(kCubeLevels[static_cast<std::size_t>(i % 6)]), true};
  }
  // The grey ramp runs from 232 as 8 to 255 as 238; any index above 255 is read as 255.
  const auto v = static_cast<std::uint8_t>(8 + 10 * (std::min(index, 255) - 232));
  return {v, v, v, true};
}

int toAnsi256(RGB color) {
  // The best cube entry and the best grey of the ramp 232..255, whichever is nearer.
  const int ri = nearestLevel(color.r);
  const int gi = nearestLevel(color.g);
  const int bi = nearestLevel(color.b);
  // Example: (255,128,0) takes levels 5, 2 (135 is nearer to 128 than 95) and 0, so the cube entry
  // is 16+180+12+0=208.
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int average = (color.r + color.g + color.b) / 3;
  // Rounds (average-8)/10 to the nearest step: an average of 100 gives (92+5)/10=9, that is
  // 232+9=241 with grey 98. On equal distance the cube entry wins, because the comparison is
  // strict.
  const int greyStep = average < 8 ? 0 : std::min((average - 8 + 5) / 10, 23);
  const int grey = 232 + greyStep;
  return distance(color, ansi256ToRGB(grey)) < distance(color, ansi256ToRGB(cube)) ? grey : cube;
}

int toAnsi16(RGB color) {
  // A theme has a handful of colours, each drawn many times a screen: the
  // last answers are kept, one per slot of a small table. The program draws
  // from one thread only.
  struct Remembered {
    std::uint32_t rgb = 0;
    int index = -1;
  };
  static std::array<Remembered, 16> remembered{};
  // Packs the colour into 24 bits, and XORs its three bytes to pick one of the 16 slots. A slot's
  // index of -1 keeps an unfilled slot from answering for black, whose packed value is 0.
  const std::uint32_t rgb = (std::uint32_t{color.r} << 16) | (std::uint32_t{color.g} << 8) | color.b;
  Remembered& slot = remembered[(rgb ^ (rgb >> 8) ^ (rgb >> 16)) % remembered.size()];
  if (slot.index >= 0 && slot.rgb == rgb) {
    return slot.index;
  }
  int best = 0;
  // Ties keep the lower index.
  for (int i = 1; i < 16; ++i) {
    if (distance(color, kAnsi16[static_cast<std::size_t>(i)]) <
        distance(color, kAnsi16[static_cast<std::size_t>(best)])) {
      best = i;
    }
  }
  slot = {rgb, best};
  return best;
}

namespace {

// Twelve characters hold the digits and the sign of any 32-bit int.
void appendNumber(std::string& out, int n) {
  std::array<char, 12> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
  out.append(digits.data(), end);
}

// base is 30 for the foreground, 40 for the background. Every style drawn
// asks for its colours, so they are written out directly rather than formatted.
std::string colorParams(RGB color, ColorProfile profile, int base) {
  std::string params;
  if (!color.set) {
    return params;
  }
  switch (profile) {
    case ColorProfile::None:
      break;
    case ColorProfile::ANSI16: {
      const int i = toAnsi16(color);
      // Entries 0-7 map to base+i, and 8-15 to the bright codes base+60+(i-8): entry 9 as
      // foreground gives 91.
      appendNumber(params, i < 8 ? base + i : base + 60 + i - 8);
      break;
    }
    case ColorProfile::ANSI256:
      // base+8 gives 38 or 48, the extended-colour parameter.
      appendNumber(params, base + 8);
      params += ";5;";
      appendNumber(params, toAnsi256(color));
      break;
    case ColorProfile::TrueColor:
      appendNumber(params, base + 8);
      params += ";2;";
      appendNumber(params, color.r);
      params += ';';
      appendNumber(params, color.g);
      params += ';';
      appendNumber(params, color.b);
      break;
  }
  return params;
}

}  // namespace

std::string foregroundParams(RGB color, ColorProfile profile) {
  return colorParams(color, profile, 30);
}
std::string backgroundParams(RGB color, ColorProfile profile) {
  return colorParams(color, profile, 40);
}

// Under ANSI16 the palette entry goes through its RGB to the nearest of the 16 colours. Under 256
// and true colour the index is written unchanged.
std::string foregroundParams256(int index, ColorProfile profile) {
  switch (profile) {
    case ColorProfile::None:
      return {};
    case ColorProfile::ANSI16:
      return colorParams(ansi256ToRGB(index), profile, 30);
    case ColorProfile::ANSI256:
    case ColorProfile::TrueColor: {
      std::string params = "38;5;";
      appendNumber(params, index);
      return params;
    }
  }
  // Reached only for a value outside the enumerators.
  return {};
}

}  // namespace tarnwick::tui
