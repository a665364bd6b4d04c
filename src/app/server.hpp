#pragma once

#include <string>
#include <vector>

#include "parser/document.hpp"
#include "tui/menu.hpp"

namespace tarnwick {

// The server menu's context lines: "Current shares:" and one "  name -> path"
// line per share, or "  none yet".
[[nodiscard]] std::vector<std::string> serverMenuIntro(const Document& doc);
// The seven rows of the server menu.
[[nodiscard]] const std::vector<tui::MenuOption>& serverMenuOptions();

}  // namespace tarnwick
