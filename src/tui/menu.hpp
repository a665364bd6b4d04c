#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "tui/program.hpp"
#include "tui/theme.hpp"

namespace tarnwick::tui {

// One menu row. `Key` is the hot key (shown in upper case), `Value` what the
// dialogue returns, `Description` an optional dimmer second line.
struct menuOption {
  std::string Key;
  std::string Value;
  std::string Label;
  std::string Description;
};

// The footer of every menu screen.
inline constexpr const char* kMenuFooter =
    "enter select  •  j/k or arrows move  •  letter/number picks instantly  •  esc cancel";

// One menu dialogue: numbered rows picked with the cursor, a hot key or a row
// number. Esc and Ctrl+C cancel; a paste is ignored.
class menuModel : public Model {
 public:
  menuModel(tuiTheme theme, std::string title, std::string subtitle, std::vector<std::string> intro,
            std::vector<menuOption> options);

  Cmd Init() override;
  Cmd Update(const Msg& msg) override;
  [[nodiscard]] std::string View() const override;

  tuiTheme theme;
  std::string title;
  std::string subtitle;
  std::vector<std::string> intro;
  std::vector<menuOption> options;
  int cursor = 0;
  std::string choice;
  bool cancel = false;
  int width = 0;

 private:
  Cmd updateKey(const KeyMsg& key);
  [[nodiscard]] const std::string& introSection(int frameWidth) const;

  // The intro does not change during a dialogue: its rendered section is kept
  // per width, so a key press on a long list redraws only the rows.
  mutable int introWidth_ = -1;
  mutable std::vector<std::string> introFrom_;
  mutable std::string introSection_;
  [[nodiscard]] std::string renderRow(std::size_t index, bool withDescription, int contentWidth) const;
};

// Runs one menu dialogue on the given descriptors. ErrCancelled on Esc or
// Ctrl+C; the empty value when the run ended without a pick.
[[nodiscard]] Result<std::string> runMenuPrompt(int in, int out, const tuiTheme& theme,
                                                const std::string& title, const std::string& subtitle,
                                                const std::vector<std::string>& intro,
                                                const std::vector<menuOption>& options);

}  // namespace tarnwick::tui
