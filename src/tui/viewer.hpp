#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tui/program.hpp"
#include "tui/theme.hpp"

namespace tarnwick::tui {

// The footer of the text viewer.
inline constexpr const char* kViewerFooter =
    "j/k or arrows scroll  •  pgup/pgdown page  •  home/end  •  q or esc back";

// The footer where the full one leaves too little room for the text.
inline constexpr const char* kViewerShortFooter = "j/k pgup/pgdown home/end  •  q back";

// The height assumed while the terminal has not said its size (a pipe).
inline constexpr int kViewerDefaultHeight = 24;

// A read-only, scrolling view of lines of text (a diff, a report) in the
// program's frame. It never draws more lines than the terminal has: what does
// not fit is reached with the scrolling keys, and a mark line says how much is
// hidden above and below. A line wider than the frame is wrapped at the
// frame's edge (an fstab line is often wider than any terminal, and its end
// matters as much as its start); only whole lines are shown, unless one line
// alone is taller than the screen. A line starting with "+" is drawn in the
// success colour and one starting with "-" in the warning colour, as a diff
// reads. Only the lines on the screen are measured and formatted on a key
// press, so a long text costs no more per key press than a short one.
//
// q, Esc and Ctrl+C end the view (going back is no cancel).
class ViewerModel : public Model {
 public:
  ViewerModel(Theme theme, std::string title, std::string subtitle, std::vector<std::string> lines);

  Cmd init() override;
  Cmd update(const Msg& msg) override;
  [[nodiscard]] std::string view() const override;

  // How many lines are shown from `top` at the current size, and the largest
  // first line that still fills the screen.
  [[nodiscard]] std::size_t visibleCount() const;
  [[nodiscard]] std::size_t maxTop() const;

  Theme theme;
  std::string title;
  std::string subtitle;
  std::vector<std::string> lines;
  std::size_t top = 0;  // index of the first line shown
  int width = 0;        // as last reported; 0 when unknown
  int height = 0;
  bool done = false;

 private:
  // How the frame around the text is drawn at the current size: on a short
  // terminal the footer is shortened, then the subtitle left out, so that a
  // few lines of text still fit. `chrome` is the lines the frame takes around
  // the text (border, header, title, subtitle, footer), measured once per size.
  struct Layout {
    int width = 0;
    int height = 0;
    std::string title;
    std::string subtitle;
    bool withSubtitle = true;
    const char* footer = kViewerFooter;
    int chrome = 0;
  };
  [[nodiscard]] const Layout& layout() const;
  [[nodiscard]] int screenHeight() const;
  [[nodiscard]] int contentWidth() const;
  // Screen rows for the text, less the mark line when one is needed.
  [[nodiscard]] int textRows() const;
  // Screen rows the line takes once wrapped.
  [[nodiscard]] int rowsOf(const std::string& line) const;
  // Whole lines from `first` that fit in the text rows (at least one).
  [[nodiscard]] std::size_t fitFrom(std::size_t first) const;
  [[nodiscard]] std::string renderLine(const std::string& line, int rows) const;
  [[nodiscard]] std::string markLine(std::size_t first, std::size_t shown) const;

  mutable std::optional<Layout> layout_;
};

// Shows the lines until the user goes back. Fails only when the terminal
// cannot be driven.
[[nodiscard]] Result<void> runViewer(int in, int out, const Theme& theme, const std::string& title,
                                     const std::string& subtitle, const std::vector<std::string>& lines);

}  // namespace tarnwick::tui
