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

bool isBlankRune(char32_t rune) {
  return rune == U' ' || rune == U'\t';
}

}  // namespace

std::vector<std::string> wrapAtWords(const std::string& text, int cells, int limit) {
  std::vector<std::string> pieces;
  cells = std::max(cells, 1);
  std::size_t start = 0;
  int used = 0;
  // Just after the last blank of the current piece, where it may break, and
  // the cells used up to there.
  std::size_t breakAt = std::string::npos;
  int usedAtBreak = 0;
  const auto cut = [&](std::size_t at) {
    pieces.push_back(text.substr(start, at - start));
    start = at;
    breakAt = std::string::npos;
    return limit > 0 && static_cast<int>(pieces.size()) == limit;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune r = decodeRune(text, pos);
    const int w = runeWidth(r.rune);
    if (used + w > cells && pos > start && isBlankRune(r.rune)) {
      // The blank the line breaks at would only overflow: it is dropped.
      if (cut(pos)) {
        return pieces;
      }
      start = pos + r.length;
      pos = start;
      used = 0;
      continue;
    }
    while (used + w > cells && pos > start) {
      const bool atWord = breakAt != std::string::npos && breakAt > start;
      const std::size_t at = atWord ? breakAt : pos;
      used = atWord ? used - usedAtBreak : 0;
      if (cut(at)) {
        return pieces;
      }
    }
    used += w;
    pos += r.length;
    if (isBlankRune(r.rune)) {
      breakAt = pos;
      usedAtBreak = used;
    }
  }
  if (start < text.size() || pieces.empty()) {
    pieces.push_back(text.substr(start));
  }
  return pieces;
}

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

int ViewerModel::contentWidth() const {
  return std::max(width > 0 ? width : kViewerDefaultWidth, 1);
}

int ViewerModel::rowsOf(const std::string& line) const {
  const std::string text = visibleText(line);
  const int cells = contentWidth();
  if (displayWidth(text) <= cells) {
    return 1;
  }
  return static_cast<int>(wrapAtWords(text, cells).size());
}

int ViewerModel::textRows() const {
  // The title row and the key row; at least one row of text, even on a
  // screen too short for them.
  return std::max(screenHeight() - 2, 1);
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

void ViewerModel::findFrom(std::size_t from, bool forward) {
  notFound = false;
  if (search.empty() || lines.empty()) {
    return;
  }
  const std::string needle = toLower(search);
  const std::size_t count = lines.size();
  // Round the text once, from the line after (or before) `from`.
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t i = forward ? (from + step) % count : (from + count - step) % count;
    if (toLower(lines[i]).find(needle) != std::string::npos) {
      found = i;
      top = std::min(i, maxTop());
      return;
    }
  }
  found.reset();
  notFound = true;
}

Cmd ViewerModel::updateSearchKey(const KeyMsg& msg) {
  if (msg.paste) {
    search += msg.key;
    return Cmd::none();
  }
  const std::string& key = msg.key;
  if (key == "ctrl+c") {
    done = true;
    return Cmd::quit();
  }
  if (key == "esc") {
    searching = false;
    return Cmd::none();
  }
  if (key == "enter") {
    searching = false;
    findFrom(top, true);
    return Cmd::none();
  }
  if (key == "backspace") {
    while (!search.empty()) {
      const auto last = static_cast<unsigned char>(search.back());
      search.pop_back();
      if ((last & 0xC0) != 0x80) {
        break;
      }
    }
    return Cmd::none();
  }
  const auto first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
  if ((key.size() == 1 && first >= 0x20 && first != 0x7f) || first >= 0x80) {
    search += key;
  }
  return Cmd::none();
}

