#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/color.hpp"

namespace tarnwick::tui {

enum class BorderKind { None, Rounded, Normal, Thick };

// The sides a border is drawn on.
struct Sides {
  bool top = false;
  bool right = false;
  bool bottom = false;
  bool left = false;

  static constexpr Sides all() { return {true, true, true, true}; }
  static constexpr Sides onlyTop() { return {true, false, false, false}; }
  static constexpr Sides onlyBottom() { return {false, false, true, false}; }
  static constexpr Sides onlyLeft() { return {false, false, false, true}; }

  friend bool operator==(const Sides&, const Sides&) = default;
};

struct Spacing {
  int top = 0;
  int right = 0;
  int bottom = 0;
  int left = 0;

  friend bool operator==(const Spacing&, const Spacing&) = default;
};

// Text attributes and block layout applied when a text is rendered, for one
// colour profile (None unless given). A value: every setter returns a changed
// copy, so a shared style is never altered.
//
// render(text) draws a rectangular block:
//  1. with a width, each line is word-wrapped to the width minus the left and
//     right padding, in terminal cells (a longer word is broken);
//  2. colours and bold are applied to each line;
//  3. padding: spaces left and right, empty lines above and below;
//  4. every line is filled on the right to the widest line or the width,
//     whichever is larger (padding and filler carry the background);
//  5. the border on its sides, corners only where two drawn sides meet;
//  6. margins: blank lines above and below, spaces left and right.
// Under the None colour profile no colour or bold sequences are written.
//
// With a width, a block can also be drawn in parts, so that a long part that
// stays the same between redraws is drawn once and kept: renderTop(), then
// renderLines() of each part, then renderBottom() give render() of the parts
// joined by "\n", with a "\n" after the last line. renderLines() gives
// nothing for a part with a line that is wider than the width even after
// wrapping (a wide character in a block narrower than it), as such a line
// widens the whole block.
class Style {
 public:
  Style() = default;
  explicit Style(ColorProfile profile) : profile_(profile) {}

  [[nodiscard]] Style foreground(std::string_view hex) const;
  [[nodiscard]] Style background(std::string_view hex) const;
  [[nodiscard]] Style bold(bool on = true) const;
  [[nodiscard]] Style padding(int top, int right, int bottom, int left) const;
  [[nodiscard]] Style margin(int top, int right, int bottom, int left) const;
  [[nodiscard]] Style border(BorderKind kind, Sides sides, std::string_view hex) const;
  // Text plus padding, in cells; 0 or less means none.
  [[nodiscard]] Style width(int cells) const;

  [[nodiscard]] std::string render(std::string_view text) const;
  [[nodiscard]] std::string renderTop() const;
  [[nodiscard]] std::optional<std::string> renderLines(std::string_view text) const;
  [[nodiscard]] std::string renderBottom() const;

  [[nodiscard]] ColorProfile profile() const { return profile_; }

  [[nodiscard]] RGB foregroundColor() const { return fg_; }
  [[nodiscard]] RGB backgroundColor() const { return bg_; }
  [[nodiscard]] bool isBold() const { return bold_; }
  [[nodiscard]] Spacing paddingSpacing() const { return padding_; }
  [[nodiscard]] Spacing marginSpacing() const { return margin_; }
  [[nodiscard]] BorderKind borderKind() const { return borderKind_; }
  [[nodiscard]] Sides borderSides() const { return borderSides_; }
  [[nodiscard]] RGB borderColor() const { return borderColor_; }
  [[nodiscard]] int widthCells() const { return width_; }

  friend bool operator==(const Style&, const Style&) = default;

 private:
  class Box;
  // Step 1 of render(): the lines of the text, wrapped to the width, and their
  // cells. Gives the block's inner width (text plus padding).
  int wrapLines(std::string_view text, std::string& wrapped, std::vector<std::string_view>& lines,
                std::vector<int>& widths) const;

  ColorProfile profile_ = ColorProfile::None;
  RGB fg_;
  RGB bg_;
  bool bold_ = false;
  Spacing padding_;
  Spacing margin_;
  BorderKind borderKind_ = BorderKind::None;
  Sides borderSides_;
  RGB borderColor_;
  int width_ = 0;
};

// Terminal cells of the widest line, escape sequences skipped.
[[nodiscard]] int cellWidth(std::string_view text);

// The longest start of a line that takes at most `width` cells (no limit for 0
// or less): its bytes and its cells. Escape sequences take no cells and are
// kept up to the first character that does not fit.
struct CellPrefix {
  std::size_t bytes = 0;
  int cells = 0;
};
[[nodiscard]] CellPrefix fitCells(std::string_view line, int width);

// Splits at "\n". The lines point into `text`, so a temporary string is refused.
[[nodiscard]] std::vector<std::string_view> blockLines(std::string_view text);
std::vector<std::string_view> blockLines(std::string&& text) = delete;

// `s` written `n` times (none for 0 or less).
[[nodiscard]] std::string repeat(std::string_view s, int n);

// Word-wraps every line to `limit` cells (at least 1). Lines that fit are kept
// byte for byte; at a break the spaces are dropped, a word longer than the
// limit is broken, and colour sequences open at the break are closed at the end
// of the line and opened again on the next.
[[nodiscard]] std::string wrapText(std::string_view text, int limit);

// Text from outside (names, paths, file lines) made safe to draw: every control
// character but the line break becomes a visible placeholder.
[[nodiscard]] std::string visibleLines(std::string_view text);

enum class VAlign { Top, Middle, Bottom };
enum class HAlign { Left, Center, Right };

// Blocks side by side; shorter blocks get blank lines (an odd one below when
// centred) and every block is filled to its own width.
[[nodiscard]] std::string joinHorizontal(VAlign align, const std::vector<std::string>& blocks);
// Blocks one under the other, every line filled to the widest.
[[nodiscard]] std::string joinVertical(HAlign align, const std::vector<std::string>& blocks);
// The block centred (or aligned) in `width` columns; an odd spare column goes
// to the right. A block as wide or wider comes back unchanged.
[[nodiscard]] std::string placeHorizontal(int width, HAlign align, std::string_view block);

}  // namespace tarnwick::tui
