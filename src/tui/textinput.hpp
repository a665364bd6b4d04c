#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tui/color.hpp"
#include "tui/program.hpp"

namespace tarnwick::tui {

// A single-line text field: editing keys, paste, a character limit, sideways
// scrolling within a display width, masked echo, a placeholder and a blinking
// cursor.
//
// Keys: left/right (ctrl+b/ctrl+f), home/end (ctrl+a/ctrl+e), word moves
// (ctrl+left/ctrl+right, alt+b/alt+f), backspace, delete (ctrl+d), ctrl+k (to
// the end), ctrl+u (to the start), ctrl+w and alt+backspace (the word before
// the cursor). A typed character or a paste is inserted; control characters
// never enter the text. When masked, word moves and deletions treat the whole
// text as one word, so the field reveals nothing of its shape.
//
// The cursor is drawn in reverse video. Under the None colour profile no
// attribute is written at all: the cursor cell shows its character (or a space
// after the text) plainly, so that the field reads as plain text.
class TextInput {
 public:
  static constexpr std::chrono::milliseconds kBlinkInterval{530};
  // The grey of the 256-colour palette the placeholder is drawn in.
  static constexpr int kPlaceholderColor = 240;

  // Shown dimmed, cursor on its first character, while the field is empty.
  std::string placeholder;
  // The most characters (code points) the field takes; 0 or less means no limit.
  int charLimit = 0;
  // One "*" per character instead of the text.
  bool masked = false;

  // The field's width in cells, the cursor cell included; 0 or less means no limit.
  void setDisplayWidth(int cells);
  [[nodiscard]] int displayWidth() const { return width_; }

  void setValue(std::string_view text);
  [[nodiscard]] std::string value() const;
  // The cursor as a character index, 0 to the length of the text.
  [[nodiscard]] int position() const { return pos_; }
  void setPosition(int position);

  void focus();
  void blur();
  [[nodiscard]] bool focused() const { return focused_; }
  [[nodiscard]] bool cursorShown() const { return focused_ && cursorOn_; }

  // Shows the cursor and starts its blinking: the command is the first tick.
  [[nodiscard]] Cmd blink();
  // Keys edit the text and restart the blink; the blink's own ticks toggle
  // the cursor. Ticks from an earlier blink are ignored.
  Cmd update(const Msg& msg);
  // The field drawn for the owner's colour profile.
  [[nodiscard]] std::string view(ColorProfile profile) const;

 private:
  Cmd updateKey(const KeyMsg& key);
  void insert(std::string_view text);
  void erase(int from, int to);
  [[nodiscard]] int wordStartBefore(int position) const;
  [[nodiscard]] int wordEndAfter(int position) const;
  [[nodiscard]] int cellsOf(char32_t rune) const;
  void keepCursorInView();

  std::u32string runes_;
  int pos_ = 0;
  int offset_ = 0;  // the first character in view
  int width_ = 0;
  bool focused_ = true;
  bool cursorOn_ = true;
  int blinkTag_ = 0;
};

}  // namespace tarnwick::tui
