#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tui/color.hpp"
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

// One menu dialogue: numbered rows picked with the cursor, a hot key or a row
// number. Esc and Ctrl+C cancel; a paste is ignored.
class MenuModel : public Model {
 public:
  MenuModel(Theme theme, std::string title, std::string subtitle, std::vector<std::string> intro,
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

 private:
  Cmd updateKey(const KeyMsg& key);

  // The intro does not change during a dialogue: the frame down to the end of
  // the intro is kept, so a key press on a long share list draws only the rows.
  // Kept for the colour profile, width, title, subtitle and intro it was drawn for.
  struct IntroFrame {
    ColorProfile profile = ColorProfile::None;
    int width = 0;
    std::string title;
    std::string subtitle;
    std::vector<std::string> intro;
    std::string top;        // frame lines down to the last intro line, each ended by "\n"
    std::size_t headLines;  // lines of the frame before its body
  };
  // The kept frame, drawn again when needed; none when it cannot be joined.
  [[nodiscard]] const std::optional<IntroFrame>& introFrame() const;
  mutable std::optional<IntroFrame> introFrame_;
  [[nodiscard]] std::string renderRow(std::size_t index, bool withDescription, int contentWidth) const;
};

// Runs one menu dialogue on the given descriptors. kCancelled on Esc or
// Ctrl+C; the empty value when the run ended without a pick.
[[nodiscard]] Result<std::string> runMenuPrompt(int in, int out, const Theme& theme,
                                                const std::string& title, const std::string& subtitle,
                                                const std::vector<std::string>& intro,
                                                const std::vector<MenuOption>& options);

}  // namespace tarnwick::tui
