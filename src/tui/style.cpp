#include "tui/style.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "base/text.hpp"
#include "tui/escapes.hpp"

namespace tarnwick::tui {

namespace {

// How many of the eight bytes at p, from the first, are printable ASCII.
int printableAsciiRun(const char* p) {
  const std::uint64_t word = loadWord(p);
  // A byte is not printable ASCII when it is below 0x20, is 0x7F or has its
  // high bit set; the high bit of each such byte is set here. No byte
  // carries into the next: each sum stays below 0x100.
  const std::uint64_t low = word & ~kEveryByteHigh;
  const std::uint64_t control = ~(low + kEveryByteOne * (0x80 - 0x20)) & kEveryByteHigh;
  const std::uint64_t del = ~((low ^ (kEveryByteOne * 0x7F)) + (kEveryByteOne * 0x7F)) & kEveryByteHigh;
  const std::uint64_t stop = (word | control | del) & kEveryByteHigh;
  return stop == 0 ? 8 : std::countr_zero(stop) / 8;
}

int lineCells(std::string_view line) {
  return fitCells(line, 0).cells;
}

std::string spaces(int n) {
  return std::string(static_cast<std::size_t>(std::max(n, 0)), ' ');
}

std::string sgr(const std::string& params) {
  return params.empty() ? std::string() : "\x1b[" + params + "m";
}

void appendParam(std::string& params, const std::string& p) {
  if (p.empty()) {
    return;
  }
  if (!params.empty()) {
    params += ';';
  }
  params += p;
}

// Whether the escape sequence is an SGR reset ("\x1b[m" or "\x1b[0m").
bool isReset(std::string_view seq) {
  return seq == "\x1b[0m" || seq == "\x1b[m";
}
bool isSGR(std::string_view seq) {
  return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm';
}

// Applies `open` to a line that may already hold styled parts: after each
// inner reset the outer attributes are opened again, so an inner style does
// not end the outer background half way along the line.
void appendAttributed(std::string& out, std::string_view line, const std::string& open) {
  if (open.empty() || line.empty()) {
    out += line;
    return;
  }
  out += open;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t esc = line.find('\x1b', pos);
    if (esc == std::string_view::npos) {
      out += line.substr(pos);
      break;
    }
    out += line.substr(pos, esc - pos);
    const std::size_t n = escapeLength(line, esc);
    const std::string_view seq = line.substr(esc, n);
    out += seq;
    if (isReset(seq)) {
      out += open;
    }
    pos = esc + n;
  }
  out += kReset;
}

void appendSpaces(std::string& out, int n) {
  out.append(static_cast<std::size_t>(std::max(n, 0)), ' ');
}

// A run of spaces in a background colour.
void appendFiller(std::string& out, int n, std::string_view bgOpen) {
  if (n <= 0) {
    return;
  }
  out += bgOpen;
  appendSpaces(out, n);
  if (!bgOpen.empty()) {
    out += kReset;
  }
}

// The escape sequences of a style's colours and bold.
struct Sequences {
  std::string text;        // the text's attributes
  std::string background;  // the background alone, for padding and filler
  std::string border;      // the border's colour
};

// What a style's sequences are made from.
struct Attributes {
  ColorProfile profile;
  RGB foreground;
  RGB background;
  RGB border;
  bool bold;
};

Sequences makeSequences(const Attributes& look) {
  std::string textParams;
  if (look.bold && look.profile != ColorProfile::None) {
    textParams = "1";
  }
  appendParam(textParams, foregroundParams(look.foreground, look.profile));
  const std::string bgParams = backgroundParams(look.background, look.profile);
  appendParam(textParams, bgParams);
  return {sgr(textParams), sgr(bgParams), sgr(foregroundParams(look.border, look.profile))};
}

struct BorderChars {
  std::string_view horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
};

BorderChars borderChars(BorderKind kind) {
  switch (kind) {
    case BorderKind::Rounded:
      return {"─", "│", "╭", "╮", "╰", "╯"};
    case BorderKind::Normal:
      return {"─", "│", "┌", "┐", "└", "┘"};
    case BorderKind::Thick:
      return {"━", "┃", "┏", "┓", "┗", "┛"};
    case BorderKind::None:
      break;
  }
  return {};
}

}  // namespace