Cmd ViewerModel::update(const Msg& msg) {
  if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
    width = size->width;
    height = size->height;
    top = std::min(top, maxTop());
    return Cmd::none();
  }
  const auto* keyMsg = std::get_if<KeyMsg>(&msg);
  if (keyMsg == nullptr) {
    return Cmd::none();
  }
  if (searching) {
    return updateSearchKey(*keyMsg);
  }
  // A paste is text, not a key press.
  if (keyMsg->paste) {
    return Cmd::none();
  }
  // n and N differ only in case, so they are told apart before it is folded.
  if (keyMsg->key == "n" || keyMsg->key == "N") {
    const bool forward = keyMsg->key == "n";
    if (!lines.empty()) {
      findFrom(found ? (forward ? *found + 1 : *found + lines.size() - 1) : top, forward);
    }
    return Cmd::none();
  }
  const std::string key = toLower(keyMsg->key);
  const std::size_t last = maxTop();
  if (key == "q" || key == "esc" || key == "ctrl+c") {
    done = true;
    return Cmd::quit();
  }
  if (key == "/") {
    searching = true;
    search.clear();
    notFound = false;
    return Cmd::none();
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

std::string ViewerModel::renderLine(std::size_t index, int rows) const {
  const std::string& line = lines[index];
  std::vector<std::string> pieces = wrapAtWords(visibleText(line), contentWidth(), rows);
  // The line a search found stands out as the cursor row of a menu does.
  const Style paint = found && *found == index ? theme.rowTitleOn.background("#2B363D")
                      : line.starts_with("+")  ? theme.statusSuccess.bold(false)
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

std::string ViewerModel::titleRow() const {
  const int cells = contentWidth();
  const std::string head = cutToCells(visibleText(title), cells);
  const int left = cells - displayWidth(head) - 2;
  std::string row = theme.title.render(head);
  if (!subtitle.empty() && left > 3) {
    row += "  " + theme.subtitle.render(cutToCells(visibleText(subtitle), left));
  }
  return row;
}

std::string ViewerModel::keyRow(std::size_t first, std::size_t shown) const {
  const int cells = contentWidth();
  if (searching) {
    const std::string prompt = "Search: " + visibleText(search) + "█  ";
    return theme.inputLabel.render(cutToCells(prompt, cells)) +
           theme.muted.render(cutToCells(kViewerSearchFooter, std::max(cells - displayWidth(prompt), 0)));
  }
  std::vector<std::string> parts;
  if (notFound) {
    parts.push_back(fmt::format("no line holds {}", quoted(search)));
  }
  if (shown < lines.size()) {
    const std::size_t below = lines.size() - first - shown;
    if (first > 0) {
      parts.push_back(moreLines("↑", first));
    }
    if (below > 0) {
      parts.push_back(moreLines("↓", below));
    }
    parts.push_back(fmt::format("lines {}–{} of {}", first + 1, first + shown, lines.size()));
  }
  // The scrolling keys give way first, then the line counts and the arrows,
  // then the end of a long search word: how to search and go back stay.
  std::string footer = kViewerFooter;
  const auto rowWidth = [&] {
    parts.push_back(footer);
    const int cellsUsed = displayWidth(join(parts, "  •  "));
    parts.pop_back();
    return cellsUsed;
  };
  if (rowWidth() > cells) {
    footer = kViewerShortFooter;
  }
  while (rowWidth() > cells && parts.size() > (notFound ? 1U : 0U)) {
    parts.pop_back();
  }
  if (notFound && rowWidth() > cells) {
    const int room = cells - displayWidth(footer) - displayWidth("  •  ");
    parts.front() = room > 1 ? cutToCells(parts.front(), room - 1) + "…" : "";
    if (parts.front().empty()) {
      parts.clear();
    }
  }
  parts.push_back(footer);
  return theme.muted.render(cutToCells(join(parts, "  •  "), cells));
}

std::string ViewerModel::view() const {
  const std::size_t first = std::min(top, maxTop());
  const std::size_t shown = fitFrom(first);
  const int textRowCount = textRows();
  std::string screen = titleRow();
  int used = 0;
  for (std::size_t i = first; i < first + shown; ++i) {
    const std::string line = renderLine(i, textRowCount - used);
    used += static_cast<int>(countLineFeeds(line)) + 1;
    screen += '\n';
    screen += line;
  }
  // The key row stays on the terminal's last row.
  for (; used < textRowCount; ++used) {
    screen += '\n';
  }
  screen += '\n';
  screen += keyRow(first, shown);
  // A terminal too short for even the title and key rows sees its top.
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
