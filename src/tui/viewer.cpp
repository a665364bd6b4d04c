#include "tui/viewer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/text.hpp"

namespace tarnwick::tui {

namespace {

// The text cut to `cells` terminal cells, an ellipsis marking the cut; the
// text has no control characters left.
std::string cutToCells(const std::string& text, int cells) {
  if (displayWidth(text) <= cells) {
    return text;
  }
  const int room = std::max(cells - 1, 0);
  int used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedRune r = decodeRune(text, pos);
    const int w = runeWidth(r.rune);
    if (used + w > room) {
      break;
    }
    used += w;
    pos += r.length;
  }
  std::string out = text.substr(0, pos);
  if (cells > 0) {
    out += "…";
  }
  return out;
}

// The text in pieces of at most `cells` terminal cells, broken anywhere (a
// diff line is read character by character, not as prose); a wide character
// that would straddle the edge starts the next piece. At most `limit` pieces.
std::vector<std::string> wrapCells(const std::string& text, int cells, int limit) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  int used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune r = decodeRune(text, pos);
    const int w = runeWidth(r.rune);
    if (used + w > cells && pos > start) {
      pieces.push_back(text.substr(start, pos - start));
      if (static_cast<int>(pieces.size()) == limit) {
        return pieces;
      }
      start = pos;
      used = 0;
    }
    used += w;
    pos += r.length;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string moreLines(const char* arrow, std::size_t n) {
  return fmt::format("{} {} more line{}", arrow, n, n == 1 ? "" : "s");
}

}  // namespace

ViewerModel::ViewerModel(Theme theme_, std::string title_, std::string subtitle_,
                         std::vector<std::string> lines_)
    : theme(std::move(theme_)),
      title(std::move(title_)),
      subtitle(std::move(subtitle_)),
      lines(std::move(lines_)) {}

Cmd ViewerModel::init() {
  return Cmd::none();
}

int ViewerModel::screenHeight() const {
  return height > 0 ? height : kViewerDefaultHeight;
}

const ViewerModel::Layout& ViewerModel::layout() const {
  if (layout_ && layout_->width == width && layout_->height == height && layout_->title == title &&
      layout_->subtitle == subtitle) {
    return *layout_;
  }
  // A few lines of text (or all of a shorter text) and the mark must fit.
  const int wanted = static_cast<int>(std::min<std::size_t>(lines.size(), 4));
  const Layout tries[] = {
      {width, height, title, subtitle, true, kViewerFooter, 0},
      {width, height, title, subtitle, true, kViewerShortFooter, 0},
      {width, height, title, subtitle, false, kViewerShortFooter, 0},
  };
  for (const Layout& attempt : tries) {
    // A frame around a body of one line, less that line.
    const std::string frame =
        theme.renderFrame(width, title, attempt.withSubtitle ? subtitle : "", "x", attempt.footer);
    layout_ = attempt;
    layout_->chrome = static_cast<int>(countLineFeeds(frame));
    if (screenHeight() - layout_->chrome >= wanted) {
      break;
    }
  }
  return *layout_;
}

int ViewerModel::contentWidth() const {
  return std::max(innerWidth(clampFrameWidth(width)), 1);
}

int ViewerModel::rowsOf(const std::string& line) const {
  const std::string text = visibleText(line);
  const int cells = contentWidth();
  if (displayWidth(text) <= cells) {
    return 1;
  }
  // As wrapCells breaks it: a wide character never straddles the edge.
  int rows = 1;
  int used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune r = decodeRune(text, pos);
    const int w = runeWidth(r.rune);
    if (used + w > cells && used > 0) {
      ++rows;
      used = 0;
    }
    used += w;
    pos += r.length;
  }
  return rows;
}

int ViewerModel::textRows() const {
  // At least one row of text, even on a screen too short for the frame.
  const int room = std::max(screenHeight() - layout().chrome, 1);
  // The whole text fits only when it has no more lines than rows; only then
  // are its wrapped rows counted (a long text is never measured whole).
  bool fits = lines.size() <= static_cast<std::size_t>(room);
  for (std::size_t i = 0, rows = 0; fits && i < lines.size(); ++i) {
    rows += static_cast<std::size_t>(rowsOf(lines[i]));
    fits = rows <= static_cast<std::size_t>(room);
  }
  return fits ? room : std::max(room - 1, 1);  // the mark line takes a row
}