Style Style::foreground(std::string_view hex) const {
  Style s = *this;
  s.fg_ = parseHex(hex);
  return s;
}

Style Style::background(std::string_view hex) const {
  Style s = *this;
  s.bg_ = parseHex(hex);
  return s;
}

Style Style::bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}

Style Style::padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.padding_ = {top, right, bottom, left};
  return s;
}

Style Style::margin(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.margin_ = {top, right, bottom, left};
  return s;
}

Style Style::border(BorderKind kind, Sides sides, std::string_view hex) const {
  Style s = *this;
  s.borderKind_ = kind;
  s.borderSides_ = sides;
  s.borderColor_ = parseHex(hex);
  return s;
}

Style Style::width(int cells) const {
  Style s = *this;
  s.width_ = cells;
  return s;
}

// What render() draws around the lines of a block `inner` cells wide (text
// plus padding): the lines above and below the text, and the pieces on either
// side of each text line. Every line it appends is ended by "\n".
class Style::Box {
 public:
  Box(const Style& style, int innerCells);

  // Margin, border and padding above the text.
  void appendTop(std::string& out) const {
    appendBlank(out, style_.margin_.top, &Box::appendBlankMargin);
    if (sides_.top) {
      appendEdge(out, chars_.topLeft, chars_.topRight);
    }
    appendBlank(out, style_.padding_.top, &Box::appendBlankPadded);
  }

  // One text line of `cells` cells with its attributes, padding, filler,
  // border and margins.
  void appendLine(std::string& out, std::string_view line, int cells) const {
    appendBefore(out);
    appendFiller(out, padL_, seq_.background);
    appendAttributed(out, line, seq_.text);
    appendFiller(out, inner_ - padL_ - cells, seq_.background);
    appendAfter(out);
    out += '\n';
  }

  // Padding, border and margin below the text.
  void appendBottom(std::string& out) const {
    appendBlank(out, style_.padding_.bottom, &Box::appendBlankPadded);
    if (sides_.bottom) {
      appendEdge(out, chars_.bottomLeft, chars_.bottomRight);
    }
    appendBlank(out, style_.margin_.bottom, &Box::appendBlankMargin);
  }

  // Bytes a line takes beyond its text, about: margins, borders, and padding
  // and filler up to the block's width.
  [[nodiscard]] std::size_t lineOverhead() const {
    const std::size_t border = seq_.border.size() + kReset.size() + 3;
    const std::size_t sequences = seq_.text.size() + 2 * seq_.background.size() + 3 * kReset.size();
    return static_cast<std::size_t>(marginL_ + marginR_ + std::max(inner_, 0)) + 2 * border + sequences + 1;
  }
  // Bytes of the lines above and below the text, about: a block is reserved
  // close to its size, as a larger reserve spreads the heap over more pages.
  [[nodiscard]] std::size_t topAndBottomBytes() const {
    const int blank = std::max(style_.margin_.top, 0) + std::max(style_.margin_.bottom, 0) +
                      std::max(style_.padding_.top, 0) + std::max(style_.padding_.bottom, 0);
    const int edges = (sides_.top ? 1 : 0) + (sides_.bottom ? 1 : 0);
    const auto inner = static_cast<std::size_t>(std::max(inner_, 0));
    return static_cast<std::size_t>(blank) * lineOverhead() +
           static_cast<std::size_t>(edges) * (lineOverhead() + inner * (chars_.horizontal.size() - 1));
  }

 private:
  void appendPainted(std::string& out, std::string_view piece) const {
    out += seq_.border;
    out += piece;
    if (!seq_.border.empty()) {
      out += kReset;
    }
  }
  // Margin and border left of a line, and right of it.
  void appendBefore(std::string& out) const {
    appendSpaces(out, marginL_);
    if (sides_.left) {
      appendPainted(out, chars_.vertical);
    }
  }
  void appendAfter(std::string& out) const {
    if (sides_.right) {
      appendPainted(out, chars_.vertical);
    }
    appendSpaces(out, marginR_);
  }
  void appendEdge(std::string& out, std::string_view leftCorner, std::string_view rightCorner) const {
    appendSpaces(out, marginL_);
    out += seq_.border;
    if (sides_.left) {
      out += leftCorner;
    }
    for (int i = 0; i < inner_; ++i) {
      out += chars_.horizontal;
    }
    if (sides_.right) {
      out += rightCorner;
    }
    if (!seq_.border.empty()) {
      out += kReset;
    }
    appendSpaces(out, marginR_);
    out += '\n';
  }
  void appendBlankMargin(std::string& out) const {
    appendSpaces(out, marginL_ + inner_ + (sides_.left ? 1 : 0) + (sides_.right ? 1 : 0) + marginR_);
  }
  void appendBlankPadded(std::string& out) const {
    appendBefore(out);
    appendFiller(out, inner_, seq_.background);
    appendAfter(out);
  }
  // `count` blank lines.
  void appendBlank(std::string& out, int count, void (Box::*line)(std::string&) const) const {
    for (int i = 0; i < count; ++i) {
      (this->*line)(out);
      out += '\n';
    }
  }

