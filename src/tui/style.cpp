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

  // Step 1: wrap. Each line is measured once; lines that fit are not copied.
  std::string wrapped;
  std::vector<std::string_view> lines = blockLines(text);
  std::vector<int> widths;
  widths.reserve(lines.size());
  for (auto line : lines) {
    widths.push_back(lineCells(line));
  }
  if (width_ > 0) {
    const int limit = std::max(width_ - padL - padR, 1);
    if (std::any_of(widths.begin(), widths.end(), [&](int w) { return w > limit; })) {
      wrapped = wrapText(text, limit);
      lines = blockLines(wrapped);
      widths.clear();
      for (auto line : lines) {
        widths.push_back(lineCells(line));
      }
    }
  }
  const int inner = std::max(*std::max_element(widths.begin(), widths.end()) + padL + padR, width_);

  std::string textParams;
  if (bold_ && profile != ColorProfile::None) {
    textParams = "1";
  }
  appendParam(textParams, foregroundParams(fg_, profile));
  const std::string bgParams = backgroundParams(bg_, profile);
  appendParam(textParams, bgParams);
  const std::string open = sgr(textParams);
  const std::string bgOpen = sgr(bgParams);

  // The border's pieces, in its own colour.
  const bool bordered = borderKind_ != BorderKind::None;
  const BorderChars chars = borderChars(borderKind_);
  const Sides sides = bordered ? borderSides_ : Sides{};
  const std::string colorOpen = sgr(foregroundParams(borderColor_, profile));
  auto paint = [&](std::string_view piece) {
    return colorOpen.empty() ? std::string(piece) : colorOpen + std::string(piece) + std::string(kReset);
  };
  const int marginL = std::max(margin_.left, 0);
  const int marginR = std::max(margin_.right, 0);
  const int blockWidth = inner + (sides.left ? 1 : 0) + (sides.right ? 1 : 0);
  // Every line of the block: margin, left border, content, right border, margin.
  const std::string before = spaces(marginL) + (sides.left ? paint(chars.vertical) : std::string());
  const std::string after = (sides.right ? paint(chars.vertical) : std::string()) + spaces(marginR);
  auto edge = [&](std::string_view leftCorner, std::string_view rightCorner) {
    std::string piece;
    if (sides.left) {
      piece += leftCorner;
    }
    piece += repeat(chars.horizontal, inner);
    if (sides.right) {
      piece += rightCorner;
    }
    return spaces(marginL) + paint(piece) + spaces(marginR);
  };

  std::string out;
  out.reserve(text.size() + lines.size() * (before.size() + after.size() + open.size() + 16) +
              static_cast<std::size_t>(inner) * 8);
  bool firstLine = true;
  auto newLine = [&] {
    if (!firstLine) {
      out += '\n';
    }
    firstLine = false;
  };
  const std::string blankMargin = spaces(marginL + blockWidth + marginR);
  for (int i = 0; i < margin_.top; ++i) {
    newLine();
    out += blankMargin;
  }
  if (sides.top) {
    newLine();
    out += edge(chars.topLeft, chars.topRight);
  }
  // Steps 2 to 4: attributes, padding with the background, filler.
  const std::string blankPadded = before + filler(inner, bgOpen) + after;
  for (int i = 0; i < padding_.top; ++i) {
    newLine();
    out += blankPadded;
  }
  const std::string leftPad = filler(padL, bgOpen);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    newLine();
    out += before;
    out += leftPad;
    appendAttributed(out, lines[i], open);
    out += filler(inner - padL - widths[i], bgOpen);
    out += after;
  }
  for (int i = 0; i < padding_.bottom; ++i) {
    newLine();
    out += blankPadded;
  }
  if (sides.bottom) {
    newLine();
    out += edge(chars.bottomLeft, chars.bottomRight);
  }
  for (int i = 0; i < margin_.bottom; ++i) {
    newLine();
    out += blankMargin;
  }
  return out;
}

int cellWidth(std::string_view text) {
  int widest = 0;
  for (auto line : blockLines(text)) {
    widest = std::max(widest, lineCells(line));
  }
  return widest;
}

std::vector<std::string_view> blockLines(std::string_view text) {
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
  std::vector<std::vector<std::string_view>> lines;
  std::vector<int> widths;
  std::size_t height = 0;
  lines.reserve(blocks.size());
  for (const auto& b : blocks) {
    lines.push_back(blockLines(b));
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
