/*
 * Switches a share's previous versions, recycle bin and audit log, and shows its audit lines.
 * `applyProtection` is the common path: `planProtection` turns a `ProtectionChoice` into share and
 * global edits. These are applied together to the document through `applySessionPlan`, the plan's
 * notes are printed, and then its optional tmpfiles rule is compared with the file on disk and
 * written or removed after a yes. `editProtection` reads the current switches from the section's
 * enabled "vfs objects" line and offers to flip each one. `offerPresetProtection` asks only for
 * the switches a preset offers, and `viewAuditLog` reads, filters and shows the share's audit
 * lines.
 */
#include "workflows/protection.hpp"

#include <fmt/format.h>

#include "app/privilege.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "core/audit.hpp"
#include "core/edits.hpp"
#include "core/protection.hpp"
#include "formats/share.hpp"
#include "workflows/replay.hpp"

namespace tarnwick {
namespace {

// A refusal of the core as a sentence for the status frame.
std::string sentence(std::string_view text) {
  // Only an ASCII lower-case first letter is raised. For example, "no snapshots" becomes "No
  // snapshots.", and text already ending in '.' gets no second one.
  std::string line(text);
  if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') {
    line[0] = static_cast<char>(line[0] - 'a' + 'A');
  }
  if (!line.ends_with('.')) {
    line += '.';
  }
  return line;
}

// Keeps the value of the last enabled "vfs objects" line, so an earlier line overridden later does
// not count. Modules are then matched as whole words: "recycle" does not match "recycle2".
bool hasModule(const Section& section, std::string_view module) {
  std::string value;
  for (const Line& line : section.lines) {
    if (!line.disabled && !line.key.empty() && sambaNamesEqual(line.key.view(), "vfs objects")) {
      value = line.value.str();
    }
  }
  for (const std::string& word : splitUsers(value)) {
    if (word == module) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<void> applyProtection(App& app, Document& doc, const std::string& name, const ParameterTable& table,
                             const ProtectionChoice& choice) {
  std::shared_ptr<Section> section = doc.findSection(name);
  // A share that is no longer in the document is left alone without error.
  if (section == nullptr) {
    return {};
  }
  Result<ProtectionPlan> plan = planProtection(doc, name, shareFromDocument(doc, *section).path, choice);
  // A refused plan is a warning, not an error, and nothing in the document or on disk changes.
  if (!plan) {
    app.showMessage("warn", sentence(plan.error().message()));
    return {};
  }
  Plan edit;
  // Share and global edits go into one `Plan`, so they are applied together. The global edit is
  // added only when the plan has any.
  edit.edits.emplace_back(ShareEdit{name, plan->edits, std::nullopt, false, true});
  if (!plan->globalEdits.empty()) {
    edit.edits.emplace_back(GlobalEdit{plan->globalEdits});
  }
  // When applying fails, neither the notes nor the rule are shown.
  if (Result<Applied> applied = applySessionPlan(app, doc, edit, table); !applied) {
    return fail(applied.error());
  }
  for (const std::string& note : plan->notes) {
    app.println(note);
  }
  if (!plan->rule) {
    return {};
  }
  const TmpfilesRule& rule = *plan->rule;
  Result<std::string> current = readFile(rule.path);
  // Skips a rule already in place. An empty text means the rule should be gone, which holds only
  // when reading fails because the file does not exist. A non-empty text must equal the file's
  // contents. Any other read failure falls through to the prompt.
  if (rule.text.empty() ? !current && isNotExist(current.error()) : current && *current == rule.text) {
    return {};
  }
  // Shows either the path of the rule to remove or its non-blank lines, then asks for the matching
  // yes.
  Result<bool> go = [&]() -> Result<bool> {
    if (rule.text.empty()) {
      app.printf("The recycle bin's clean-up rule {} is no longer needed.\n", rule.path);
      return app.confirm("Remove this rule now", true);
    }
    app.printf("This rule in {} removes what was deleted long enough ago:\n", rule.path);
    for (std::string_view line : splitLines(rule.text)) {
      if (!line.empty()) {
        app.println("  " + std::string(line));
      }
    }
    return app.confirm("Write this rule now", true);
  }();
  if (!go) {
    return fail(go.error());
  }
  if (!*go) {
    return {};
  }
  DialogueRoot root(app);
  // A cancel propagates. Any other failure is only a warning, because the document's edits are
  // already made.
  if (Result<void> done = applyTmpfilesRule(rule, root, app.isRoot()); !done) {
    if (is(done.error(), kCancelled)) {
      return done;
    }
    app.showMessage("warn", fmt::format("I couldn't change {}: {}", rule.path, done.error().message()));
    return {};
  }
  app.println((rule.text.empty() ? "Removed " : "Wrote ") + rule.path + ".");
  return {};
}

// Built from the same `presetProtection(kind)` that `offerPresetProtection` reads, so the panel
// announces what is asked later. Parts are joined with commas and " and " before the last: with
// all three the line reads "…snapshots), a recycle bin that keeps deleted files 30 days and an
// audit log" for 30 days. A recycle offer of 0 days reads just "a recycle bin".
std::string presetProtectionLine(PresetKind kind) {
  const PresetProtection offer = presetProtection(kind);
  std::vector<std::string> parts;
  if (offer.previousVersions) {
    parts.emplace_back("previous versions (when the folder has snapshots)");
  }
  if (offer.recycleDays) {
    parts.push_back(*offer.recycleDays == 0
                        ? std::string("a recycle bin")
                        : fmt::format("a recycle bin that keeps deleted files {} days", *offer.recycleDays));
  }
  if (offer.audit) {
    parts.emplace_back("an audit log");
  }
  if (parts.empty()) {
    return "";
  }
  std::string list = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) {
    list += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  }
  return "After the form I offer " + list + ".";
}

Result<void> offerPresetProtection(App& app, Document& doc, const std::string& name, PresetKind kind) {
  const PresetProtection offer = presetProtection(kind);
  std::shared_ptr<Section> section = doc.findSection(name);
  if (section == nullptr) {
    return {};
  }
  ProtectionChoice choice;
  // Previous versions are asked for only when `detectSnapshots` finds a layout; the count picks
  // "snapshot" or "snapshots".
  if (offer.previousVersions) {
    const std::string path = shareFromDocument(doc, *section).path;
    if (const SnapshotLayout layout = detectSnapshots(path); layout.kind != SnapshotLayout::Kind::None) {
      app.printf("The folder {} has {} snapshot{} in {}.\n", path, layout.versions,
                 layout.versions == 1 ? "" : "s", layout.snapdir);
      Result<bool> yes = app.confirm("Offer them to Windows as Previous Versions", true);
      if (!yes) {
        return fail(yes.error());
      }
      if (*yes) {
        choice.previousVersions = true;
      }
    }
  }
  if (offer.recycleDays) {
    for (;;) {
      Result<std::string> answer = app.promptDefault(
          "Keep deleted files in a recycle bin for how many days (0 keeps them for ever, off for no bin)",
          std::to_string(*offer.recycleDays));
      if (!answer) {
        return fail(answer.error());
      }
      // Only the recycle answer is passed. An answer it cannot read asks again with the preset's
      // days as the default.
      Result<ProtectionChoice> read = parseProtectionFlags(std::nullopt, *answer, std::nullopt);
      if (!read) {
        app.showMessage("warn", "Type a number of days, 0, or off.");
        continue;
      }
      // A new share has no bin: off leaves it so.
      if (read->recycleDays && *read->recycleDays) {
        choice.recycleDays = read->recycleDays;
      }
      break;
    }
  }
  if (offer.audit) {
    // The preset's audit value is the answer offered first.
    Result<bool> yes =
        app.confirm("Log who creates, deletes, renames and changes files (audit log)", *offer.audit);
    if (!yes) {
      return fail(yes.error());
    }
    if (*yes) {
      choice.audit = true;
    }
  }
  // With nothing chosen, no plan is made, so no notes or rule appear.
  if (!choice.any()) {
    return {};
  }
  return applyProtection(app, doc, name, ParameterTable(), choice);
}

Result<void> viewAuditLog(App& app, const Document& doc, const std::string& share) {
  DialogueRoot root(app);
  // Reading may need root, so it gets a `DialogueRoot` and the current root state.
  Result<AuditLog> log = readAuditLog(app.runner(), doc, root, app.isRoot());
  if (!log) {
    return fail(log.error());
  }
  // An unreadable Samba log is only a warning; the lines found elsewhere are still shown.
  if (log->unreadable) {
    app.showMessage("warn", fmt::format("I couldn't read Samba's log: {}.", log->unreadable->message()));
  }
  const std::vector<AuditEntry> all = parseAuditLines(log->text, share);
  // Sources are joined as "A and B" when there are two, as "A, B, C" otherwise, and "any log" when
  // none were read.
  const std::string from =
      log->sources.empty() ? "any log" : join(log->sources, log->sources.size() == 2 ? " and " : ", ");
  if (all.empty()) {
    app.showMessage("info", fmt::format("I found no audit lines of share {} in {}.", visibleText(share),
                                        visibleText(from)));
    return {};
  }
  Result<std::string> term = app.promptDefault(
      "Show lines whose user, file or operation (delete, rename, write...) holds (blank for all)", "");
  if (!term) {
    return fail(term.error());
  }
  const std::vector<AuditEntry> shown = filterAudit(all, *term);
  std::vector<std::string> lines;
  for (const AuditEntry& entry : shown) {
    lines.push_back(auditLine(entry));
  }
  // Keeps the viewer from opening empty; its header still reads "0 of N lines".
  if (lines.empty()) {
    lines.push_back("No line matches.");
  }
  return app.showViewer(
      fmt::format("Audit Log Of Share {}", visibleText(share)),
      fmt::format("{} of {} lines, newest first, from {}", shown.size(), all.size(), visibleText(from)),
      lines);
}

Result<void> editProtection(App& app, Document& doc, const std::string& sectionName,
                            const ParameterTable& table) {
  for (;;) {
    // The section is looked up again each round, so the "on/off" labels reflect changes just
    // applied, and a share that is gone ends the menu.
    std::shared_ptr<Section> section = doc.findSection(sectionName);
    if (section == nullptr) {
      return {};
    }
    const bool versions = hasModule(*section, "shadow_copy2") || hasModule(*section, "snapper");
    const bool recycle = hasModule(*section, "recycle");
    const bool audit = hasModule(*section, "full_audit");
    const std::vector<tui::MenuOption> rows = {
        {"1", "versions", fmt::format("Previous versions: {}", versions ? "on" : "off"),
         "Windows' Previous Versions, from the folder's snapshots."},
        {"2", "recycle", fmt::format("Recycle bin: {}", recycle ? "on" : "off"),
         "Deleted files kept in .recycle, removed after some days."},
        {"3", "audit", fmt::format("Audit log: {}", audit ? "on" : "off"),
         "Who created, deleted, renamed or changed which file."},
        {"4", "view", "View the audit log", "The share's audit lines, newest first."},
        {"b", "", "Back", "Return to the list of settings."},
    };
    auto choice = app.chooseMenu(fmt::format("Protection Of Share {}", sectionName),
                                 "Previous versions, recycle bin and audit log", {}, rows);
    if (!choice) {
      // Cancelling this menu leaves it quietly, while other errors propagate.
      return is(choice.error(), kCancelled) ? Result<void>{} : fail(choice.error());
    }
    if (choice->empty()) {
      return {};
    }
    // Only the field for the chosen row is set, so the other switches are left as they are.
    ProtectionChoice wanted;
    if (*choice == "versions") {
      wanted.previousVersions = !versions;
    } else if (*choice == "audit") {
      wanted.audit = !audit;
    } else if (*choice == "recycle") {
      // The default flips the bin: "off" when it is on, "30" when it is off, so pressing Enter
      // changes it.
      Result<std::string> answer = app.promptDefault(
          "Keep deleted files for how many days (0 keeps them for ever, off turns the bin off)",
          recycle ? "off" : "30");
      if (!answer) {
        return fail(answer.error());
      }
      Result<ProtectionChoice> read = parseProtectionFlags(std::nullopt, *answer, std::nullopt);
      if (!read) {
        app.showMessage("warn", "Type a number of days, 0, or off.");
        // An unreadable answer goes back to the menu without applying anything.
        continue;
      }
      wanted = *read;
    } else if (*choice == "view") {
      TRY(viewAuditLog(app, doc, sectionName));
      continue;
    }
    // Each choice is applied to the document at once, and the loop then redraws with the new
    // state.
    TRY(applyProtection(app, doc, sectionName, table, wanted));
  }
}

}  // namespace tarnwick
