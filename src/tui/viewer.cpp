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
    layout_->chrome = static_cast<int>(std::count(frame.begin(), frame.end(), '\n'));
    if (screenHeight() - layout_->chrome >= wanted) {
      break;
    }
  }
  return *layout_;
}

std::size_t ViewerModel::visibleCount() const {
  // At least one line of text, even on a screen too short for the frame.
  const auto room = static_cast<std::size_t>(std::max(screenHeight() - layout().chrome, 1));
  if (lines.size() <= room) {
    return lines.size();
  }
  // The mark line takes one line of the room.
  return std::max<std::size_t>(room - 1, 1);
}

std::size_t ViewerModel::maxTop() const {
  return lines.size() - visibleCount();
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
  const std::size_t page = visibleCount();
  if (key == "q" || key == "esc" || key == "ctrl+c") {
    done = true;
    return Cmd::quit();
  }
  if (key == "j" || key == "down") {
    top = std::min(top + 1, last);
  } else if (key == "k" || key == "up") {
    top = top > 0 ? top - 1 : 0;
  } else if (key == "pgdown") {
    top = std::min(top + page, last);
  } else if (key == "pgup") {
    top = top > page ? top - page : 0;
  } else if (key == "home") {
    top = 0;
  } else if (key == "end") {
    top = last;
  }
  top = std::min(top, last);
  return Cmd::none();
}

std::string ViewerModel::renderLine(const std::string& line, int contentWidth) const {
  const std::string text = cutToCells(visibleText(line), contentWidth);
  if (line.starts_with("+")) {
    return theme.statusSuccess.bold(false).render(text);
  }
  if (line.starts_with("-")) {
    return theme.statusWarn.bold(false).render(text);
  }
  if (line.starts_with("@@")) {
    return theme.muted.render(text);
  }
  return theme.body.render(text);
}

std::string ViewerModel::markLine(std::size_t shown) const {
  const std::size_t first = std::min(top, maxTop());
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
  const int contentWidth = innerWidth(clampFrameWidth(width));
  const std::size_t shown = visibleCount();
  const std::size_t first = std::min(top, maxTop());
  std::string body;
  for (std::size_t i = first; i < first + shown; ++i) {
    if (i > first) {
      body += '\n';
    }
    body += renderLine(lines[i], contentWidth);
  }
  if (shown < lines.size()) {
    body += '\n';
    body += theme.muted.render(cutToCells(markLine(shown), contentWidth));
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
