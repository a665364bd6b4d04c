/*
 * These tests cover how a colour profile is chosen from whether output is a terminal and from four
 * environment values. They also cover how hex colours map to 256- and 16-entry palette indexes,
 * and which SGR parameter strings each profile produces. parseHex feeds toAnsi256 and toAnsi16,
 * and foregroundParams and backgroundParams pick their form by profile. One test checks that
 * remembered conversion answers stay tied to the colour asked about.
 */
#include "tui/color.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::tui {
namespace {

TEST(ColorProfileTest, DetectedFromTerminalAndEnvironment) {
  using P = ColorProfile;
  const std::optional<std::string> unset;
  struct Case {
    const char* name;
    bool terminal;
    ColorEnv env;
    P profile;
  };
  // The four values, in order, are the terminal type, a colour-depth hint, NO_COLOR and a force
  // setting. An empty NO_COLOR is ignored, and any other value gives None, even when forced.
  // Without force, a non-terminal or "dumb" gives None. A force of "0" counts as no force. When
  // forced, the terminal type still sets the depth, so "dumb" gets ANSI16. "truecolor" or "24bit"
  // gives TrueColor, and a type with 256color gives ANSI256.
  const Case cases[] = {
      {"plain terminal", true, {"xterm", unset, unset, unset}, P::ANSI16},
      {"256color term", true, {"xterm-256color", unset, unset, unset}, P::ANSI256},
      {"truecolor", true, {"xterm-256color", "truecolor", unset, unset}, P::TrueColor},
      {"24bit", true, {"screen", "24bit", unset, unset}, P::TrueColor},
      {"no TERM", true, {unset, unset, unset, unset}, P::ANSI16},
      {"not a terminal", false, {"xterm-256color", "truecolor", unset, unset}, P::None},
      {"dumb", true, {"dumb", unset, unset, unset}, P::None},
      {"NO_COLOR", true, {"xterm-256color", "truecolor", "1", unset}, P::None},
      {"empty NO_COLOR is unset", true, {"xterm", unset, "", unset}, P::ANSI16},
      {"forced into a pipe", false, {"xterm-256color", unset, unset, "1"}, P::ANSI256},
      {"forced on dumb", true, {"dumb", unset, unset, "1"}, P::ANSI16},
      {"force of 0 is no force", false, {"xterm", unset, unset, "0"}, P::None},
      {"NO_COLOR beats force", false, {"xterm", unset, "1", "1"}, P::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detectColorProfile(c.terminal, c.env), c.profile) << c.name;
  }
}

TEST(ColorConversionTest, HexToNearestPaletteEntry) {
  struct Case {
    const char* hex;
    int ansi256;
    int ansi16;
  };
  // Black maps to 16 and white to 231 in the 256 table, while #080808 maps to 232 rather than to
  // 16.
  const Case cases[] = {
      {"#000000", 16, 0},  {"#FFFFFF", 231, 15}, {"#ff0000", 196, 9}, {"#808080", 244, 8},
      {"#5f87af", 67, 8},  {"#ECE4D8", 254, 7},  {"#161C20", 234, 0}, {"#D9733F", 167, 3},
      {"#86B7C6", 110, 8}, {"#080808", 232, 0},  {"#0000ee", 21, 4},  {"#585858", 240, 8},
  };
  for (const auto& c : cases) {
    const RGB rgb = parseHex(c.hex);
    ASSERT_TRUE(rgb.set) << c.hex;
    EXPECT_EQ(toAnsi256(rgb), c.ansi256) << c.hex;
    EXPECT_EQ(toAnsi16(rgb), c.ansi16) << c.hex;
  }
}

// Answers are remembered per colour: asked again in another order, with many
// colours sharing a slot, every colour gets its own answer back.
TEST(ColorConversionTest, RememberedAnswersFollowTheColour) {
  std::vector<RGB> colours;
  // Steps of 51 from 0 give six levels per channel, 0, 51, 102, 153, 204 and 255, so 216 colours
  // in all.
  for (int r = 0; r < 256; r += 51) {
    for (int g = 0; g < 256; g += 51) {
      for (int b = 0; b < 256; b += 51) {
        colours.push_back(RGB{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                              static_cast<std::uint8_t>(b), true});
      }
    }
  }
  std::vector<int> first;
  for (const RGB& c : colours) {
    first.push_back(toAnsi16(c));
  }
  // i-- > 0 walks from the last index down to 0. Asking in reverse order makes a cached answer
  // stored under the wrong colour show up as a mismatch.
  for (std::size_t i = colours.size(); i-- > 0;) {
    EXPECT_EQ(toAnsi16(colours[i]), first[i])
        << int{colours[i].r} << "," << int{colours[i].g} << "," << int{colours[i].b};
  }
  EXPECT_EQ(toAnsi16(RGB{0, 0, 0, true}), 0);
  EXPECT_EQ(toAnsi16(RGB{255, 255, 255, true}), 15);
}

TEST(ColorConversionTest, BadHexIsNoColour) {
  for (const char* hex : {"", "#", "#12345", "#1234567", "#GG0000", "red"}) {
    EXPECT_FALSE(parseHex(hex).set) << hex;
  }
  EXPECT_EQ(parseHex("a0B1c2"), (RGB{0xA0, 0xB1, 0xC2, true}));
}

TEST(ColorConversionTest, SequenceParametersPerProfile) {
  const RGB rust = parseHex("#D9733F");
  // TrueColor writes the channels out directly: D9, 73 and 3F become 217, 115 and 63 after 38;2
  // for foreground or 48;2 for background.
  EXPECT_EQ(foregroundParams(rust, ColorProfile::TrueColor), "38;2;217;115;63");
  EXPECT_EQ(backgroundParams(rust, ColorProfile::TrueColor), "48;2;217;115;63");
  EXPECT_EQ(foregroundParams(rust, ColorProfile::ANSI256), "38;5;167");
  // ANSI16 maps rust to entry 3, which becomes 30+3, giving "33". White as a background maps to
  // entry 15, which becomes 100+7, giving "107".
  EXPECT_EQ(foregroundParams(rust, ColorProfile::ANSI16), "33");
  EXPECT_EQ(backgroundParams(parseHex("#FFFFFF"), ColorProfile::ANSI16), "107");
  EXPECT_EQ(foregroundParams(rust, ColorProfile::None), "");
  // No profile, or an RGB that was never set, gives an empty string and so no colour sequence.
  EXPECT_EQ(foregroundParams(RGB{}, ColorProfile::TrueColor), "");
  EXPECT_EQ(foregroundParams256(240, ColorProfile::TrueColor), "38;5;240");
  // A palette index passes through unchanged under TrueColor. Under ANSI16, entry 240 comes out as
  // "90", the bright-black foreground.
  EXPECT_EQ(foregroundParams256(240, ColorProfile::ANSI16), "90");
}

}  // namespace
}  // namespace tarnwick::tui
