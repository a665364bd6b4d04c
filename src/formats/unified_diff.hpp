#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The differences between two texts in the unified format of `diff -u`: a
// "--- old" and a "+++ new" header, then hunks with `context` unchanged lines
// around each change. Empty when the texts are equal. A last line without a
// line feed is marked "\ No newline at end of file", as diff and patch expect.
[[nodiscard]] std::string unifiedDiff(std::string_view oldText, std::string_view newText,
                                      std::string_view oldLabel, std::string_view newLabel,
                                      std::size_t context = 3);

}  // namespace tarnwick
