#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tui {

// The terminal's size in cells; 0 where it is not known.
struct ScreenSize {
  int width = 0;
  int height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// The lines of a view: split at "\n", a "\r" before it dropped. A final "\n"
// ends the last line rather than starting an empty one. The lines point into
// `view`.
[[nodiscard]] std::vector<std::string_view> splitLines(std::string_view view);

// The bytes that turn a screen showing `prev` into one showing `next`: each
// changed line is rewritten in place (cursor to its row, the line, erase to
// the end of the row), rows that `next` no longer has are cleared. With
// `repaint` the screen is cleared and every line written. Only the top
// `size.height` rows are drawn, and a line wider than `size.width` cells is
// cut so that it never wraps (escape sequences take no cells). Empty when
// nothing changed.
[[nodiscard]] std::string renderDiff(const std::vector<std::string_view>& prev,
                                     const std::vector<std::string_view>& next, ScreenSize size,
                                     bool repaint);

// Keeps the frame on screen and turns each new view into the bytes to write.
class Renderer {
 public:
  enum class Mode {
    Screen,  // a terminal: draw in place with cursor addressing
    Plain,   // a pipe or file: every changed view written out whole, then "\n"
  };
  explicit Renderer(Mode mode) : mode_(mode) {}

  // A new size repaints everything on the next frame.
  void resize(ScreenSize size);
  // The screen no longer shows our frame (after a stop and continue): repaint
  // everything on the next frame.
  void invalidate() { repaint_ = true; }
  // The bytes that bring the output up to `view`, which is kept.
  [[nodiscard]] std::string frame(std::string view);

 private:
  Mode mode_;
  ScreenSize size_;
  bool repaint_ = true;
  std::unique_ptr<const std::string> screen_;  // the last view drawn, none before the first
  std::vector<std::string_view> lines_;        // its lines
};

}  // namespace tarnwick::tui
