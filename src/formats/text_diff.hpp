#pragma once
// A plain unified diff of two texts, as `diff -u` prints it, for showing what
// a restore would change.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The lines of a unified diff from oldText to newText with three lines of
// context: "--- oldLabel", "+++ newLabel", then "@@ -a,b +c,d @@" hunks. No
// lines at all when the texts are equal. A last line without a line end is
// followed by "\ No newline at end of file". Between a long common beginning
// and end, files too large to compare line by line in reasonable memory show
// their differing middle as removed and added whole.
[[nodiscard]] std::vector<std::string> unifiedDiff(std::string_view oldText, std::string_view newText,
                                                   std::string_view oldLabel, std::string_view newLabel);

}  // namespace tarnwick
