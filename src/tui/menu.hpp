#pragma once
// Contract placeholder: the menu work replaces this file, keeping these names.
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tui/theme.hpp"

namespace tarnwick::tui {

struct menuOption {
  std::string Key;
  std::string Value;
  std::string Label;
  std::string Description;
};

[[nodiscard]] Result<std::string> runMenuPrompt(int in, int out, const tuiTheme& theme, const std::string& title,
                                                const std::string& subtitle, const std::vector<std::string>& intro,
                                                const std::vector<menuOption>& options);

}  // namespace tarnwick::tui
