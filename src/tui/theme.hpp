#pragma once

#include <string>
#include <vector>

#include "tui/style.hpp"

namespace tarnwick::tui {

// The named styles of the layout and the renderers that build frames,
// sections and status messages from them. Built once by standardTheme and
// copied by value into each dialogue.
//
// The renderers take text from outside (titles, lines, messages) and show
// every control character in it as a visible placeholder; a "\n" still breaks
// the line. `body` of renderFrame is already rendered and passed on as it is.
struct Theme {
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
  // A status message with its kind as an upper-case label.
  [[nodiscard]] std::string renderMessage(int width, const std::string& kind, const std::string& text) const;
};

[[nodiscard]] Theme standardTheme();

// The frame width for a terminal width: 84 when unknown (0 or less), the
// width itself up to 44, two less up to 92, at most 92.
[[nodiscard]] int clampFrameWidth(int windowWidth);
// The text width inside a frame: the frame less its border and padding (6),
// unless the frame is 10 or less.
[[nodiscard]] int innerWidth(int frameWidth);

}  // namespace tarnwick::tui
