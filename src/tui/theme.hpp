#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.hpp"

namespace tarnwick::tui {

// The named styles of the layout, all for one colour profile, and the
// renderers that build frames, sections and status messages from them. Built
// once by standardTheme for the output's profile and copied by value into
// each dialogue.
//
// The renderers take text from outside (titles, lines, messages) and show
// every control character in it as a visible placeholder; a "\n" still breaks
// the line. `body` of renderFrame is already rendered and passed on as it is.
struct Theme {
  ColorProfile profile = ColorProfile::None;  // what the styles draw for
  Style outer;
  Style headerBar;
  Style badge;
  Style chrome;
  Style title;
  Style subtitle;
  Style sectionTitle;
  Style body;
  Style muted;
  Style footer;
  Style panel;
  Style panelAccent;
  Style row;
  Style rowSelected;
  Style rowNumber;
  Style rowNumberOn;
  Style rowKey;
  Style rowKeySelected;
  Style rowTitle;
  Style rowTitleOn;
  Style rowHint;
  Style rowHintActive;
  Style statusInfo;
  Style statusWarn;
  Style statusSuccess;
  Style inputLabel;
  Style inputBox;

  // One framed screen, centred in `width` columns (0 or less: unknown).
  [[nodiscard]] std::string renderFrame(int width, const std::string& title, const std::string& subtitle,
                                        const std::string& body, const std::string& footer) const;
  // An optional heading and the lines as panel lines; empty when there are no lines.
  [[nodiscard]] std::string renderSection(int width, const std::string& title,
                                          const std::vector<std::string>& lines) const;
  // The heading of a section: the title, a rule under it and a blank line.
  [[nodiscard]] std::string renderSectionTitle(int width, const std::string& title) const;
  // One line of a section as a panel line; `tight` leaves out the blank line under it.
  [[nodiscard]] std::string renderSectionLine(int width, const std::string& line, bool tight = false) const;
  // A status message with its kind as an upper-case label.
  [[nodiscard]] std::string renderMessage(int width, const std::string& kind, const std::string& text) const;

  friend bool operator==(const Theme&, const Theme&) = default;
};

[[nodiscard]] Theme standardTheme(ColorProfile profile);

// The screen of Theme::renderFrame drawn in parts, so that a long part that
// stays the same between redraws (a menu's intro) is drawn once and kept. Each
// part is a run of whole lines, each ended by "\n":
//   head(title, subtitle) + body(a) + body(b) + foot(footer)
// less its final "\n" is renderFrame(width, title, subtitle, a + "\n\n" + b, footer).
// A part is nothing when one of its lines is too wide for the frame even after
// wrapping (only in a frame of five cells or less, where the padding or a wide
// character does not fit): that line widens the whole frame, which is then
// drawn whole.
//
// A compact frame leaves out the blank lines: no padding line at the top and
// the bottom, none between the banner, the title, the subtitle, the body and
// the footer. Screens taller than the terminal use it to keep their rows.
class FrameParts {
 public:
  FrameParts(const Theme& theme, int width, bool compact = false);

  // The top of the frame, the header, the title and the subtitle (if any).
  [[nodiscard]] std::optional<std::string> head(const std::string& title, const std::string& subtitle) const;
  // An already rendered block, after a blank line.
  [[nodiscard]] std::optional<std::string> body(std::string_view block) const;
  // The footer (if any) after a blank line, and the bottom of the frame.
  [[nodiscard]] std::optional<std::string> foot(const std::string& footer) const;

 private:
  const Theme& theme_;
  int frameWidth_;
  int contentWidth_;
  bool compact_;
  Style box_;  // with margins that centre the frame in the window
};

// The frame width for a terminal width: 84 when unknown (0 or less), the
// width itself up to 44, two less up to 92, at most 92.
[[nodiscard]] int clampFrameWidth(int windowWidth);
// The text width inside a frame: the frame less its border and padding (6),
// unless the frame is 10 or less.
[[nodiscard]] int innerWidth(int frameWidth);

}  // namespace tarnwick::tui
