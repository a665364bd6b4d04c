#pragma once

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
  [[nodiscard]] std::string renderRow(std::size_t index, bool withDescription, int contentWidth) const;
};

// Runs one menu dialogue on the given descriptors. kCancelled on Esc or
// Ctrl+C; the empty value when the run ended without a pick.
[[nodiscard]] Result<std::string> runMenuPrompt(int in, int out, const Theme& theme, const std::string& title,
                                                const std::string& subtitle,
                                                const std::vector<std::string>& intro,
                                                const std::vector<MenuOption>& options);

}  // namespace tarnwick::tui
