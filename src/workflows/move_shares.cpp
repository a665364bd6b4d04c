/*
 * Moves chosen shares between the smb.conf file and Samba's registry, the two stores read through
 * DialogueFile and DialogueRegistry. runMoveShares reads and parses both stores, and movable picks
 * the candidates. markShares collects the user's choice from the rows of moveMenuOptions, and
 * planMove builds a plan whose before and after texts previewLines turns into diffs. Only after a
 * confirmation and a check of the new smb.conf text does moveShares write both stores; offerReload
 * follows. Every path that stops before moveShares returns false, so the caller knows nothing was
 * written.
 */
#include "workflows/move_shares.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "formats/share.hpp"
#include "formats/unified_diff.hpp"
#include "workflows/reload.hpp"
#include "workflows/review.hpp"
#include "workflows/save.hpp"
#include "workflows/stores.hpp"

namespace tarnwick {

// Each share row's value is "share:" plus its index into shares, which markShares parses back,
// while the shown key counts from 1: the third share has key "3" and value "share:2". marked must
// be at least as long as shares.
std::vector<tui::MenuOption> moveMenuOptions(const std::vector<std::string>& shares,
                                             const std::vector<bool>& marked) {
  std::vector<tui::MenuOption> rows;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    rows.push_back(
        {std::to_string(i + 1), "share:" + std::to_string(i), (marked[i] ? "[x] " : "[ ] ") + shares[i], ""});
  }
  // Picks the label of the "a" row: once every share is marked it offers to unmark them, otherwise
  // to mark them all.
  const bool all = std::ranges::all_of(marked, [](bool m) { return m; });
  rows.push_back({"a", "all", all ? "Unmark all" : "Mark all", ""});
  rows.push_back({"m", "move", "Move the marked shares", "Shows what moves before anything changes"});
  // The empty value is what markShares reads as Back.
  rows.push_back({"b", "", "Back", "Return to the server menu."});
  return rows;
}

