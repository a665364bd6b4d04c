/*
 * Keeps each edit a dialogue applies as a plan in app.configPlans, so that when another program
 * changes the configuration before the save, the plans for that store can be replayed on its new
 * text. applySessionPlan fills the list, so edits must go through it to be replayed. offerReapply
 * asks first, then rereads the store and splits the list by store. It replays only the target
 * store's plans through replayPlans, then rebuilds the list from the other store's plans and the
 * replays the new text took. It shows a viewer with the other program's changes and what a write
 * would change now, and returns the reread text with an unchanged and an edited document.
 */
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
    // Several dropped plans can name one share, compared without case, so each share gets a single
    // line: refused plans for "Docs" and "docs" give one line.
    if (std::ranges::any_of(named, [&](const std::string& n) { return equalFold(n, dropped.share); })) {
      continue;
    }
    named.push_back(dropped.share);
    // kNoSuchShare means the share is gone from the new text; any other refusal is shown with its
    // own message.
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
    // The narrower plan from the dialogue is kept when given, so values the user left alone are
    // not restated over another program's change of them.
    Plan kept = replayed ? std::move(*replayed) : plan;
    // The screens of one section (its settings, its protection) change the
    // document they were given: the registry's is known by its place.
    if (&doc == app.registryDocument) {
      // Identity of the object, not its contents, marks the registry's document; any other
      // document leaves the plan's store as it was.
      kept.store = StoreKind::Registry;
    }
    app.configPlans.push_back(std::move(kept));
  }
  return applied;
}

Result<std::optional<ReappliedConfig>> offerReapply(App& app, const std::string& readText,
                                                    const ParameterTable& table) {
  // The file form rereads app.configPath only when the user says yes; the lambda captures app by
  // reference, so it is used only within this call.
  return offerReapply(app, readText, table,
                      ReapplyTarget{StoreKind::File, app.configPath, [&app]() -> Result<std::string> {
                                      return readRegularFile(app.configPath);
                                    }});
}

Result<std::optional<ReappliedConfig>> offerReapply(App& app, const std::string& readText,
                                                    const ParameterTable& table,
                                                    const ReapplyTarget& target) {
  const std::string& shown = target.name;
  app.printf("Another program changed {} after I read it, so I wrote nothing. Your changes are kept.\n",
             shown);
  Result<bool> again = app.confirm(target.store == StoreKind::File
                                       ? "Re-read the file and apply this session's changes again"
                                       : "Re-read the registry and apply this session's changes again",
                                   true);
  // A cancel falls through and is treated as No; any other failure of the question is returned.
  if (!again && !is(again.error(), kCancelled)) {
    return fail(again.error());
  }
  // Esc is No: the session and its changes stay.
  if (!again || !*again) {
    return std::optional<ReappliedConfig>();
  }
  Result<std::string> text = target.reread();
  // The documents view the bytes of the text, which is held once.
  auto kept = text ? std::make_shared<const std::string>(std::move(*text)) : nullptr;
  Result<Document> read = kept ? parseConfig(kept) : Result<Document>(fail(text.error()));
  if (!read) {
    app.showMessage("warn", fmt::format("I cannot read {} again: {}. Your changes are kept.", shown,
                                        read.error().message()));
    return std::optional<ReappliedConfig>();
  }
  // Both documents start from the same parse; only edited receives the replayed plans.
  ReappliedConfig out{kept, *read, *read};
  std::vector<Plan> mine;
  std::vector<Plan> others;
  // The plans are moved out, so app.configPlans must be rebuilt below: the other store's plans
  // first, then the kept replays, while refused plans are gone.
  for (Plan& plan : app.configPlans) {
    (plan.store == target.store ? mine : others).push_back(std::move(plan));
  }
  // Counted before replay, so with 5 plans and 2 dropped the line reads "3 of this session's 5
  // changes".
  const std::size_t made = mine.size();
  Replayed replayed = replayPlans(out.edited, mine, table);
  app.configPlans = std::move(others);
  app.configPlans.insert(app.configPlans.end(), replayed.kept.begin(), replayed.kept.end());
  const std::vector<std::string> dropped = droppedLines(replayed);

  std::vector<std::string> lines;
  lines.push_back(replayed.dropped.empty()
                      ? fmt::format("I read {} again and applied this session's changes to it.", shown)
                      : fmt::format("I read {} again and applied {} of this session's {} changes to it.",
                                    shown, made - replayed.dropped.size(), made));
  lines.insert(lines.end(), dropped.begin(), dropped.end());
  lines.emplace_back("");
  lines.emplace_back("What the other program changed (kept):");
  const std::string now = target.store == StoreKind::File ? " (on disk now)" : " (now)";
  for (std::string& line :
       diffLines(unifiedDiff(readText, *out.text, shown + " (when I read it)", shown + now))) {
    lines.push_back(std::move(line));
  }
  lines.emplace_back("");
  lines.emplace_back("What \"Write and exit\" would change now:");
  // A registry's edited document is serialized keeping the current text's form; a file's is
  // serialized whole.
  const std::string ours = unifiedDiff(
      *out.text,
      target.store == StoreKind::File ? out.edited.serialize() : out.edited.serializeKeeping(*out.text),
      shown + now, shown + " (after Write)");
  // An empty diff means the new text already holds every replayed change.
  if (ours.empty()) {
    lines.emplace_back(target.store == StoreKind::File
                           ? "Nothing: the file already says what this session changed."
                           : "Nothing: the registry already says what this session changed.");
  }
  for (std::string& line : diffLines(ours)) {
    lines.push_back(std::move(line));
  }
  TRY(app.showViewer("Review Changes", fmt::format("{} changed meanwhile: its changes and yours", shown),
                     lines));
  // The dropped lines are printed again after the viewer closes, so they stay on screen.
  for (const std::string& line : dropped) {
    app.println(line);
  }
  app.println("Choose \"Write and exit\" to save the file with both.");
  return std::optional<ReappliedConfig>(std::move(out));
}

}  // namespace tarnwick
