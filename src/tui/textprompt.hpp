#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "tui/program.hpp"
#include "tui/textinput.hpp"
#include "tui/theme.hpp"

namespace tarnwick::tui {

// The footer of every text prompt screen.
inline constexpr const char* kTextPromptFooter = "enter confirm  •  esc cancel";
// The footer of a field with a default to edit.
inline constexpr const char* kTextPromptEditFooter = "enter confirm  •  →/end edit default  •  esc cancel";
// The most characters a text prompt takes.
inline constexpr int kTextPromptLimit = 512;

// One text dialogue: the intro (what the question is about), a label, a
// single-line field and, with a default, a line saying what Enter keeps. Enter
// confirms (a blank answer gives the default), Esc and Ctrl+C cancel; every
// other key goes to the field. A frame taller than the terminal is drawn
// compact, with the intro shortened to fit.
class TextPromptModel : public Model {
 public:
  Cmd init() override;
  Cmd update(const Msg& msg) override;
  [[nodiscard]] std::string view() const override;

  Theme theme;
  std::string title;
  std::string subtitle;
  std::vector<std::string> intro;
  std::string label;
  std::string defaultValue;
  TextInput input;
  std::string value;
  bool cancel = false;
  int width = 0;
  int height = 0;  // 0: unknown, the whole frame is drawn
  bool masked = false;

 private:
  [[nodiscard]] std::string questionBody(int contentWidth, bool compact) const;
  // The key line: it says so when Right or End would bring the default in.
  [[nodiscard]] const char* footer() const;
};

// The model with its field set up: no placeholder when masked, 512
// characters, 48 cells wide until the terminal reports its size.
[[nodiscard]] TextPromptModel newTextPromptModel(Theme theme, std::string title, std::string subtitle,
                                                 std::string label, std::string defaultValue, bool masked);

// Runs one text dialogue on the given descriptors. kCancelled on Esc or
// Ctrl+C; the empty value when the run ended without Enter.
[[nodiscard]] Result<std::string> runTextPrompt(int in, int out, const Theme& theme, const std::string& title,
                                                const std::string& subtitle, const std::string& label,
                                                const std::string& defaultValue, bool masked,
                                                const std::vector<std::string>& intro = {});

}  // namespace tarnwick::tui
