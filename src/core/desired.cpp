/*
 * Turns a list of desired shares into one edit Plan on a Document and applies it. desiredEdits
 * checks each share's fields into SettingEdits without looking at the file. applyDesiredShares
 * does this for every share first, then matches shares to the file's sections by folded name,
 * builds records for new shares, adds protection and Windows-permission edits, optionally removes
 * unnamed sections, and applies the plan once. Results are recorded per share, in share order,
 * before the plan runs. Shares that already existed are marked Changed afterwards by comparing
 * their lines with a copy taken before.
 */
#include "core/desired.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/text.hpp"
#include "core/checks.hpp"
#include "core/root.hpp"
#include "core/windows_acl.hpp"
#include "formats/share.hpp"

namespace tarnwick {

bool keptFromPrune(std::string_view sectionName) {
  // Name matching trims and ignores case, so " Homes " is kept too.
  const std::string_view name = trimView(sectionName);
  return isGlobalSectionName(name) || equalFold(name, "homes") || equalFold(name, "printers");
}

std::string_view resultWord(DesiredResult::Kind kind) {
  switch (kind) {
    case DesiredResult::Kind::Added:
      return "added";
    case DesiredResult::Kind::Changed:
      return "changed";
    case DesiredResult::Kind::Unchanged:
      return "unchanged";
    case DesiredResult::Kind::Removed:
      return "removed";
  }
  // Only for a value outside the enum.
  return "";
}

Result<std::vector<SettingEdit>> desiredEdits(const DesiredShare& share, const ParameterTable& table) {
  auto name = checkShareName(share.name);
  if (!name) {
    // Every error below starts with "line N: share "name": field", so a refusal points into the
    // desired document.
    return fail(Error::wrap(fmt::format("line {}: name", share.line), name.error()));
  }
  const std::string where = fmt::format("line {}: share {}", share.line, quoted(*name));
  const auto field = [&](std::string_view f) { return fmt::format("{}: {}", where, f); };
  std::vector<SettingEdit> edits;
  if (share.path) {
    std::string p = trim(*share.path);
    if (auto ok = checkValueText(p); !ok) {
      return fail(Error::wrap(field("path"), ok.error()));
    }
    // Checked after trimming: " /srv/a" passes, "srv/a" is refused.
    if (!p.starts_with('/')) {
      return fail(fmt::format("{}: {} is not absolute: a share's folder is written from the root, /srv/share",
                              field("path"), quoted(*share.path)));
    }
    edits.push_back({"path", cleanPath(p)});
  }
  if (share.comment) {
    std::string c = trim(*share.comment);
    if (auto ok = checkValueText(c); !ok) {
      return fail(Error::wrap(field("comment"), ok.error()));
    }
    // A comment that is blank after trimming becomes an edit without a value, not an empty string.
    edits.push_back({"comment", c.empty() ? std::nullopt : std::optional(c)});
  }
  const std::pair<const char*, const std::optional<bool>*> flags[] = {
      {"browseable", &share.browseable}, {"read only", &share.readOnly}, {"guest ok", &share.guestOK}};
  for (const auto& [param, given] : flags) {
    // Only the flags the document gives produce edits; an unset one leaves the file's value alone.
    if (*given) {
      edits.push_back({param, **given ? "yes" : "no"});
    }
  }
  if (share.validUsers) {
    for (const auto& user : *share.validUsers) {
      if (auto ok = checkValueText(user); !ok) {
        return fail(Error::wrap(field("valid_users"), ok.error()));
      }
      if (auto ok = checkAccountName(user); !ok) {
        return fail(Error::wrap(field("valid_users"), ok.error()));
      }
    }
    // Each name is checked as value text and as an account name. An empty list becomes an edit
    // without a value.
    edits.push_back({"valid users",
                     share.validUsers->empty() ? std::nullopt : std::optional(joinUsers(*share.validUsers))});
  }
  for (const auto& [key, value] : share.settings) {
    const std::string f = field(fmt::format("settings {}", quoted(key)));
    // Refused here, because a name holding = could not be written back as one key.
    if (key.find('=') != std::string::npos) {
      return fail(f + ": a setting's name cannot hold =");
    }
    Result<SettingEdit> edit =
        checkShareSetting(table, key, value ? std::optional<std::string_view>(*value) : std::nullopt);
    if (!edit) {
      return fail(Error::wrap(f, edit.error()));
    }
    edits.push_back(std::move(*edit));
  }
  // Checked over every edit of the share, fields and settings alike, so two fields that ask for
  // opposite things are refused together.
  if (auto both = contradiction(table, edits)) {
    return fail(fmt::format("{}: the fields ask for {} at once: give one of them", where, *both));
  }
  return edits;
}

namespace {

// The protection switches of one share of the document, planned as `shares
// set` plans its flags: their settings join the share's edits, the [global]
// edits they need go to globals (once), their rule and notes to applied.
Result<void> protectShare(const Document& doc, const DesiredShare& share, std::size_t index,
                          std::vector<SettingEdit>& settings, std::vector<SettingEdit>& globals,
                          DesiredApplied& applied) {
  // Copies the three switches into one choice. A share that asks for none returns with no edits
  // and no rule.
  ProtectionChoice choice;
  choice.previousVersions = share.previousVersions;
  choice.recycleDays = share.recycleDays;
  choice.audit = share.audit;
  if (!choice.any()) {
    return {};
  }
  const std::string name = trim(share.name);
  // The given path, cleaned, or else the path of the share's existing section, so a switch on an
  // existing share can plan without a path field.
  std::string folder = share.path ? cleanPath(trim(*share.path)) : "";
  if (const auto section = doc.findSection(name); section && folder.empty()) {
    folder = shareFromDocument(doc, *section).path;
  }
  // Each switch alone first, so that a refusal names its field.
  const std::pair<const char*, ProtectionChoice> fields[] = {
      {"previous_versions",
       ProtectionChoice{share.previousVersions, std::nullopt, std::nullopt, std::nullopt}},
      {"recycle_bin", ProtectionChoice{std::nullopt, share.recycleDays, std::nullopt, std::nullopt}},
  };
  // Only previous_versions and recycle_bin are tried alone; audit is checked only as part of the
  // whole choice below. These trial plans are used only for their errors.
  for (const auto& [field, alone] : fields) {
    if (alone.any()) {
      if (auto planned = planProtection(doc, name, folder, alone, settings); !planned) {
        return fail(Error::wrap(fmt::format("line {}: share {}: {}", share.line, quoted(name), field),
                                planned.error()));
      }
    }
  }
  // The whole choice sees the share's edits so far, so the plan can take into account what the
  // settings already ask for.
  Result<ProtectionPlan> plan = planProtection(doc, name, folder, choice, settings);
  if (!plan) {
    return fail(Error::wrap(fmt::format("line {}: share {}", share.line, quoted(name)), plan.error()));
  }
  settings.insert(settings.end(), plan->edits.begin(), plan->edits.end());
  for (SettingEdit& edit : plan->globalEdits) {
    // Global edits and notes are added only if not already present, so two shares that need the
    // same [global] change add it once.
    if (std::ranges::find(globals, edit) == globals.end()) {
      globals.push_back(std::move(edit));
    }
  }
  if (plan->rule) {
    // The rule is keyed by the share's index, which is also its index in applied.results.
    applied.rules.emplace_back(index, std::move(*plan->rule));
  }
  for (std::string& note : plan->notes) {
    if (std::ranges::find(applied.notes, note) == applied.notes.end()) {
      applied.notes.push_back(std::move(note));
    }
  }
  return {};
}

}  // namespace

Result<DesiredApplied> applyDesiredShares(Document& doc, const DesiredShares& desired,
                                          const ParameterTable& table, bool prune,
                                          const std::vector<std::string>& keep) {
  // Every share is checked before the file counts: a refused value never
  // depends on what the file holds.
  std::vector<std::vector<SettingEdit>> edits;
  // Any refused share ends the call here, before the document is looked at or changed.
  edits.reserve(desired.shares.size());
  for (const DesiredShare& share : desired.shares) {
    auto checked = desiredEdits(share, table);
    if (!checked) {
      return fail(checked.error());
    }
    edits.push_back(std::move(*checked));
  }

  // The sections by folded name, counted: Samba merges sections of one name.
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& section : doc.sections) {
    // [Data] and [data] both count under "data", so such a pair is refused below rather than
    // guessed between.
    ++counts[toLower(trim(section->name))];
  }
  Plan plan;
  DesiredApplied applied;
  std::vector<SettingEdit> globals;
  std::vector<std::vector<Line>> before;
  for (std::size_t i = 0; i < desired.shares.size(); ++i) {
    const DesiredShare& share = desired.shares[i];
    const std::string name = trim(share.name);
    const auto found = counts.find(toLower(name));
    const std::size_t count = found == counts.end() ? 0 : found->second;
    if (count > 1) {
      return fail(
          fmt::format("line {}: share {} appears {} times in the file; Samba merges them, so I do "
                      "not pick one: join them by hand first",
                      share.line, quoted(name), count));
    }
    ShareEdit edit{name, {}, std::nullopt, false, false};
    // No section of that name yet: the share is created and must have a path.
    if (count == 0) {
      if (!share.path) {
        return fail(fmt::format("line {}: share {} does not exist yet: a new share needs a path", share.line,
                                quoted(name)));
      }
      // A new share is written in the order of the share record, as set writes it.
      const auto word = [](const std::optional<bool>& b, const char* otherwise) {
        return b ? std::string(*b ? "yes" : "no") : std::string(otherwise);
      };
      // Unset flags take browseable yes, read only no and guest ok no. The checked edits are still
      // appended after these record settings below.
      ShareConfig fresh{name,
                        cleanPath(trim(*share.path)),
                        share.comment ? trim(*share.comment) : "",
                        word(share.browseable, "yes"),
                        word(share.readOnly, "no"),
                        word(share.guestOK, "no"),
                        share.validUsers.value_or(std::vector<std::string>{})};
      edit.settings = recordEdits(fresh);
      applied.results.push_back({DesiredResult::Kind::Added, name});
      // An empty entry keeps before index-aligned with the shares for the comparison at the end.
      before.emplace_back();
    } else {
      const auto section = doc.findSection(name);
      // With count 1 the section exists. The result starts as Unchanged, with the file's own
      // spelling of the name, and may become Changed after the plan.
      applied.results.push_back({DesiredResult::Kind::Unchanged, section->name});
      before.push_back(section->lines);
    }
    edit.settings.insert(edit.settings.end(), edits[i].begin(), edits[i].end());
    TRY(protectShare(doc, share, i, edit.settings, globals, applied));
    if (share.windowsPermissions) {
      // On top of the modules the share will have, settings and protection
      // switches included.
      std::string vfs;
      // Starts from the existing section's vfs objects. Any vfs objects edit in the share's edits
      // then overrides it, the last one winning, and an edit without a value counts as empty.
      if (count > 0) {
        vfs = shareVfsObjects(*doc.findSection(name));
      }
      for (const SettingEdit& e : edit.settings) {
        if (sambaNamesEqual(e.name, "vfs objects")) {
          vfs = e.value.value_or("");
        }
      }
      for (SettingEdit& e : windowsPermissionEdits(vfs, *share.windowsPermissions)) {
        edit.settings.push_back(std::move(e));
      }
    }
    plan.edits.emplace_back(std::move(edit));
  }
  if (!globals.empty()) {
    // One GlobalEdit holding every share's [global] needs, after all share edits.
    plan.edits.emplace_back(GlobalEdit{std::move(globals)});
  }
  if (prune) {
    // Desired names and keep names, folded, are never removed.
    std::unordered_map<std::string, bool> named;
    for (const DesiredShare& share : desired.shares) {
      named[toLower(trim(share.name))] = true;
    }
    for (const std::string& name : keep) {
      named[toLower(trim(name))] = true;
    }
    for (const auto& section : doc.sections) {
      const std::string folded = toLower(trim(section->name));
      if (keptFromPrune(section->name) || named.contains(folded)) {
        continue;
      }
      named[folded] = true;  // one removal takes every section of the name
      plan.edits.emplace_back(ShareRemoval{trim(section->name)});
      // The share's retention rule goes with it.
      applied.rules.emplace_back(applied.results.size(),
                                 TmpfilesRule{recycleRulePath(trim(section->name)), ""});
      applied.results.push_back({DesiredResult::Kind::Removed, section->name});
    }
  }
  // The file is changed only here, once, after every share has been planned without error.
  auto done = applyPlan(doc, plan, table);
  if (!done) {
    return fail(done.error());
  }
  // Only the share results are revisited; Removed entries follow them and stay as they are.
  for (std::size_t i = 0; i < desired.shares.size(); ++i) {
    DesiredResult& result = applied.results[i];
    if (result.kind == DesiredResult::Kind::Added) {
      continue;
    }
    const auto section = doc.findSection(trim(desired.shares[i].name));
    // A section that is gone, or lines that differ from the copy, mark the share Changed. Added
    // results stay Added.
    if (section == nullptr || section->lines != before[i]) {
      result.kind = DesiredResult::Kind::Changed;
    }
  }
  return applied;
}

}  // namespace tarnwick
