#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tui/program.hpp"
#include "tui/theme.hpp"

namespace tarnwick::tui {

// One menu row. `key` is the hot key (shown in upper case), `value` what the
// dialogue returns, `description` an optional dimmer second line.
struct MenuOption {
  std::string key;
  std::string value;
  std::string label;
  std::string description;
};

// The footer of every menu screen.
inline constexpr const char* kMenuFooter =
    "enter select  •  j/k or arrows move  •  letter/number picks instantly  •  esc cancel";
// The footer of a menu whose rows scroll, and of its filter line.
inline constexpr const char* kScrollingMenuFooter =
    "enter select  •  j/k pgup/pgdn move  •  / filter  •  letter/number picks  •  esc cancel";
inline constexpr const char* kFilterFooter =
    "type to filter  •  enter select  •  arrows move  •  esc clear filter";
// Ends the "… N more lines" line of an intro cut short: the key that reads it whole.
inline constexpr const char* kReadIntroHint = ": ? shows them";

// One menu dialogue: numbered rows picked with the cursor, a hot key or a row
// number. Esc and Ctrl+C cancel; a paste is ignored.
//
// The screen never has more lines than the terminal. When the whole frame
// would be taller, the intro is shortened first (its first lines and a line
// "… N more <introNoun>"), then the frame and the rows lose their blank lines
// (a description shows under the cursor row only), then the rows scroll in a
// viewport that always holds the cursor row, with a mark where rows are
// hidden. Page Up/Page Down, Home and End move through long lists, and `/`
// opens a filter line when the rows scroll. While the intro is cut short, `?`
// ends the dialogue with `readIntro` set, so that the intro can be read whole
// (runMenuPrompt shows it in the viewer and then the menu again).
class MenuModel : public Model {
 public:
  // The theme is taken by reference: it is large, and a copy passed by value
  // would take room on the stack under every dialogue.
  MenuModel(const Theme& theme, std::string title, std::string subtitle, std::vector<std::string> intro,
            std::vector<MenuOption> options);

  Cmd init() override;
  Cmd update(const Msg& msg) override;
  [[nodiscard]] std::string view() const override;
  // The rows as drawn inside the frame, without the intro.
  [[nodiscard]] std::string rowsBody(int contentWidth, bool withDescriptions) const;

  Theme theme;
  std::string title;
  std::string subtitle;
  std::vector<std::string> intro;
  std::vector<MenuOption> options;
  int cursor = 0;
  std::string choice;
  bool cancel = false;
  int width = 0;
  int height = 0;  // 0: unknown, the whole frame is drawn
  std::string introNoun = "lines";
  // Intro lines that follow `intro` without being given (a long list is given
  // only as far as any screen shows it), counted in its last line.
  std::size_t introMore = 0;
  // Keys that pick a value without a row of their own: the rows of a submenu,
  // which a practised hand reaches from its parent menu in one key press.
  std::vector<MenuOption> shortcuts;
  bool filtering = false;
  std::string filter;
  // A list of live data ends by itself every `refreshEvery` (not while the
  // filter line is open), choosing `refreshChoice`, so that its caller reads
  // the data again and shows the menu anew with the same `cursor`.
  std::chrono::milliseconds refreshEvery{0};
  std::string refreshChoice;
  // `?` was pressed while the intro was cut short.
  bool readIntro = false;

 private:
  Cmd updateKey(const KeyMsg& key);
  Cmd updateFilterKey(const KeyMsg& key);
  void refilter();
  // The rows in view: all of them, or those the filter keeps.
  [[nodiscard]] int shownCount() const;
  [[nodiscard]] int shownIndex(int position) const;
  [[nodiscard]] int cursorPosition() const;
  void moveTo(int position);
  [[nodiscard]] std::string wholeView() const;
  [[nodiscard]] std::string fittedView() const;
  [[nodiscard]] std::string rowsView(int contentWidth, int budget, bool withDescriptions) const;

  std::vector<int> matches_;  // with the filter open: the rows it keeps, in order
  // What the last view drew: the first row of the viewport, how many rows it
  // held (a page for Page Up/Down) and whether the rows scrolled at all.
  mutable int top_ = 0;
  mutable int page_ = 1;
  mutable bool scrolled_ = false;
  mutable bool introCut_ = false;  // the last view hid some of the intro's lines

  // The title, subtitle and intro do not change as keys are pressed: the
  // parts of the frame around the rows are drawn once and kept, so a key press
  // on a long share list draws only the rows. Kept for the theme, width,
  // title, subtitle and intro they were drawn for.
  struct KeptFrame {
    Theme theme;
    int width = 0;
    std::string title;
    std::string subtitle;
    std::vector<std::string> intro;
    std::string introSection;        // the intro as the body shows it; empty without one
    std::optional<std::string> top;  // the head and the intro; none when a line widens the frame
    std::optional<std::string> foot;
  };
  [[nodiscard]] const KeptFrame& keptFrame() const;
  mutable std::optional<KeptFrame> kept_;
  [[nodiscard]] std::string renderRow(std::size_t index, bool withDescription, int contentWidth,
                                      bool spaced = true) const;
};

// A text of several lines (a question's label) as one row: its lines
// trimmed and joined by one blank, empty ones dropped.
[[nodiscard]] std::string oneRow(std::string_view text);

// Runs one menu dialogue on the given descriptors. kCancelled on Esc or
// Ctrl+C; the empty value when the run ended without a pick.
[[nodiscard]] Result<std::string> runMenuPrompt(int in, int out, const Theme& theme, const std::string& title,
                                                const std::string& subtitle,
                                                const std::vector<std::string>& intro,
                                                const std::vector<MenuOption>& options,
                                                const std::string& introNoun = "lines",
                                                std::size_t introMore = 0,
                                                const std::vector<MenuOption>& shortcuts = {});

// A menu of live data (see refreshEvery): begins on row `cursor` and leaves
// there the row the cursor was on, also when it ended for a refresh.
[[nodiscard]] Result<std::string> runLiveMenuPrompt(int in, int out, const Theme& theme,
                                                    const std::string& title, const std::string& subtitle,
                                                    const std::vector<std::string>& intro,
                                                    const std::vector<MenuOption>& options, int& cursor,
                                                    std::chrono::milliseconds refreshEvery,
                                                    const std::string& refreshChoice);

}  // namespace tarnwick::tui