  const Style& style_;
  int inner_;
  int padL_;
  int marginL_;
  int marginR_;
  Sides sides_;  // the border's sides, none without a border
  BorderChars chars_;
  Sequences seq_;
};

Style::Box::Box(const Style& style, int innerCells)
    : style_(style),
      inner_(innerCells),
      padL_(std::max(style.padding_.left, 0)),
      marginL_(std::max(style.margin_.left, 0)),
      marginR_(std::max(style.margin_.right, 0)),
      sides_(style.borderKind_ != BorderKind::None ? style.borderSides_ : Sides{}),
      chars_(borderChars(style.borderKind_)),
      seq_(makeSequences({style.profile_, style.fg_, style.bg_, style.borderColor_, style.bold_})) {}

int Style::wrapLines(std::string_view text, std::string& wrapped, std::vector<std::string_view>& lines,
                     std::vector<int>& widths) const {
  const int pads = std::max(padding_.left, 0) + std::max(padding_.right, 0);
  // Each line is measured once; lines that fit are not copied.
  lines = blockLines(text);
  widths.clear();
  widths.reserve(lines.size());
  for (auto line : lines) {
    widths.push_back(lineCells(line));
  }
  if (width_ > 0) {
    const int limit = std::max(width_ - pads, 1);
    if (std::any_of(widths.begin(), widths.end(), [&](int w) { return w > limit; })) {
      wrapped = wrapText(text, limit);
      lines = blockLines(wrapped);
      widths.clear();
      for (auto line : lines) {
        widths.push_back(lineCells(line));
      }
    }
  }
  return std::max(*std::max_element(widths.begin(), widths.end()) + pads, width_);
}

std::string Style::render(std::string_view text) const {
  // Step 1: wrap; the widest line sets the block's width.
  std::string wrapped;
  std::vector<std::string_view> lines;
  std::vector<int> widths;
  const int inner = wrapLines(text, wrapped, lines, widths);
  const Box box(*this, inner);

  // Steps 2 to 6, line by line.
  std::string out;
  out.reserve(text.size() + lines.size() * box.lineOverhead() + box.topAndBottomBytes());
  box.appendTop(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    box.appendLine(out, lines[i], widths[i]);
  }
  box.appendBottom(out);
  out.pop_back();  // the last line's "\n"
  return out;
}

std::string Style::renderTop() const {
  const Box box(*this, width_);
  std::string out;
  out.reserve(box.topAndBottomBytes());
  box.appendTop(out);
  return out;
}

std::optional<std::string> Style::renderLines(std::string_view text) const {
  std::string wrapped;
  std::vector<std::string_view> lines;
  std::vector<int> widths;
  if (wrapLines(text, wrapped, lines, widths) != width_) {
    return std::nullopt;
  }
  const Box box(*this, width_);
  std::string out;
  out.reserve(text.size() + lines.size() * box.lineOverhead());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    box.appendLine(out, lines[i], widths[i]);
  }
  return out;
}

std::string Style::renderBottom() const {
  const Box box(*this, width_);
  std::string out;
  out.reserve(box.topAndBottomBytes());
  box.appendBottom(out);
  return out;
}

