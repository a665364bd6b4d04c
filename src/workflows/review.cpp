#include "workflows/review.hpp"

#include <fmt/format.h>

#include <algorithm>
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

// The section as the file would hold it. The comments left above its header
// by the deletion of the section before it are not its change.
std::string sectionText(const Section& section) {
  Document one;
  one.sections.push_back(std::make_shared<Section>(section));
  one.sections.back()->leading.clear();
  return one.serialize();
}

// A line as the normal form writes it: trimmed, and a setting with one blank
// on each side of its "=".
std::string normalForm(std::string_view line) {
  const std::string_view text = trimView(line);
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || text.starts_with('[') || text.starts_with('#') ||
      text.starts_with(';')) {
    return std::string(text);
  }
  return fmt::format("{} = {}", trimView(text.substr(0, eq)), trimView(text.substr(eq + 1)));
}

// Inside a hunk, where file names no longer come.
bool isChange(const std::string& line) {
  return line.starts_with('-') || line.starts_with('+');
}

// One run of removed lines and the added lines right after it, with the
// pairs that only change form turned into unchanged lines. Each unchanged line
// stands where it stands in both texts: the removed lines before it in the old
// text come before it, and so do the added lines before it in the new one, so
// that the lines read as the old file (unchanged and removed) and as the new
// one (unchanged and added) are each in their file's order.
std::size_t pairRun(const std::vector<std::string>& removed, const std::vector<std::string>& added,
                    std::vector<std::string>& out) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // removed, added; both in order
  std::size_t next = 0;
  for (std::size_t r = 0; r < removed.size(); ++r) {
    const std::string form = normalForm(std::string_view(removed[r]).substr(1));
    for (std::size_t a = next; a < added.size(); ++a) {
      if (normalForm(std::string_view(added[a]).substr(1)) == form) {
        pairs.emplace_back(r, a);
        next = a + 1;
        break;
      }
    }
  }
  std::size_t r = 0;
  std::size_t a = 0;
  for (const auto& [pr, pa] : pairs) {
    for (; r < pr; ++r) {
      out.push_back(removed[r]);
    }
    for (; a < pa; ++a) {
      out.push_back(added[a]);
    }
    out.push_back(" " + added[pa].substr(1));
    r = pr + 1;
    a = pa + 1;
  }
  for (; r < removed.size(); ++r) {
    out.push_back(removed[r]);
  }
  for (; a < added.size(); ++a) {
    out.push_back(added[a]);
  }
  return pairs.size();
}

}  // namespace

std::vector<std::string> reviewLines(const std::string& diff) {
  const std::vector<std::string> raw = diffLines(diff);
  std::vector<std::string> out;
  std::vector<std::string> hunk;  // the current hunk, from its @@ line
  std::size_t reformed = 0;
  bool changes = false;
  const auto endHunk = [&] {
    if (std::any_of(hunk.begin(), hunk.end(), isChange)) {
      out.insert(out.end(), hunk.begin(), hunk.end());
      changes = true;
    }
    hunk.clear();
  };
  for (std::size_t i = 0; i < raw.size();) {
    const std::string& line = raw[i];
    if (line.starts_with("@@")) {
      endHunk();
      hunk.push_back(line);
      ++i;
    } else if (hunk.empty()) {
      out.push_back(line);  // the file names
      ++i;
    } else if (line.starts_with('-')) {
      std::vector<std::string> removed;
      std::vector<std::string> added;
      for (; i < raw.size() && raw[i].starts_with('-'); ++i) {
        removed.push_back(raw[i]);
      }
      for (; i < raw.size() && raw[i].starts_with('+'); ++i) {
        added.push_back(raw[i]);
      }
      reformed += pairRun(removed, added, hunk);
    } else {
      hunk.push_back(line);
      ++i;
    }
  }
  endHunk();
  if (reformed == 0) {
    return out;
  }
  if (!changes) {
    return {fmt::format("Nothing changes but the form: {} line{} re-indented to the normal form.", reformed,
                        reformed == 1 ? "" : "s")};
  }
  out.emplace_back("");
  out.push_back(fmt::format("and {} line{} re-indented", reformed, reformed == 1 ? "" : "s"));
  return out;
}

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
                        reviewLines(diff));
}

Result<void> reviewConfigChanges(App& app, const Document& doc, const Document& registryDoc,
                                 const std::string& registryText) {
  Result<std::string> onDisk = readRegularFile(app.configPath);
  if (!onDisk && !isNotExist(onDisk.error())) {
    app.showMessage("warn",
                    fmt::format("I cannot read {} to compare: {}", app.configPath, onDisk.error().message()));
    return {};
  }
  const std::string fileDiff = unifiedDiff(onDisk.value_or(""), doc.serialize(),
                                           app.configPath + " (on disk)", app.configPath + " (after Write)");
  // The registry's text is what net conf list printed when it was read; Write
  // checks that it still does before it changes anything.
  const std::string registryDiff =
      unifiedDiff(registryText, registryDoc.serializeKeeping(registryText),
                  "Samba's registry (net conf list)", "Samba's registry (after Write)");
  if (fileDiff.empty() && registryDiff.empty()) {
    app.showMessage("info", "No changes to write.");
    return {};
  }
  std::vector<std::string> lines;
  if (!fileDiff.empty()) {
    lines = reviewLines(fileDiff);
  }
  if (!registryDiff.empty()) {
    if (!lines.empty()) {
      lines.emplace_back("");
    }
    lines.emplace_back("Samba's registry, changed through net conf:");
    for (std::string& line : diffLines(registryDiff)) {
      lines.push_back(std::move(line));
    }
  }
  return app.showViewer(
      "Review Changes",
      fmt::format("What \"Write and exit\" would change in {} and Samba's registry", app.configPath), lines);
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
