/*
 * Keeps a single-line field's text as code points in runes_, with a cursor index pos_ and a scroll
 * start offset_, and turns key and tick messages into edits and blink commands. Text enters only
 * through insert, which strips control characters and applies charLimit, and leaves through erase,
 * which clamps its range and moves pos_ with it. Every edit, width or position change then calls
 * keepCursorInView so that offset_ leaves the cursor cell on screen. update sends keys through
 * updateKey and restarts the blink with a fresh tag, while a tick toggles the cursor only when it
 * carries the current tag. view walks the runes from offset_ up to the width and draws the cursor
 * cell in reverse video when the profile allows it.
 */
#include "tui/textinput.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"

namespace tarnwick::tui {

namespace {

// Every blink gets a tag of its own across the process, so a tick left over
// from an earlier blink (or an earlier field) never matches.
int nextBlinkTag() {
  // The counter starts at 0 and the first tag handed out is 1, so a field's initial blinkTag_ of 0
  // never matches a tick from any blink.
  static int last = 0;
  return ++last;
}

bool isControl(char32_t r) {
  // Covers C0 controls, DEL and the C1 range 0x80 to 0x9F; insert drops all of these, including
  // the newlines and tabs of a paste.
  return r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0);
}

bool isSpaceRune(char32_t r) {
  return isUnicodeSpace(r);
}

std::u32string decode(std::string_view text) {
  std::u32string runes;
  runes.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decodeRune(text, pos);
    runes.push_back(d.rune);
    pos += d.length;
  }
  return runes;
}

}  // namespace

void TextInput::setDisplayWidth(int cells) {
  width_ = cells;
  keepCursorInView();
}

void TextInput::setValue(std::string_view text) {
  runes_.clear();
  pos_ = 0;
  offset_ = 0;
  insert(text);
}

std::string TextInput::value() const {
  std::string out;
  out.reserve(runes_.size());
  for (char32_t r : runes_) {
    appendRune(out, r);
  }
  return out;
}

void TextInput::setPosition(int position) {
  // Clamped to the text length, so the owner can pass INT_MAX to put the cursor after the last
  // character.
  pos_ = std::clamp(position, 0, static_cast<int>(runes_.size()));
  keepCursorInView();
}

void TextInput::focus() {
  focused_ = true;
  cursorOn_ = true;
}

void TextInput::blur() {
  focused_ = false;
}

Cmd TextInput::blink() {
  cursorOn_ = true;
  blinkTag_ = nextBlinkTag();
  return Cmd::tick(kBlinkInterval, blinkTag_);
}

Cmd TextInput::update(const Msg& msg) {
  if (!focused_) {
    return Cmd::none();
  }
  if (const auto* tick = std::get_if<TickMsg>(&msg)) {
    // A tick from a replaced blink carries an old tag and is dropped, so at most one chain of
    // ticks keeps toggling the cursor.
    if (tick->tag != blinkTag_) {
      return Cmd::none();
    }
    cursorOn_ = !cursorOn_;
    // Each tick takes a new tag, so a tick scheduled before a key press restarted the blink can no
    // longer match.
    blinkTag_ = nextBlinkTag();
    return Cmd::tick(kBlinkInterval, blinkTag_);
  }
  if (const auto* key = std::get_if<KeyMsg>(&msg)) {
    // Any key restarts the blink below, even one that edits nothing.
    updateKey(*key);
    keepCursorInView();
    // Typing shows the cursor at once and starts the blink over.
    return blink();
  }
  return Cmd::none();
}

Cmd TextInput::updateKey(const KeyMsg& msg) {
  if (msg.paste) {
    insert(msg.key);
    return Cmd::none();
  }
  const std::string& key = msg.key;
  const int length = static_cast<int>(runes_.size());
  if (key == "left" || key == "ctrl+b") {
    pos_ = std::max(pos_ - 1, 0);
  } else if (key == "right" || key == "ctrl+f") {
    pos_ = std::min(pos_ + 1, length);
  } else if (key == "home" || key == "ctrl+a") {
    pos_ = 0;
  } else if (key == "end" || key == "ctrl+e") {
    pos_ = length;
  } else if (key == "ctrl+left" || key == "alt+b") {
    pos_ = wordStartBefore(pos_);
  } else if (key == "ctrl+right" || key == "alt+f") {
    pos_ = wordEndAfter(pos_);
  } else if (key == "backspace") {
    erase(pos_ - 1, pos_);
  } else if (key == "delete" || key == "ctrl+d") {
    erase(pos_, pos_ + 1);
  } else if (key == "ctrl+k") {
    erase(pos_, length);
  } else if (key == "ctrl+u") {
    erase(0, pos_);
  } else if (key == "ctrl+w" || key == "alt+backspace") {
    erase(wordStartBefore(pos_), pos_);
  } else {
    // A typed character is the key's only code point; names are longer.
    const auto d = decodeRune(key, 0);
    // A key name such as "left" decodes to one code point of length 1 while the string is 4 bytes
    // long, so it is not inserted; "a" or a multi-byte letter fills the whole string and is.
    if (!key.empty() && d.valid && d.length == key.size()) {
      insert(key);
    }
  }
  return Cmd::none();
}

void TextInput::insert(std::string_view text) {
  std::u32string runes = decode(text);
  std::erase_if(runes, isControl);
  if (charLimit > 0) {
    const auto room = static_cast<std::size_t>(std::max(charLimit - static_cast<int>(runes_.size()), 0));
    // With charLimit 10, 8 runes already held and a 5-character paste, room is 2 and only the
    // first 2 runes are kept; a text already over the limit gets room 0.
    if (runes.size() > room) {
      runes.resize(room);
    }
  }
  runes_.insert(static_cast<std::size_t>(pos_), runes);
  pos_ += static_cast<int>(runes.size());
  keepCursorInView();
}