CellPrefix fitCells(std::string_view line, int width) {
  const int limit = width > 0 ? width : std::numeric_limits<int>::max();
  int cells = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    // Runs of printable ASCII, most of any line, are counted eight bytes at a time.
    while (line.size() - pos >= 8) {
      const int run = std::min(printableAsciiRun(line.data() + pos), limit - cells);
      cells += run;
      pos += static_cast<std::size_t>(run);
      if (run < 8) {
        break;
      }
    }
    if (pos == line.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(line[pos]);
    if (c == 0x1b) {
      pos += escapeLength(line, pos);
      continue;
    }
    std::size_t length = 1;
    int w = 1;
    if (c < 0x80) {
      w = (c >= 0x20 && c != 0x7F) ? 1 : 0;
    } else if (const std::size_t box = boxDrawingLength(line, pos); box != 0) {
      length = box;
    } else {
      const auto d = decodeRune(line, pos);
      w = d.valid ? runeWidth(d.rune) : 1;
      length = d.length;
    }
    if (cells + w > limit) {
      break;
    }
    cells += w;
    pos += length;
  }
  return {pos, cells};
}

int cellWidth(std::string_view text) {
  int widest = 0;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    widest = std::max(widest, lineCells(text.substr(start, nl - start)));
    if (nl == std::string_view::npos) {
      return widest;
    }
    start = nl + 1;
  }
}

