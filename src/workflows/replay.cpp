#include "workflows/replay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/unified_diff.hpp"
#include "workflows/review.hpp"

namespace tarnwick {

namespace {

// One line per share whose changes the new text no longer takes.
std::vector<std::string> droppedLines(const Replayed& replayed) {
  std::vector<std::string> lines;
  std::vector<std::string> named;
  for (const DroppedPlan& dropped : replayed.dropped) {
    if (std::ranges::any_of(named, [&](const std::string& n) { return equalFold(n, dropped.share); })) {
      continue;
    }
    named.push_back(dropped.share);
    if (is(dropped.why, kNoSuchShare)) {
      lines.push_back(fmt::format("share {} was deleted by another program: its changes were not applied",
                                  quoted(dropped.share)));
    } else {
      lines.push_back(fmt::format("share {}: {}; its changes were not applied", quoted(dropped.share),
                                  dropped.why.message()));
    }
  }
  return lines;
}

}  // namespace

Result<Applied> applySessionPlan(App& app, Document& doc, const Plan& plan, const ParameterTable& table,
                                 std::optional<Plan> replayed) {
  Result<Applied> applied = applyPlan(doc, plan, table);
  if (applied) {
    app.configPlans.push_back(replayed ? std::move(*replayed) : plan);
  }
  return applied;
}

Result<std::optional<ReappliedConfig>> offerReapply(App& app, const std::string& readText,
                                                    const ParameterTable& table) {
  app.printf("Another program changed {} after I read it, so I wrote nothing. Your changes are kept.\n",
             app.configPath);
  Result<bool> again = app.confirm("Re-read the file and apply this session's changes again", true);
  if (!again && !is(again.error(), kCancelled)) {
    return fail(again.error());
  }
  // Esc is No: the session and its changes stay.
  if (!again || !*again) {
    return std::optional<ReappliedConfig>();
  }
  Result<std::string> text = readRegularFile(app.configPath);
  // The documents view the bytes of the text, which is held once.
  auto kept = text ? std::make_shared<const std::string>(std::move(*text)) : nullptr;
  Result<Document> read = kept ? parseConfig(kept) : Result<Document>(fail(text.error()));
  if (!read) {
    app.showMessage("warn", fmt::format("I cannot read {} again: {}. Your changes are kept.", app.configPath,
                                        read.error().message()));
    return std::optional<ReappliedConfig>();
  }
  ReappliedConfig out{kept, *read, *read};
  const std::size_t made = app.configPlans.size();
  Replayed replayed = replayPlans(out.edited, app.configPlans, table);
  app.configPlans = std::move(replayed.kept);
  const std::vector<std::string> dropped = droppedLines(replayed);

  std::vector<std::string> lines;
  lines.push_back(
      replayed.dropped.empty()
          ? fmt::format("I read {} again and applied this session's changes to it.", app.configPath)
          : fmt::format("I read {} again and applied {} of this session's {} changes to it.", app.configPath,
                        made - replayed.dropped.size(), made));
  lines.insert(lines.end(), dropped.begin(), dropped.end());
  lines.emplace_back("");
  lines.emplace_back("What the other program changed (kept):");
  for (std::string& line : diffLines(unifiedDiff(readText, *out.text, app.configPath + " (when I read it)",
                                                 app.configPath + " (on disk now)"))) {
    lines.push_back(std::move(line));
  }
  lines.emplace_back("");
  lines.emplace_back("What \"Write and exit\" would change now:");
  const std::string ours = unifiedDiff(*out.text, out.edited.serialize(), app.configPath + " (on disk now)",
                                       app.configPath + " (after Write)");
  if (ours.empty()) {
    lines.emplace_back("Nothing: the file already says what this session changed.");
  }
  for (std::string& line : diffLines(ours)) {
    lines.push_back(std::move(line));
  }
  TRY(app.showViewer("Review Changes",
                     fmt::format("{} changed meanwhile: its changes and yours", app.configPath), lines));
  for (const std::string& line : dropped) {
    app.println(line);
  }
  app.println("Choose \"Write and exit\" to save the file with both.");
  return std::optional<ReappliedConfig>(std::move(out));
}

}  // namespace tarnwick
