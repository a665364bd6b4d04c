/*
 * lineCount counts the lines of a rendered block. fitIntro appends rendered intro lines one at a
 * time and keeps a running line total. It stops when the next line, plus the "… N more" line it
 * would still need, would exceed the budget or the `most` limit.
 */
#include "tui/fit.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

namespace tarnwick::tui {

int lineCount(std::string_view block) {
  // "a\nb" counts as 2 lines.
  return block.empty() ? 0 : static_cast<int>(countLineFeeds(block)) + 1;
}

FittedIntro fitIntro(const Theme& theme, int width, const std::vector<std::string>& intro, std::size_t more,
                     std::string_view noun, bool compact, int budget, std::size_t most,
                     std::string_view hint) {
  FittedIntro fitted;
  if (intro.empty()) {
    return fitted;
  }
  const auto append = [&](const std::string& item) {
    if (!fitted.block.empty()) {
      fitted.block += '\n';
    }
    fitted.block += item;
    fitted.lines += lineCount(item);
  };
  if (!compact) {
    append(theme.renderSectionTitle(width, "Context"));
  }
  // Only the lines given can be shown: the hint goes with those hidden among them.
  const auto moreLine = [&](std::size_t hidden) {
    return theme.renderSectionLine(
        width, fmt::format("… {} more {}{}", hidden, noun, hidden > more ? hint : std::string_view()),
        compact);
  };
  for (std::size_t i = 0; i < intro.size(); ++i) {
    std::string item = theme.renderSectionLine(width, intro[i], compact);
    // Counts the given lines after this one plus the `more` lines that were never given.
    const std::size_t hiddenAfter = intro.size() - i - 1 + more;
    const int after = hiddenAfter > 0 ? lineCount(moreLine(hiddenAfter)) : 0;
    // The condition needs i > 0, so the first line is shown even when it alone exceeds the budget.
    if (i > 0 && (i >= most || fitted.lines + lineCount(item) + after > budget)) {
      // "… 1 more" never stands in for a last line that takes no more room.
      const std::string counted = moreLine(hiddenAfter + 1);
      // Example: the last given line takes one line and "… 1 more" would also take one, so the
      // line itself is shown instead.
      if (hiddenAfter == 0 && lineCount(item) <= lineCount(counted)) {
        append(item);
        ++fitted.shown;
      } else {
        append(counted);
      }
      return fitted;
    }
    append(item);
    ++fitted.shown;
  }
  if (more > 0) {
    append(moreLine(more));
  }
  return fitted;
}

}  // namespace tarnwick::tui