std::vector<std::string_view> blockLines(std::string_view text) {
  // Sized first: a vector grown line by line leaves a trail of smaller ones
  // behind, and every block drawn is split.
  std::vector<std::string_view> lines;
  lines.reserve(countLineFeeds(text) + 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

namespace {

// Greedy word wrapping of one line that is too wide.
class LineWrapper {
 public:
  LineWrapper(int limit, std::string& out) : limit_(limit), out_(out) {}

  void wrap(std::string_view line) {
    std::size_t pos = 0;
    // Leading spaces are indentation: kept on the first line.
    while (pos < line.size() && line[pos] == ' ' && width_ < limit_) {
      out_ += ' ';
      ++width_;
      ++pos;
    }
    while (pos < line.size() && line[pos] == ' ') {
      ++pos;
    }
    std::string_view pendingSpaces;
    while (pos < line.size()) {
      if (line[pos] == ' ') {
        const std::size_t end = line.find_first_not_of(' ', pos);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        pendingSpaces = line.substr(pos, stop - pos);
        pos = stop;
        continue;
      }
      const std::size_t end = line.find(' ', pos);
      const std::size_t stop = end == std::string_view::npos ? line.size() : end;
      placeWord(line.substr(pos, stop - pos), pendingSpaces);
      pendingSpaces = {};
      pos = stop;
    }
    if (!pendingSpaces.empty() && width_ + static_cast<int>(pendingSpaces.size()) <= limit_) {
      out_ += pendingSpaces;
    }
  }

 private:
  void placeWord(std::string_view word, std::string_view spacesBefore) {
    const int wordWidth = lineCells(word);
    const int spaceWidth = static_cast<int>(spacesBefore.size());
    if (width_ + spaceWidth + wordWidth <= limit_) {
      out_ += spacesBefore;
      width_ += spaceWidth;
      emit(word);
      width_ += wordWidth;
      return;
    }
    if (width_ > 0) {
      breakLine();
    }
    if (wordWidth <= limit_) {
      emit(word);
      width_ += wordWidth;
      return;
    }
    // Too long for any line: break it between runes.
    for (std::size_t pos = 0; pos < word.size();) {
      if (word[pos] == '\x1b') {
        const std::size_t n = escapeLength(word, pos);
        emit(word.substr(pos, n));
        pos += n;
        continue;
      }
      const auto d = decodeRune(word, pos);
      const int w = d.valid ? runeWidth(d.rune) : 1;
      if (w > 0 && width_ + w > limit_ && width_ > 0) {
        breakLine();
      }
      out_ += word.substr(pos, d.length);
      width_ += w;
      pos += d.length;
    }
  }

  // Appends text, following the colour sequences in it.
  void emit(std::string_view text) {
    for (std::size_t pos = text.find('\x1b'); pos != std::string_view::npos; pos = text.find('\x1b', pos)) {
      const std::size_t n = escapeLength(text, pos);
      const std::string_view seq = text.substr(pos, n);
      if (isReset(seq)) {
        active_.clear();
      } else if (isSGR(seq)) {
        active_ += seq;
      }
      pos += n;
    }
    out_ += text;
  }

  void breakLine() {
    if (!active_.empty()) {
      out_ += kReset;
    }
    out_ += '\n';
    out_ += active_;
    width_ = 0;
  }

  int limit_;
  std::string& out_;
  int width_ = 0;
  std::string active_;
};

}  // namespace

std::string wrapText(std::string_view text, int limit) {
  limit = std::max(limit, 1);
  std::string out;
  out.reserve(text.size() + 16);
  bool first = true;
  for (auto line : blockLines(text)) {
    if (!first) {
      out += '\n';
    }
    first = false;
    if (lineCells(line) <= limit) {
      out += line;
      continue;
    }
    LineWrapper(limit, out).wrap(line);
  }
  return out;
}

std::string visibleLines(std::string_view text) {
  // Most texts are plain ASCII, which is shown as it is.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\n'; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (auto line : blockLines(text)) {
    if (!first) {
      out += '\n';
    }
    first = false;
    out += visibleText(line);
  }
  return out;
}

std::string joinHorizontal(VAlign align, const std::vector<std::string>& blocks) {
  // Each block's lines are taken from the front of what is left of it, row by row.
  struct Part {
    std::string_view rest;
    std::size_t lines;
    int width;
    std::size_t top = 0;
  };
  std::vector<Part> parts;
  parts.reserve(blocks.size());
  std::size_t height = 0;
  std::size_t bytes = 0;
  std::size_t cells = 0;
  for (const auto& b : blocks) {
    const std::size_t lines = countLineFeeds(b) + 1;
    parts.push_back({b, lines, cellWidth(b)});
    height = std::max(height, lines);
    bytes += b.size();
    cells += static_cast<std::size_t>(parts.back().width);
  }
  for (Part& part : parts) {
    const std::size_t extra = height - part.lines;
    if (align == VAlign::Middle) {
      part.top = extra / 2;
    } else if (align == VAlign::Bottom) {
      part.top = extra;
    }
  }
  std::string out;
  out.reserve(bytes + height * (cells + 1));
  for (std::size_t r = 0; r < height; ++r) {
    if (r > 0) {
      out += '\n';
    }
    for (Part& part : parts) {
      if (r < part.top || r >= part.top + part.lines) {
        appendSpaces(out, part.width);
        continue;
      }
      const std::size_t nl = part.rest.find('\n');
      const std::string_view line = part.rest.substr(0, nl);
      part.rest = nl == std::string_view::npos ? std::string_view() : part.rest.substr(nl + 1);
      out += line;
      appendSpaces(out, part.width - lineCells(line));
    }
  }
  return out;
}

namespace {

std::string alignLine(std::string_view line, int lineWidth, int width, HAlign align) {
  const int gap = std::max(width - lineWidth, 0);
  switch (align) {
    case HAlign::Left:
      return std::string(line) + spaces(gap);
    case HAlign::Right:
      return spaces(gap) + std::string(line);
    case HAlign::Center:
      break;
  }
  return spaces(gap / 2) + std::string(line) + spaces(gap - gap / 2);
}

}  // namespace

std::string joinVertical(HAlign align, const std::vector<std::string>& blocks) {
  const int widest = blocks.empty() ? 0 : cellWidth(join(blocks, "\n"));
  std::string out;
  bool first = true;
  for (const auto& b : blocks) {
    for (auto line : blockLines(b)) {
      if (!first) {
        out += '\n';
      }
      first = false;
      out += alignLine(line, lineCells(line), widest, align);
    }
  }
  return out;
}

std::string placeHorizontal(int width, HAlign align, std::string_view block) {
  const std::vector<std::string_view> lines = blockLines(block);
  std::vector<int> widths;
  widths.reserve(lines.size());
  for (auto line : lines) {
    widths.push_back(lineCells(line));
  }
  const int blockWidth = *std::max_element(widths.begin(), widths.end());
  if (blockWidth >= width) {
    return std::string(block);
  }
  const int gap = width - blockWidth;
  int left = 0;
  if (align == HAlign::Center) {
    left = gap / 2;
  } else if (align == HAlign::Right) {
    left = gap;
  }
  const std::string leftSpaces = spaces(left);
  std::string out;
  out.reserve(block.size() + lines.size() * static_cast<std::size_t>(gap + 1));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out += leftSpaces;
    out += lines[i];
    out.append(static_cast<std::size_t>(std::max(width - left - widths[i], 0)), ' ');
  }
  return out;
}

}  // namespace tarnwick::tui
