#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/theme.hpp"

namespace tarnwick::tui {

// The lines of a rendered block: none for the empty text.
[[nodiscard]] int lineCount(std::string_view block);

// An intro cut to fit a screen: its first lines and a line "… N more <noun>"
// for the rest.
struct FittedIntro {
  std::string block;
  int lines = 0;
  std::size_t shown = 0;  // the intro's own lines shown
};

// The intro as a dialogue shows it, with as many of its first lines as fit in
// `budget` lines (at most `most`, at least one). The full form has a "Context"
// heading and a blank line under each line; the compact form has neither. Only
// the lines shown are formatted, so a long intro costs what its first lines
// cost. The result is taller than `budget` only when even one line does not fit.
// `more` counts lines that follow the intro without being given. `hint` ends
// the "… N more" line when some of the given lines are hidden (a key that shows them).
[[nodiscard]] FittedIntro fitIntro(const Theme& theme, int width, const std::vector<std::string>& intro,
                                   std::size_t more, std::string_view noun, bool compact, int budget,
                                   std::size_t most, std::string_view hint = "");

}  // namespace tarnwick::tui
