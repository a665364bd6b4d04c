#pragma once
// Contract placeholder: the text prompt work replaces this file, keeping these names.
#include <string>

#include "base/error.hpp"
#include "tui/theme.hpp"

namespace tarnwick::tui {

[[nodiscard]] Result<std::string> runTextPrompt(int in, int out, const tuiTheme& theme, const std::string& title,
                                                const std::string& subtitle, const std::string& label,
                                                const std::string& defaultValue, bool masked);

}  // namespace tarnwick::tui
