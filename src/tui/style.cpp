#include "tui/style.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tarnwick::tui {

namespace {

// Bytes of the escape sequence at s[pos] (s[pos] is ESC): a CSI sequence up to
// its final byte, an OSC string up to BEL or ST, or ESC and one more byte.
std::size_t escapeLength(std::string_view s, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i >= s.size()) {
    return 1;
  }
  if (s[i] == '[') {
    for (++i; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x40 && c <= 0x7E) {
        return i + 1 - pos;
      }
    }
    return s.size() - pos;
  }
  if (s[i] == ']') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\a') {
        return i + 1 - pos;
      }
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') {
        return i + 2 - pos;
      }
    }
    return s.size() - pos;
  }
  return 2;
}

int lineCells(std::string_view line) {
  int width = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    const auto c = static_cast<unsigned char>(line[pos]);
    if (c == 0x1b) {
      pos += escapeLength(line, pos);
    } else if (c < 0x80) {
      width += (c >= 0x20 && c != 0x7F) ? 1 : 0;
      ++pos;
    } else {
      const auto d = decodeRune(line, pos);
      width += d.valid ? runeWidth(d.rune) : 1;
      pos += d.length;
    }
  }
  return width;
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
std::string applyAttributes(std::string_view line, const std::string& open) {
  if (open.empty() || line.empty()) {
    return std::string(line);
  }
  std::string out = open;
  out.reserve(line.size() + open.size() * 2 + kReset.size());
  for (std::size_t pos = 0; pos < line.size();) {
    if (line[pos] == '\x1b') {
      const std::size_t n = escapeLength(line, pos);
      const std::string_view seq = line.substr(pos, n);
      out += seq;
      if (isReset(seq)) {
        out += open;
      }
      pos += n;
    } else {
      out += line[pos++];
    }
  }
  out += kReset;
  return out;
}

// A run of spaces in a background colour.
std::string filler(int n, const std::string& bgOpen) {
  if (n <= 0) {
    return {};
  }
  if (bgOpen.empty()) {
    return spaces(n);
  }
  return bgOpen + spaces(n) + std::string(kReset);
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

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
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

std::string Style::render(std::string_view text) const {
  const ColorProfile profile = colorProfile();
  const int padL = std::max(padding_.left, 0);
  const int padR = std::max(padding_.right, 0);

  std::string wrapped;
  if (width_ > 0) {
    wrapped = wrapText(text, std::max(width_ - padL - padR, 1));
    text = wrapped;
  }
  const std::vector<std::string_view> lines = splitLines(text);

  std::string textParams;
  if (bold_ && profile != ColorProfile::None) {
    textParams = "1";
  }
  appendParam(textParams, foregroundParams(fg_, profile));
  const std::string bgParams = backgroundParams(bg_, profile);
  appendParam(textParams, bgParams);
  const std::string open = sgr(textParams);
  const std::string bgOpen = sgr(bgParams);

  std::vector<int> widths;
  widths.reserve(lines.size());
  int widest = 0;
  for (auto line : lines) {
    widths.push_back(lineCells(line));
    widest = std::max(widest, widths.back());
  }
  const int inner = std::max(widest + padL + padR, width_);

  // Steps 2 to 4: attributes, padding, filler.
  std::vector<std::string> block;
  block.reserve(lines.size() +
                static_cast<std::size_t>(std::max(padding_.top, 0) + std::max(padding_.bottom, 0)));
  const std::string blankPadded = filler(inner, bgOpen);
  for (int i = 0; i < padding_.top; ++i) {
    block.push_back(blankPadded);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = filler(padL, bgOpen);
    line += applyAttributes(lines[i], open);
    line += filler(inner - padL - widths[i], bgOpen);
    block.push_back(std::move(line));
  }
  for (int i = 0; i < padding_.bottom; ++i) {
    block.push_back(blankPadded);
  }

  // Step 5: the border, in its own colour.
  int blockWidth = inner;
  if (borderKind_ != BorderKind::None) {
    const BorderChars chars = borderChars(borderKind_);
    const std::string colorOpen = sgr(foregroundParams(borderColor_, profile));
    auto paint = [&](std::string s) { return colorOpen.empty() ? s : colorOpen + s + std::string(kReset); };
    const Sides& sides = borderSides_;
    if (sides.left || sides.right) {
      const std::string left = sides.left ? paint(std::string(chars.vertical)) : std::string();
      const std::string right = sides.right ? paint(std::string(chars.vertical)) : std::string();
      for (auto& line : block) {
        line = left + line + right;
      }
    }
    auto edge = [&](std::string_view leftCorner, std::string_view rightCorner) {
      std::string s;
      if (sides.left) {
        s += leftCorner;
      }
      s += repeat(chars.horizontal, inner);
      if (sides.right) {
        s += rightCorner;
      }
      return paint(std::move(s));
    };
    if (sides.top) {
      block.insert(block.begin(), edge(chars.topLeft, chars.topRight));
    }
    if (sides.bottom) {
      block.push_back(edge(chars.bottomLeft, chars.bottomRight));
    }
    blockWidth += (sides.left ? 1 : 0) + (sides.right ? 1 : 0);
  }

  // Step 6: margins, plain spaces.
  const int marginL = std::max(margin_.left, 0);
  const int marginR = std::max(margin_.right, 0);
  if (marginL > 0 || marginR > 0) {
    const std::string left = spaces(marginL);
    const std::string right = spaces(marginR);
    for (auto& line : block) {
      line = left + line + right;
    }
  }
  const std::string blankMargin = spaces(marginL + blockWidth + marginR);
  std::string out;
  for (int i = 0; i < margin_.top; ++i) {
    out += blankMargin;
    out += '\n';
  }
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out += block[i];
  }
  for (int i = 0; i < margin_.bottom; ++i) {
    out += '\n';
    out += blankMargin;
  }
  return out;
}

