#include "tui/renderer.hpp"

#include <algorithm>

#include "tui/escapes.hpp"
#include "tui/style.hpp"

namespace tarnwick::tui {
namespace {

constexpr std::string_view kEraseLine = "\x1b[K";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

void moveTo(std::string& out, int row) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ";1H";
}

void writeLine(std::string& out, int row, std::string_view line, int width) {
  const CellPrefix fitted = fitCells(line, width);
  moveTo(out, row);
  out += line.substr(0, fitted.bytes);
  out += kReset;
  // A line that fills the row leaves xterm's cursor on the last column with a
  // wrap pending, where an erase would wipe that last cell.
  if (width <= 0 || fitted.cells < width) {
    out += kEraseLine;
  }
}

}  // namespace

std::vector<std::string_view> splitLines(std::string_view view) {
  std::vector<std::string_view> lines;
  while (!view.empty()) {
    const std::size_t nl = view.find('\n');
    std::string_view line = view.substr(0, nl);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (nl == std::string_view::npos) {
      break;
    }
    view.remove_prefix(nl + 1);
  }
  return lines;
}

std::string renderDiff(const std::vector<std::string_view>& prev, const std::vector<std::string_view>& next,
                       ScreenSize size, bool repaint) {
  const auto visible = [&](const std::vector<std::string_view>& lines) {
    const auto n = static_cast<int>(lines.size());
    return size.height > 0 ? std::min(n, size.height) : n;
  };
  const int prevRows = repaint ? 0 : visible(prev);
  const int nextRows = visible(next);

  // Sized once for every line: a frame is several kilobytes, and growing the
  // buffer step by step would leave a trail of copies behind.
  std::size_t bytes = kHideCursor.size() + kReset.size() + kClearScreen.size();
  constexpr std::size_t kPerLine = 32;  // cursor move, reset and erase
  for (int row = 0; row < std::max(nextRows, prevRows); ++row) {
    bytes += (row < nextRows ? next[static_cast<std::size_t>(row)].size() : 0) + kPerLine;
  }
  std::string out;
  out.reserve(bytes);
  out += kHideCursor;
  if (repaint) {
    out += kReset;
    out += kClearScreen;
  }
  for (int row = 0; row < nextRows; ++row) {
    const std::string_view line = next[static_cast<std::size_t>(row)];
    if (row < prevRows && prev[static_cast<std::size_t>(row)] == line) {
      continue;
    }
    if (row >= prevRows && line.empty()) {
      continue;  // rows below the previous frame are blank already
    }
    writeLine(out, row, line, size.width);
  }
  for (int row = nextRows; row < prevRows; ++row) {
    moveTo(out, row);
    out += kReset;
    out += kEraseLine;
  }
  if (out.size() == kHideCursor.size()) {
    return {};
  }
  return out;
}

void Renderer::resize(ScreenSize size) {
  size_ = size;
  repaint_ = true;
}

std::string Renderer::frame(std::string view) {
  if (mode_ == Mode::Plain) {
    if (screen_ != nullptr && view == *screen_) {
      return {};
    }
    std::string out = view;
    out += '\n';
    screen_ = std::make_unique<const std::string>(std::move(view));
    return out;
  }
  // The view is kept as the screen, on the heap where it does not move, so
  // its lines are split once and point into it for the next diff.
  auto screen = std::make_unique<const std::string>(std::move(view));
  std::vector<std::string_view> lines = splitLines(*screen);
  std::string out = renderDiff(lines_, lines, size_, repaint_);
  screen_ = std::move(screen);
  lines_ = std::move(lines);
  repaint_ = false;
  return out;
}

}  // namespace tarnwick::tui
