#include "workflows/review.hpp"

#include <fmt/format.h>

#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/unified_diff.hpp"

namespace tarnwick {

namespace {

// The section as the file would hold it.
std::string sectionText(const Section& section) {
  Document one;
  one.sections.push_back(std::make_shared<Section>(section));
  return one.serialize();
}

}  // namespace

std::vector<std::string> diffLines(const std::string& diff) {
  std::vector<std::string> lines;
  for (std::string_view line : splitLines(diff)) {
    lines.emplace_back(line);
  }
  if (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

int unsavedChanges(const Document& saved, const Document& now) {
  int changes = saved.preamble == now.preamble ? 0 : 1;
  if (saved.sections == now.sections) {
    return changes;
  }
  // A section both documents hold is unchanged: only the few that one of them
  // lacks are compared, so a large file costs little more than its pointers.
  std::unordered_set<const Section*> inSaved;
  std::unordered_set<const Section*> inNow;
  for (const auto& section : saved.sections) {
    inSaved.insert(section.get());
  }
  for (const auto& section : now.sections) {
    inNow.insert(section.get());
  }
  // Sections are matched by name in any case, as Samba finds them; sections
  // of one name pair up in file order.
  std::unordered_map<std::string, std::deque<const Section*>> gone;
  std::size_t unmatched = 0;
  for (const auto& section : saved.sections) {
    if (!inNow.contains(section.get())) {
      gone[toLower(section->name)].push_back(section.get());
      ++unmatched;
    }
  }
  for (const auto& section : now.sections) {
    if (inSaved.contains(section.get())) {
      continue;
    }
    auto found = gone.find(toLower(section->name));
    if (found == gone.end() || found->second.empty()) {
      ++changes;  // added
      continue;
    }
    const Section* old = found->second.front();
    found->second.pop_front();
    --unmatched;
    if (sectionText(*old) != sectionText(*section)) {
      ++changes;
    }
  }
  return changes + static_cast<int>(unmatched);  // the ones left were removed
}

std::string serverMenuSubtitle(const std::string& configPath, int unsaved) {
  if (unsaved == 0) {
    return fmt::format("Working against {}", configPath);
  }
  return fmt::format("Working against {}  •  {} unsaved change{}", configPath, unsaved,
                     unsaved == 1 ? "" : "s");
}

Result<void> reviewConfigChanges(App& app, const Document& doc) {
  Result<std::string> onDisk = readRegularFile(app.configPath);
  if (!onDisk && !isNotExist(onDisk.error())) {
    app.showMessage("warn",
                    fmt::format("I cannot read {} to compare: {}", app.configPath, onDisk.error().message()));
    return {};
  }
  const std::string diff = unifiedDiff(onDisk.value_or(""), doc.serialize(), app.configPath + " (on disk)",
                                       app.configPath + " (after Write)");
  if (diff.empty()) {
    app.showMessage("info", "No changes to write.");
    return {};
  }
  return app.showViewer("Review Changes",
                        fmt::format("What \"Write and exit\" would change in {}", app.configPath),
                        diffLines(diff));
}

Result<void> reviewFstabChanges(App& app, const std::string& openedText) {
  Result<std::string> now = readFile(app.fstabPath);
  if (!now) {
    app.showMessage("warn",
                    fmt::format("I cannot read {} to compare: {}", app.fstabPath, now.error().message()));
    return {};
  }
  const std::string diff =
      unifiedDiff(openedText, *now, app.fstabPath + " (when this menu opened)", app.fstabPath + " (now)");
  if (diff.empty()) {
    app.showMessage("info", fmt::format("Nothing has changed in {} since this menu opened.", app.fstabPath));
    return {};
  }
  return app.showViewer("Review Changes",
                        fmt::format("What was written to {} since this menu opened", app.fstabPath),
                        diffLines(diff));
}

}  // namespace tarnwick
