#pragma once
// Contract placeholder: the styling work replaces this file, keeping these names.
#include <string>
#include <vector>

namespace tarnwick::tui {

struct tuiTheme {
  [[nodiscard]] std::string renderFrame(int width, const std::string& title, const std::string& subtitle,
                                        const std::string& body, const std::string& footer) const;
  [[nodiscard]] std::string renderSection(int width, const std::string& title,
                                          const std::vector<std::string>& lines) const;
  [[nodiscard]] std::string renderMessage(int width, const std::string& kind, const std::string& text) const;
};

[[nodiscard]] tuiTheme newTUITheme();
[[nodiscard]] int clampFrameWidth(int windowWidth);
[[nodiscard]] int innerWidth(int frameWidth);

}  // namespace tarnwick::tui