int cellWidth(std::string_view text) {
  int widest = 0;
  for (auto line : splitLines(text)) {
    widest = std::max(widest, lineCells(line));
  }
  return widest;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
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
  for (auto line : splitLines(text)) {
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
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (auto line : splitLines(text)) {
    if (!first) {
      out += '\n';
    }
    first = false;
    out += visibleText(line);
  }
  return out;
}

std::string joinHorizontal(VAlign align, const std::vector<std::string>& blocks) {
  std::vector<std::vector<std::string_view>> lines;
  std::vector<int> widths;
  std::size_t height = 0;
  lines.reserve(blocks.size());
  for (const auto& b : blocks) {
    lines.push_back(splitLines(b));
    widths.push_back(cellWidth(b));
    height = std::max(height, lines.back().size());
  }
  std::vector<std::string> rows(height);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::size_t extra = height - lines[b].size();
    std::size_t top = 0;
    if (align == VAlign::Middle) {
      top = extra / 2;
    } else if (align == VAlign::Bottom) {
      top = extra;
    }
    for (std::size_t r = 0; r < height; ++r) {
      if (r < top || r >= top + lines[b].size()) {
        rows[r] += spaces(widths[b]);
        continue;
      }
      const std::string_view line = lines[b][r - top];
      rows[r] += line;
      rows[r] += spaces(widths[b] - lineCells(line));
    }
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) {
      out += '\n';
    }
    out += rows[r];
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
    for (auto line : splitLines(b)) {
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
  const int blockWidth = cellWidth(block);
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
  out.reserve(block.size() + static_cast<std::size_t>(width));
  bool first = true;
  for (auto line : splitLines(block)) {
    if (!first) {
      out += '\n';
    }
    first = false;
    out += leftSpaces;
    out += line;
    out += spaces(width - left - lineCells(line));
  }
  return out;
}

}  // namespace tarnwick::tui
