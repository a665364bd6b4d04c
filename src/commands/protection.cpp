// The protection switches of `shares set`: previous versions, the recycle bin
// and its retention rule, the audit log. The core plans them; here they join
// the share's edits, and the rule is written after the file was saved.
#include <fmt/format.h>

#include "base/file.hpp"
#include "base/text.hpp"
#include "commands/share_command.hpp"
#include "formats/share.hpp"
#include "formats/unified_diff.hpp"

namespace tarnwick::cli {

// Does nothing, and leaves settings, globals, notes and rules_ untouched, when no protection
// switch was given. Otherwise the folder comes from the path argument or, when that is empty, from
// the share already in the document. The plan sees the edits made so far; its edits are appended
// to them, while globals and notes are replaced.
Result<void> Command::protectionEdits(const Document& doc, const std::string& name, const std::string& path,
                                      std::vector<SettingEdit>& settings, std::vector<SettingEdit>& globals,
                                      std::vector<std::string>& notes) {
  Result<ProtectionChoice> choice = parseProtectionFlags(req_.previousVersions, req_.recycleBin, req_.audit);
  if (!choice) {
    return fail(choice.error());
  }
  if (!choice->any()) {
    return {};
  }
  std::shared_ptr<Section> section = doc.findSection(name);
  std::string folder = path;
  if (folder.empty() && section != nullptr) {
    folder = shareFromDocument(doc, *section).path;
  }
  // The section's own name is used when the document holds it, and the name as given when it does
  // not.
  Result<ProtectionPlan> plan =
      planProtection(doc, section ? section->name : name, folder, *choice, settings);
  if (!plan) {
    return fail(plan.error());
  }
  settings.insert(settings.end(), plan->edits.begin(), plan->edits.end());
  globals = std::move(plan->globalEdits);
  notes = std::move(plan->notes);
  // Cleared on every call, so when the plan is made again only the latest plan's rule is kept, and
  // rules_ never holds more than one.
  rules_.clear();
  if (plan->rule) {
    rules_.push_back(std::move(*plan->rule));
  }
  return {};
}

// A file counts as present when it reads, or when it fails for any reason other than not existing.
// An empty text means removal, which changes something only if the file is present. Otherwise, a
// missing file with rule text "x" makes current fail, so the rule changes.
bool ruleChanges(const TmpfilesRule& rule) {
  Result<std::string> current = readFile(rule.path);
  const bool exists = static_cast<bool>(current) || !isNotExist(current.error());
  return rule.text.empty() ? exists : !current || *current != rule.text;
}

Result<void> Command::ruleStep(Outcome& outcome) {
  for (const TmpfilesRule& rule : rules_) {
    if (!ruleChanges(rule)) {
      continue;
    }
    // The file is read again for the diff. A missing file is diffed from empty text.
    Result<std::string> current = readFile(rule.path);
    outcome.changed = true;
    outcome.diff += unifiedDiff(current ? *current : "", rule.text, rule.path, rule.path);
    if (rule.text.empty()) {
      outcome.messages.push_back(
          (req_.check ? "Would remove the recycle bin's rule " : "Removed the recycle bin's rule ") +
          rule.path);
    } else {
      // The rule is shown before it is written.
      outcome.messages.push_back((req_.check ? "Would write " : "Writing ") + rule.path + ":");
      for (std::string_view line : splitLines(rule.text)) {
        if (!line.empty()) {
          outcome.messages.push_back("  " + std::string(line));
        }
      }
    }
    // With --check, the messages and diff are recorded but nothing is written.
    if (req_.check) {
      continue;
    }
    if (Result<void> done = applyTmpfilesRule(rule, root_, sv_.isRoot()); !done) {
      return fail(Error::wrap("the recycle bin's rule " + rule.path, done.error()));
    }
  }
  return {};
}

}  // namespace tarnwick::cli