void TextInput::erase(int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(runes_.size()));
  if (from >= to) {
    return;
  }
  runes_.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  // After erase(2, 5), a cursor at 7 moves to 4, and a cursor at 3, inside the removed range,
  // moves to 2.
  if (pos_ > to) {
    pos_ -= to - from;
  } else if (pos_ > from) {
    pos_ = from;
  }
  keepCursorInView();
}

int TextInput::wordStartBefore(int position) const {
  if (masked) {
    // Returning 0 makes ctrl+w and ctrl+left act on everything before the cursor in a masked
    // field.
    return 0;
  }
  int i = position;
  // Blanks before the cursor are skipped first, then the word itself: in "foo bar " with the
  // cursor at 8 this stops at 4.
  while (i > 0 && isSpaceRune(runes_[static_cast<std::size_t>(i - 1)])) {
    --i;
  }
  while (i > 0 && !isSpaceRune(runes_[static_cast<std::size_t>(i - 1)])) {
    --i;
  }
  return i;
}

int TextInput::wordEndAfter(int position) const {
  const int length = static_cast<int>(runes_.size());
  if (masked) {
    return length;
  }
  int i = position;
  while (i < length && isSpaceRune(runes_[static_cast<std::size_t>(i)])) {
    ++i;
  }
  while (i < length && !isSpaceRune(runes_[static_cast<std::size_t>(i)])) {
    ++i;
  }
  return i;
}

int TextInput::cellsOf(char32_t rune) const {
  return masked ? 1 : runeWidth(rune);
}

void TextInput::keepCursorInView() {
  if (width_ <= 0) {
    offset_ = 0;
    return;
  }
  const int length = static_cast<int>(runes_.size());
  offset_ = std::clamp(offset_, 0, pos_);
  // The cursor cell counts at least one cell even over a zero-width rune; after the text it is the
  // trailing space.
  const int cursorCells = pos_ < length ? std::max(cellsOf(runes_[static_cast<std::size_t>(pos_)]), 1) : 1;
  int cells = cursorCells;
  for (int i = offset_; i < pos_; ++i) {
    cells += cellsOf(runes_[static_cast<std::size_t>(i)]);
  }
  // Drops runes on the left until the text from offset_ through the cursor cell fits the width.
  while (cells > width_ && offset_ < pos_) {
    cells -= cellsOf(runes_[static_cast<std::size_t>(offset_)]);
    ++offset_;
  }
  // When the rest of the text fits, scroll back left so no room is wasted
  // (after a deletion, or a wider field).
  int tail = pos_ == length ? 1 : 0;
  for (int i = offset_; i < length; ++i) {
    tail += cellsOf(runes_[static_cast<std::size_t>(i)]);
  }
  // Width 10, six one-cell runes, cursor at the end and offset_ 3: tail is 3 plus 1, and stepping
  // back to offset_ 0 makes it 7, which still fits.
  while (offset_ > 0 && tail + cellsOf(runes_[static_cast<std::size_t>(offset_ - 1)]) <= width_) {
    --offset_;
    tail += cellsOf(runes_[static_cast<std::size_t>(offset_)]);
  }
}

std::string TextInput::view(ColorProfile profile) const {
  const bool styled = profile != ColorProfile::None;
  const bool cursor = cursorShown() && styled;
  const int limit = width_ > 0 ? width_ : std::numeric_limits<int>::max();
  auto drawCursor = [&](std::string& out, std::string_view cell) {
    if (cursor) {
      out += "\x1b[7m";
      out += cell;
      out += "\x1b[27m";
    } else {
      out += cell;
    }
  };

  std::string out;
  if (runes_.empty() && !placeholder.empty()) {
    const std::string shown = visibleText(placeholder);
    const std::string grey = styled ? "\x1b[" + foregroundParams256(kPlaceholderColor, profile) + "m" : "";
    int cells = 0;
    bool first = true;
    out += grey;
    for (std::size_t pos = 0; pos < shown.size();) {
      const auto d = decodeRune(shown, pos);
      const int w = d.valid ? runeWidth(d.rune) : 1;
      // A wide rune that would cross the limit is left out rather than split, and drawing stops
      // there.
      if (cells + w > limit) {
        break;
      }
      const std::string_view cell(shown.data() + pos, d.length);
      // With a placeholder showing, the cursor sits on its first character, where typing will
      // begin.
      if (first && focused_) {
        drawCursor(out, cell);
      } else {
        out += cell;
      }
      first = false;
      cells += w;
      pos += d.length;
    }
    if (styled) {
      out += "\x1b[39m";
    }
    return out;
  }

  int cells = 0;
  std::string cell;
  for (int i = offset_; i < static_cast<int>(runes_.size()); ++i) {
    const char32_t r = runes_[static_cast<std::size_t>(i)];
    const int w = cellsOf(r);
    if (cells + w > limit) {
      break;
    }
    cell.clear();
    if (masked) {
      cell = "*";
    } else {
      appendRune(cell, r);
    }
    if (i == pos_ && focused_) {
      drawCursor(out, cell);
    } else {
      out += cell;
    }
    cells += w;
  }
  // The cursor after the text needs a free cell; when the text fills the width exactly it is not
  // drawn.
  if (pos_ == static_cast<int>(runes_.size()) && focused_ && cells < limit) {
    drawCursor(out, " ");
  }
  return out;
}

}  // namespace tarnwick::tui