namespace {

// The shares of the store they would leave that the other store lacks.
std::vector<std::string> movable(MoveWay way, const Document& file, const Document& registry) {
  // ToRegistry takes shares from the file into the registry; the other way swaps the two roles.
  const Document& from = way == MoveWay::ToRegistry ? file : registry;
  const Document& into = way == MoveWay::ToRegistry ? registry : file;
  std::vector<std::string> names;
  for (const auto& section : from.shareSections()) {
    // A name is offered only when the target store has no section of that name and the source
    // holds exactly one, so a share written twice in the source is never offered.
    if (!into.findSection(section->name) && from.sectionCount(section->name) == 1) {
      names.push_back(section->name);
    }
  }
  return names;
}

// The marked shares, or nothing for Back.
Result<std::optional<std::vector<std::string>>> markShares(App& app, MoveWay way,
                                                           const std::vector<std::string>& shares) {
  std::vector<bool> marked(shares.size(), false);
  const std::string title =
      way == MoveWay::ToRegistry ? "Move Shares To The Registry" : "Move Shares To The File";
  for (;;) {
    const std::size_t count = static_cast<std::size_t>(std::ranges::count(marked, true));
    Result<std::string> choice =
        app.chooseMenu(title, fmt::format("Pick a share to mark it; {} of {} marked.", count, shares.size()),
                       {}, moveMenuOptions(shares, marked));
    // A cancel counts as Back, with nothing chosen; any other error goes up.
    if (!choice) {
      if (is(choice.error(), kCancelled)) {
        return std::optional<std::vector<std::string>>();
      }
      return fail(choice.error());
    }
    if (choice->empty()) {
      return std::optional<std::vector<std::string>>();
    }
    if (*choice == "all") {
      // "all" works on the whole list: with 3 of 3 marked it clears every mark, and with 1 of 3 it
      // marks all three.
      const bool all = count == shares.size();
      std::fill(marked.begin(), marked.end(), !all);
    } else if (*choice == "move") {
      // Move with nothing marked shows a hint and the menu again instead of leaving.
      if (count == 0) {
        app.showMessage("info", "Mark at least one share first.");
        continue;
      }
      std::vector<std::string> picked;
      // The picked names keep the order of shares, not the order in which they were marked.
      for (std::size_t i = 0; i < shares.size(); ++i) {
        if (marked[i]) {
          picked.push_back(shares[i]);
        }
      }
      return std::optional(std::move(picked));
    } else if (choice->starts_with("share:")) {
      // substr(6) drops the six characters of "share:"; an index beyond the list is ignored rather
      // than toggled.
      const std::size_t i = std::stoul(choice->substr(6));
      if (i < marked.size()) {
        marked[i] = !marked[i];
      }
    }
  }
}

std::vector<std::string> previewLines(const MovePlan& plan, const std::string& configPath) {
  // in is true when shares go into the registry; it decides which store is named as the source and
  // which as the target throughout the text.
  const bool in = plan.way == MoveWay::ToRegistry;
  std::vector<std::string> lines;
  lines.push_back(fmt::format("{} {} move from {} into {}:", plan.shares.size(),
                              plan.shares.size() == 1 ? "share" : "shares",
                              in ? configPath : "Samba's registry", in ? "Samba's registry" : configPath));
  for (const std::string& share : plan.shares) {
    lines.push_back("  " + share);
  }
  lines.emplace_back("");
  if (plan.includeAdded) {
    lines.push_back(
        fmt::format("{} gets \"include = registry\" as the last line of [global], so that Samba "
                    "reads the registry.",
                    configPath));
  }
  if (plan.commentsLeft) {
    lines.emplace_back(
        "The comment lines inside these shares stay behind: the registry keeps none (the backup of smb.conf "
        "has "
        "them).");
  }
  lines.push_back(in ? "Both are backed up first. The registry is read back, and only when it holds exactly "
                       "these shares do they leave smb.conf."
                     : "Both are backed up first. smb.conf takes the shares before they leave the registry.");
  lines.emplace_back("");
  lines.push_back("What changes in " + configPath + ":");
  // Each diff compares a store's text as read with the text the plan would leave, so the user sees
  // the changes to both stores before confirming.
  for (std::string& line : diffLines(unifiedDiff(plan.file.text, plan.fileText, configPath + " (now)",
                                                 configPath + " (after the move)"))) {
    lines.push_back(std::move(line));
  }
  lines.emplace_back("");
  lines.emplace_back("What changes in Samba's registry (net conf list):");
  for (std::string& line :
       diffLines(unifiedDiff(plan.registry.text, plan.registryText, "Samba's registry (now)",
                             "Samba's registry (after the move)"))) {
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

Result<bool> runMoveShares(App& app, MoveWay way, const ParameterTable& table, bool unsavedEdits) {
  DialogueFile file(app);
  DialogueRegistry registry(app);
  Result<Snapshot> fileNow = file.store.read();
  if (!fileNow) {
    app.showMessage("warn", fmt::format("I cannot read {}: {}.", app.configPath, fileNow.error().message()));
    return false;
  }
  Result<Snapshot> registryNow = registry.store.read();
  if (!registryNow) {
    // A cancel while reading the registry goes up as an error; any other failure becomes a warning
    // and a false result.
    if (is(registryNow.error(), kCancelled)) {
      return fail(registryNow.error());
    }
    app.showMessage("warn",
                    fmt::format("I cannot read Samba's registry: {}.", registryNow.error().message()));
    return false;
  }
  Result<Document> fileDoc = parseConfig(fileNow->text);
  Result<Document> registryDoc = parseConfig(registryNow->text);
  // When both texts fail to parse, the file's error is the one shown.
  if (!fileDoc || !registryDoc) {
    app.showMessage("warn",
                    fmt::format("I cannot read {}: {}.", fileDoc ? "Samba's registry" : app.configPath,
                                (fileDoc ? registryDoc : fileDoc).error().message()));
    return false;
  }
  const std::vector<std::string> shares = movable(way, *fileDoc, *registryDoc);
  if (shares.empty()) {
    app.showMessage("info",
                    way == MoveWay::ToRegistry
                        ? fmt::format("{} has no share that the registry lacks.", app.configPath)
                        : fmt::format("Samba's registry has no share that {} lacks.", app.configPath));
    return false;
  }
  Result<std::optional<std::vector<std::string>>> picked = markShares(app, way, shares);
  if (!picked || !*picked) {
    // Back from the marking gives false; an error from it goes up.
    return picked ? Result<bool>(false) : fail(picked.error());
  }
  Result<MovePlan> plan = planMove(way, *fileNow, *registryNow, **picked);
  if (!plan) {
    app.showMessage("warn", fmt::format("{}.", plan.error().message()));
    return false;
  }
  TRY(app.showViewer(way == MoveWay::ToRegistry ? "Move Shares To The Registry" : "Move Shares To The File",
                     "What moves, and what changes in smb.conf and in the registry",
                     previewLines(*plan, app.configPath)));
  std::string question = fmt::format("Move {} now", plan->shares.size() == 1 ? "this share" : "these shares");
  // The plan is built from the texts just read, so edits made in this session but not saved are
  // lost; the question then says so.
  if (unsavedEdits) {
    app.println(
        "Moving shares saves smb.conf and the registry now: the changes of this session that were not "
        "written go.");
    question += " and drop your unsaved changes";
  }
  Result<bool> yes = app.confirm(question, false);
  if (!yes) {
    return fail(yes.error());
  }
  if (!*yes) {
    app.println("Nothing was moved.");
    return false;
  }
  // The new smb.conf text is checked against its current text before anything is written; a
  // refusal here still means nothing moved, so the result is false.
  if (auto checked = checkConfigText(app, plan->fileText, plan->file.text); !checked) {
    if (is(checked.error(), kCancelled)) {
      return fail(checked.error());
    }
    app.showMessage("warn", fmt::format("Nothing was moved: {}.", checked.error().message()));
    return false;
  }
  Result<Moved> moved = moveShares(*plan, file.store, registry.store, table);
  if (!moved) {
    if (is(moved.error(), kCancelled)) {
      return fail(moved.error());
    }
    app.showMessage("warn", fmt::format("Nothing was moved: {}.", moved.error().message()));
    // Returns true even though the move failed, since the stores may have changed and the caller
    // must read both again.
    return true;
  }
  app.printf("Moved {} {} into {}.\n", plan->shares.size(), plan->shares.size() == 1 ? "share" : "shares",
             way == MoveWay::ToRegistry ? "Samba's registry" : app.configPath);
  if (plan->includeAdded) {
    app.printf("{} now includes the registry (include = registry).\n", app.configPath);
  }
  // An empty path means no backup was reported for that store, and nothing is printed for it.
  if (!moved->fileBackup.empty()) {
    app.printf("Backup of {} saved to {}\n", app.configPath, moved->fileBackup);
  }
  if (!moved->registryBackup.empty()) {
    app.printf("Backup of Samba's registry saved to {}\n", moved->registryBackup);
  }
  // On a cluster every node's Samba reloads: the shares moved into the
  // registry reach them all, those moved into the file only this node.
  TRY(offerReload(app, *fileDoc, way == MoveWay::ToRegistry ? ChangeKept::Registry : ChangeKept::File));
  return true;
}

}  // namespace tarnwick