std::size_t ViewerModel::fitFrom(std::size_t first) const {
  const int room = textRows();
  int used = 0;
  std::size_t i = first;
  while (i < lines.size()) {
    used += rowsOf(lines[i]);
    if (used > room) {
      break;
    }
    ++i;
  }
  // A line taller than the screen is shown cut rather than not at all.
  return i == first && first < lines.size() ? 1 : i - first;
}

std::size_t ViewerModel::visibleCount() const {
  return fitFrom(std::min(top, maxTop()));
}

std::size_t ViewerModel::maxTop() const {
  if (lines.empty()) {
    return 0;
  }
  // Back from the end while the lines still fit.
  const int room = textRows();
  int used = 0;
  std::size_t first = lines.size();
  while (first > 0 && used + rowsOf(lines[first - 1]) <= room) {
    used += rowsOf(lines[first - 1]);
    --first;
  }
  return std::min(first, lines.size() - 1);
}

Cmd ViewerModel::update(const Msg& msg) {
  if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
    width = size->width;
    height = size->height;
    top = std::min(top, maxTop());
    return Cmd::none();
  }
  const auto* keyMsg = std::get_if<KeyMsg>(&msg);
  // A paste is text, not a key press.
  if (keyMsg == nullptr || keyMsg->paste) {
    return Cmd::none();
  }
  const std::string key = toLower(keyMsg->key);
  const std::size_t last = maxTop();
  if (key == "q" || key == "esc" || key == "ctrl+c") {
    done = true;
    return Cmd::quit();
  }
  if (key == "j" || key == "down") {
    top = std::min(top + 1, last);
  } else if (key == "k" || key == "up") {
    top = top > 0 ? top - 1 : 0;
  } else if (key == "pgdown") {
    // The first line not wholly shown comes to the top.
    top = std::min(top + visibleCount(), last);
  } else if (key == "pgup") {
    // The lines that fill the screen above the top line.
    const int room = textRows();
    int used = 0;
    std::size_t first = top;
    while (first > 0 && used + rowsOf(lines[first - 1]) <= room) {
      used += rowsOf(lines[first - 1]);
      --first;
    }
    top = first == top && top > 0 ? top - 1 : first;
  } else if (key == "home") {
    top = 0;
  } else if (key == "end") {
    top = last;
  }
  top = std::min(top, last);
  return Cmd::none();
}

std::string ViewerModel::renderLine(const std::string& line, int rows) const {
  std::vector<std::string> pieces = wrapCells(visibleText(line), contentWidth(), rows);
  const Style paint = line.starts_with("+")    ? theme.statusSuccess.bold(false)
                      : line.starts_with("-")  ? theme.statusWarn.bold(false)
                      : line.starts_with("@@") ? theme.muted
                                               : theme.body;
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out += paint.render(pieces[i]);
  }
  return out;
}

std::string ViewerModel::markLine(std::size_t first, std::size_t shown) const {
  const std::size_t below = lines.size() - first - shown;
  std::vector<std::string> parts;
  if (first > 0) {
    parts.push_back(moreLines("↑", first));
  }
  if (below > 0) {
    parts.push_back(moreLines("↓", below));
  }
  parts.push_back(fmt::format("lines {}–{} of {}", first + 1, first + shown, lines.size()));
  return join(parts, "  •  ");
}

std::string ViewerModel::view() const {
  const std::size_t first = std::min(top, maxTop());
  const std::size_t shown = fitFrom(first);
  const int textRowCount = textRows();
  std::string body;
  for (std::size_t i = first; i < first + shown; ++i) {
    if (i > first) {
      body += '\n';
    }
    body += renderLine(lines[i], textRowCount);
  }
  if (shown < lines.size()) {
    body += '\n';
    body += theme.muted.render(cutToCells(markLine(first, shown), contentWidth()));
  }
  const Layout& frame = layout();
  std::string screen =
      theme.renderFrame(width, title, frame.withSubtitle ? subtitle : "", body, frame.footer);
  // A terminal too short for even the smallest frame sees its top.
  int rows = 0;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] == '\n' && ++rows == screenHeight()) {
      screen.resize(i);
      break;
    }
  }
  return screen;
}

Result<void> runViewer(int in, int out, const Theme& theme, const std::string& title,
                       const std::string& subtitle, const std::vector<std::string>& lines) {
  ViewerModel model(theme, title, subtitle, lines);
  return runProgram(model, in, out);
}

}  // namespace tarnwick::tui
