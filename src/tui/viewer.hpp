#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tui/program.hpp"
#include "tui/theme.hpp"

namespace tarnwick::tui {

// The keys of the text viewer, on its last row after what is hidden.
inline constexpr const char* kViewerFooter = "j/k pgup/pgdn home/end scroll  •  / search  •  q back";
// The keys where the mark leaves too little room for them all.
inline constexpr const char* kViewerShortFooter = "/ search  •  q back";
// The key line while a search is typed.
inline constexpr const char* kViewerSearchFooter = "enter find  •  esc close";

// The height assumed while the terminal has not said its size (a pipe).
inline constexpr int kViewerDefaultHeight = 24;
// The width assumed while the terminal has not said its size.
inline constexpr int kViewerDefaultWidth = 80;

// A read-only, scrolling view of lines of text (a diff, a report) that uses
// the whole terminal: a title row, the text, and a key row that also says how
// much is hidden above and below. A line wider than the terminal is wrapped at
// word boundaries (at the edge only where a word is wider than the terminal),
// so a sentence reads whole and an fstab line keeps its end; only whole lines
// are shown, unless one line alone is taller than the screen. A line starting
// with "+" is drawn in the success colour and one starting with "-" in the
// warning colour, as a diff reads. Only the lines on the screen are measured
// and formatted on a key press, so a long text costs no more per key press
// than a short one.
//
// `/` types a search (case-insensitive), Enter brings the first line holding
// it at or below the top to the top; n and N go to the next and the previous.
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
  bool searching = false;  // the search line is open
  std::string search;      // what is typed, or was last searched for
  // The line the last search found, shown marked; none when it found nothing.
  std::optional<std::size_t> found;
  bool notFound = false;

 private:
  Cmd updateSearchKey(const KeyMsg& key);
  // Goes to the next line after (or before, going back) `from` that holds the search.
  void findFrom(std::size_t from, bool forward);
  [[nodiscard]] int screenHeight() const;
  [[nodiscard]] int contentWidth() const;
  // Screen rows for the text: all but the title row and the key row.
  [[nodiscard]] int textRows() const;
  // Screen rows the line takes once wrapped.
  [[nodiscard]] int rowsOf(const std::string& line) const;
  // Whole lines from `first` that fit in the text rows (at least one).
  [[nodiscard]] std::size_t fitFrom(std::size_t first) const;
  [[nodiscard]] std::string renderLine(std::size_t index, int rows) const;
  [[nodiscard]] std::string titleRow() const;
  [[nodiscard]] std::string keyRow(std::size_t first, std::size_t shown) const;
};

// The line cut into pieces of at most `cells` terminal cells: after the last
// blank that fits, or at the edge where a word is wider than `cells` (a wide
// character that would straddle the edge starts the next piece). Every
// character is kept, in order, but a blank that would only overflow the edge
// where the line breaks. At most `limit` pieces (0: no limit).
[[nodiscard]] std::vector<std::string> wrapAtWords(const std::string& text, int cells, int limit = 0);

// Shows the lines until the user goes back. Fails only when the terminal
// cannot be driven.
[[nodiscard]] Result<void> runViewer(int in, int out, const Theme& theme, const std::string& title,
                                     const std::string& subtitle, const std::vector<std::string>& lines);

}  // namespace tarnwick::tui
