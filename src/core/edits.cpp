/*
 * Turns plans of share, removal, global and registry edits into changes of a parsed smb.conf
 * Document. applyPlan runs a plan's edits in order on a copy and writes the copy back only when
 * every edit succeeds. Share and global edits go through applySettings: each SettingEdit is
 * resolved to Samba's own parameter name and value, then setParameter or unsetParameter runs on a
 * copy of the section. Sections are held by shared_ptr, so every change builds a new Section and
 * swaps its pointer in. replayPlans feeds a session's plans through applyPlan one by one, dropping
 * those a newer file refuses and every later plan that names one of their shares.
 */
#include "core/edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "core/registry.hpp"
#include "formats/security_review.hpp"

namespace tarnwick {

// These are attached as causes to applyPlan's refusals, so the kind of refusal can be recognised
// apart from the formatted message.
const Error kShareExists("a share with that name already exists");
const Error kNoSuchShare("there is no such share");
const Error kShareTwice("the share heads more than one section");

namespace {

// This is the fallback table that recordTable parses. Each line gives a parameter and its type,
// with FLAG_SYNONYM on another name; the P_BOOLREV entries are the inverse synonyms of read only,
// whose yes/no resolveEdit turns round.
constexpr std::string_view kRecordParameters = R"([local]
browseable=P_BOOL, (synonyms: browsable)
browsable=P_BOOL,FLAG_SYNONYM (synonym of browseable)
comment=P_STRING,
guest ok=P_BOOL, (synonyms: public)
public=P_BOOL,FLAG_SYNONYM (synonym of guest ok)
path=P_STRING, (synonyms: directory)
directory=P_STRING,FLAG_SYNONYM (synonym of path)
read only=P_BOOL, (synonyms: writeable[i], writable[i], write ok[i])
writeable=P_BOOLREV,FLAG_SYNONYM (inverse synonym of read only)
writable=P_BOOLREV,FLAG_SYNONYM (inverse synonym of read only)
write ok=P_BOOLREV,FLAG_SYNONYM (inverse synonym of read only)
valid users=P_CMDLIST,
hosts allow=P_CMDLIST, (synonyms: allow hosts)
allow hosts=P_CMDLIST,FLAG_SYNONYM (synonym of hosts allow)
printable=P_BOOL, (synonyms: print ok)
print ok=P_BOOL,FLAG_SYNONYM (synonym of printable)
[global]
map to guest=P_ENUM,Never|Bad User|Bad Password|Bad Uid,
ntlm auth=P_ENUM,disabled|ntlmv2-only|no|false|0|ntlmv1-permitted|yes|true|1|mschapv2-and-ntlmv2-only,
server min protocol=P_ENUM,default|SMB2|SMB3|SMB3_11|SMB3_02|SMB3_00|SMB2_10|SMB2_02|NT1|LANMAN2|LANMAN1|CORE|COREPLUS|CORE+, (synonyms: min protocol)
min protocol=P_ENUM,default|SMB2|SMB3|SMB3_11|SMB3_02|SMB3_00|SMB2_10|SMB2_02|NT1|LANMAN2|LANMAN1|CORE|COREPLUS|CORE+,FLAG_SYNONYM (synonym of server min protocol)
)";

// The parameter a line's key sets: its own name for a synonym, the key itself
// when the table does not know it.
std::string parameterOf(const ParameterTable& table, std::string_view key, bool* inverted = nullptr) {
  // A synonym resolves to its parameter, e.g. "writable" to "read only" with inverted set. An
  // unknown key gives its own trimmed text, so a parameter the table lacks is still matched by
  // name.
  if (auto resolved = table.resolve(key)) {
    if (inverted != nullptr) {
      *inverted = resolved->inverted;
    }
    return resolved->parameter->name;
  }
  if (inverted != nullptr) {
    *inverted = false;
  }
  return std::string(trimView(key));
}

bool setsParameter(const Line& line, const ParameterTable& table, std::string_view name) {
  // Commented-out lines never count. Only active key-value lines whose key names the parameter,
  // under any of its names, do.
  return line.isKV && !line.disabled && sambaNamesEqual(parameterOf(table, line.key), name);
}

// The value Samba reads for the parameter: the last line under any name,
// turned round for an inverse synonym.
std::optional<std::string> effectiveValue(const Section& section, const ParameterTable& table,
                                          std::string_view name) {
  // Walks backwards because the last matching line is the one Samba reads: "read only = yes"
  // followed by "writeable = yes" gives "no". An inverse synonym's value that is not a yes/no word
  // is returned as written.
  for (auto it = section.lines.rbegin(); it != section.lines.rend(); ++it) {
    if (!setsParameter(*it, table, name)) {
      continue;
    }
    bool inverted = false;
    (void)parameterOf(table, it->key, &inverted);
    if (inverted) {
      if (auto b = parseSambaBool(it->value)) {
        return std::string(*b ? "no" : "yes");
      }
    }
    return it->value.str();
  }
  return std::nullopt;
}

// Returns the first section isGlobalSectionName accepts, or null when there is none; later global
// sections are never returned.
std::shared_ptr<Section> globalSection(const Document& doc) {
  for (const auto& section : doc.sections) {
    if (isGlobalSectionName(section->name)) {
      return section;
    }
  }
  return nullptr;
}

// Applies settings to a copy of section; true when it changed.
bool applySettings(Section& section, const ParameterTable& table, const std::vector<SettingEdit>& settings) {
  bool changed = false;
  for (const SettingEdit& edit : settings) {
    ResolvedEdit resolved = resolveEdit(table, edit);
    // The set or unset call stands before || so that it still runs for every edit after changed
    // has become true.
    changed = (resolved.value ? setParameter(section, table, resolved.parameter, *resolved.value)
                              : unsetParameter(section, table, resolved.parameter)) ||
              changed;
  }
  return changed;
}

}  // namespace

const ParameterTable& recordTable() {
  // Parsed once, on first use. The parse result is dereferenced without a check, so
  // kRecordParameters has to parse.
  static const ParameterTable table = *parseParameterTable(kRecordParameters);
  return table;
}

const ParameterTable& tableOrRecord(const ParameterTable& table) {
  return table.empty() ? recordTable() : table;
}

std::optional<std::string> commandSetting(const ParameterTable& table,
                                          const std::vector<SettingEdit>& edits) {
  for (const SettingEdit& edit : edits) {
    // Checks both the name as typed and the parameter it resolves to, so a synonym of a command
    // setting is caught too. Removals (no value) never count, and the name returned is the one the
    // edit used.
    if (edit.value &&
        (runsCommands(edit.name) || runsCommands(resolveEdit(tableOrRecord(table), edit).parameter))) {
      return edit.name;
    }
  }
  return std::nullopt;
}

ResolvedEdit resolveEdit(const ParameterTable& table, const SettingEdit& edit) {
  // Example: {"writeable", "yes"} becomes {"read only", "no"}. A removal, or an inverse synonym's
  // value that is not a yes/no word, stays as given.
  bool inverted = false;
  ResolvedEdit out{parameterOf(table, edit.name, &inverted), edit.value};
  if (inverted && out.value) {
    if (auto b = parseSambaBool(*out.value)) {
      out.value = *b ? "no" : "yes";
    }
  }
  return out;
}

bool sameSettingValue(const ParameterTable& table, std::string_view parameter, std::string_view a,
                      std::string_view b) {
  // An unknown parameter, or a type with no case below, falls back to comparing the trimmed texts.
  if (const Parameter* param = table.find(parameter)) {
    switch (param->type) {
      case ParameterType::Bool:
      case ParameterType::BoolRev: {
        // Both values must parse as yes/no words, so two identical words that do not parse count
        // as different.
        auto x = parseSambaBool(a);
        auto y = parseSambaBool(b);
        return x && y && *x == *y;
      }
      case ParameterType::List:
      case ParameterType::CmdList:
        // Lists are compared as splitUsers splits them, not as raw text.
        return splitUsers(a) == splitUsers(b);
      case ParameterType::Enum:
        return sambaNamesEqual(a, b);
      default:
        break;
    }
  }
  return trimView(a) == trimView(b);
}

bool setParameter(Section& section, const ParameterTable& table, const std::string& name,
                  const std::string& value) {
  // Nothing changes when Samba already reads an equal value, e.g. an existing "read only = No"
  // against "no", so the file keeps its own spelling.
  if (auto current = effectiveValue(section, table, name);
      current && sameSettingValue(table, name, *current, value)) {
    return false;
  }
  // The line is written under the lowercased, trimmed name passed in; applySettings passes the
  // resolved parameter here.
  const std::string key = toLower(trim(name));
  const std::size_t none = section.lines.size();
  std::size_t kept = none;
  // First choice is the first active line that sets the parameter under any name, so the setting
  // stays where the file had it.
  for (std::size_t i = 0; i < section.lines.size() && kept == none; ++i) {
    if (setsParameter(section.lines[i], table, name)) {
      kept = i;
    }
  }
  // Second choice is a commented-out line whose key is exactly the lowercased name; disabled lines
  // are not matched through synonyms.
  for (std::size_t i = 0; i < section.lines.size() && kept == none; ++i) {
    const Line& line = section.lines[i];
    if (line.isKV && line.disabled && line.key == key) {
      kept = i;
    }
  }
  if (kept == none) {
    // After the section's last setting: blank lines and comments that end it
    // stay between it and the next section.
    std::size_t at = 0;
    // at ends up just after the last key-value line, commented-out settings included.
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
      if (section.lines[i].isKV) {
        at = i + 1;
      }
    }
    // With no key-value line at all, start at the end and step back over trailing blank lines.
    // Example: lines "; note", "", "" give at 3, then 1, so the new line follows the comment and
    // the blanks stay before the next header.
    if (at == 0) {
      at = section.lines.size();
      while (at > 0 && !section.lines[at - 1].isKV && trimView(section.lines[at - 1].raw).empty()) {
        --at;
      }
    }
    Line line;
    line.isKV = true;
    section.lines.insert(section.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    kept = at;
  }
  {
    // The chosen line is rewritten whole: lowercased key, new value, enabled.
    Line& line = section.lines[kept];
    line.key = LineText(key);
    line.value.assign(value);
    line.isKV = true;
    line.disabled = false;
  }
  std::vector<Line> lines;
  lines.reserve(section.lines.size());
  for (std::size_t i = 0; i < section.lines.size(); ++i) {
    // Drops every other active line that sets the parameter, synonyms such as "writeable" beside
    // "read only" included, so the kept line is the only one Samba reads.
    if (i == kept || !setsParameter(section.lines[i], table, name)) {
      lines.push_back(std::move(section.lines[i]));
    }
  }
  section.lines = std::move(lines);
  return true;
}

bool unsetParameter(Section& section, const ParameterTable& table, const std::string& name) {
  const std::size_t before = section.lines.size();
  // Only active lines go; commented-out ones stay.
  std::erase_if(section.lines, [&](const Line& line) { return setsParameter(line, table, name); });
  return section.lines.size() != before;
}

std::optional<std::string> contradiction(const ParameterTable& table,
                                         const std::vector<SettingEdit>& settings) {
  const ParameterTable& names = tableOrRecord(table);
  // Every pair is compared, so n edits cost n·(n−1)/2 checks. Pairs that resolve to different
  // parameters are skipped.
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const ResolvedEdit a = resolveEdit(names, settings[i]);
    for (std::size_t j = i + 1; j < settings.size(); ++j) {
      const ResolvedEdit b = resolveEdit(names, settings[j]);
      if (!sambaNamesEqual(a.parameter, b.parameter)) {
        continue;
      }
      // Two removals agree, and a value against a removal always disagrees. Two values disagree
      // when Samba reads them differently: "read only = no" and "writeable = no" resolve to no and
      // yes.
      const bool same = a.value && b.value ? sameSettingValue(names, a.parameter, *a.value, *b.value)
                                           : a.value.has_value() == b.value.has_value();
      if (!same) {
        const auto says = [](const SettingEdit& e) {
          return e.value ? fmt::format("{} = {}", trim(e.name), *e.value)
                         : fmt::format("no {}", trim(e.name));
        };
        // The pair is reported as the caller typed it, not in its resolved form.
        return says(settings[i]) + " and " + says(settings[j]);
      }
    }
  }
  return std::nullopt;
}

Plan saferSettingPlan(const SaferSetting& fix) {
  // A global fix becomes a GlobalEdit. Any other fix becomes a ShareEdit with mustExist set, so a
  // fix for a share the file lacks is refused instead of creating that share.
  if (isGlobalSectionName(fix.section)) {
    return Plan{{GlobalEdit{{{fix.key, fix.value}}}}};
  }
  return Plan{{ShareEdit{fix.section, {{fix.key, fix.value}}, std::nullopt, false, true}}};
}

std::vector<SettingEdit> recordEdits(const ShareConfig& cfg) {
  std::vector<SettingEdit> edits;
  // The path is always written, even when empty. An empty comment or valid users list becomes a
  // removal.
  edits.push_back({"path", cfg.path});
  edits.push_back({"comment", cfg.comment.empty() ? std::nullopt : std::optional(cfg.comment)});
  edits.push_back({"browseable", normalizeBoolish(cfg.browseable, "yes")});
  edits.push_back({"read only", normalizeBoolish(cfg.readOnly, "no")});
  edits.push_back({"guest ok", normalizeBoolish(cfg.guestOK, "no")});
  edits.push_back(
      {"valid users", cfg.validUsers.empty() ? std::nullopt : std::optional(joinUsers(cfg.validUsers))});
  return edits;
}

namespace {

void addIncludeRegistry(Document& doc) {
  std::shared_ptr<Section> global = globalSection(doc);
  // Works on a copy of the first global section, or on a new [global] when there is none. include
  // = registry goes after the copy's last key-value line, or first when it has none.
  Section changed = global ? *global : Section("global");
  std::size_t at = 0;
  for (std::size_t i = 0; i < changed.lines.size(); ++i) {
    if (changed.lines[i].isKV) {
      at = i + 1;
    }
  }
  Line include;
  include.key = "include";
  include.value = "registry";
  include.isKV = true;
  changed.lines.insert(changed.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(include));
  auto made = std::make_shared<Section>(std::move(changed));
  // The new section replaces the old pointer; a new [global] goes first, before the shares.
  if (global) {
    std::ranges::replace(doc.sections, global, made);
  } else {
    doc.sections.insert(doc.sections.begin(), made);
  }
}

}  // namespace

Result<Applied> applyPlan(Document& doc, const Plan& plan, const ParameterTable& table) {
  const ParameterTable& names = tableOrRecord(table);
  // Every edit runs on work, and doc is replaced only at the end, so any refusal returns with doc
  // as it was.
  Document work = doc;
  Applied applied;
  // Each name is recorded once, in the order first touched; the duplicate check is case-sensitive.
  const auto touched = [&](const std::string& name) {
    if (std::find(applied.touched.begin(), applied.touched.end(), name) == applied.touched.end()) {
      applied.touched.push_back(name);
    }
  };
  for (const Edit& edit : plan.edits) {
    if (const auto* share = std::get_if<ShareEdit>(&edit)) {
      const std::size_t count = work.sectionCount(share->name);
      // A name that heads several sections is refused instead of edited, since whichever one was
      // chosen would be only part of what Samba reads.
      if (count > 1) {
        return fail(Error::withCause(
            fmt::format(
                "share {} appears {} times; Samba merges them, so I do not pick one: join them by hand first",
                quoted(share->name), count),
            kShareTwice));
      }
      std::shared_ptr<Section> existing = work.findSection(share->name);
      if (existing && share->mustBeNew) {
        return fail(Error::withCause(fmt::format("a share named {} already exists", quoted(share->name)),
                                     kShareExists));
      }
      if (!existing && share->mustExist) {
        return fail(Error::withCause(fmt::format("there is no share {}", quoted(share->name)), kNoSuchShare));
      }
      // It counts as a rename only when the new name differs beyond letter case; a case-only
      // change keeps the section in place further below.
      const bool renamed =
          share->renameTo && !equalFold(*share->renameTo, existing ? existing->name : share->name);
      // A renamed share moves to the end of the file; the comments it ends
      // with above the next header stay there.
      Section section = existing && renamed ? *work.takeSection(existing->name)
                        : existing          ? *existing
                                            : Section(share->name);
      // A new section always counts as changed, even when the plan gives it no settings. For a
      // rename, takeSection has already removed the old section from work.
      bool changed = applySettings(section, names, share->settings) || !existing;
      if (renamed) {
        // The old section is already out of work, so this finds only another share of the target
        // name. Failing here discards work together with the taken section.
        if (work.findSection(*share->renameTo)) {
          return fail(Error::withCause(
              fmt::format("a share named {} already exists", quoted(*share->renameTo)), kShareExists));
        }
        section.name = *share->renameTo;
        section.rawName.clear();
        // upsertSection puts the renamed share at the end, and only the new name is recorded.
        work.upsertSection(std::move(section));
        touched(*share->renameTo);
        continue;
      }
      if (share->renameTo && *share->renameTo != section.name) {
        // Only the case changes: the header takes it, in its place.
        section.name = *share->renameTo;
        section.rawName.clear();
        changed = true;
      }
      // An existing share whose settings did not change is left alone and not recorded.
      if (changed) {
        touched(section.name);
        work.upsertSection(std::move(section));
      }
    } else if (const auto* removal = std::get_if<ShareRemoval>(&edit)) {
      // Deletes until no section of that name is left. A name the file lacks is no error and
      // touches nothing.
      while (work.deleteSection(removal->name)) {
        touched(removal->name);
      }
    } else if (std::holds_alternative<IncludeRegistry>(edit)) {
      // Nothing is added when registryUse finds that the file already brings the registry in.
      if (registryUse(work) == RegistryUse::None) {
        addIncludeRegistry(work);
        touched("global");
      }
    } else if (const auto* global = std::get_if<GlobalEdit>(&edit)) {
      std::shared_ptr<Section> existing = globalSection(work);
      // A file without a global section gets an empty one first, and "global" is recorded even if
      // no setting then changes it.
      if (!existing) {
        existing = std::make_shared<Section>("global");
        work.sections.insert(work.sections.begin(), existing);
        touched("global");
      }
      // The first global section takes the settings; a later one would
      // override them, so it loses its lines for the same parameters.
      std::vector<SettingEdit> later;
      // later holds a removal for each name, and it is given to every other global section.
      for (const SettingEdit& setting : global->settings) {
        later.push_back({setting.name, std::nullopt});
      }
      for (auto& shared : work.sections) {
        if (!isGlobalSectionName(shared->name)) {
          continue;
        }
        Section section = *shared;
        // Pointer comparison picks out the first global section. Example: [global] and [globals]
        // both set log level, and the edit is log level = 3: the first gets 3, the second loses
        // its line. Each section that changes is replaced by a new copy.
        if (applySettings(section, names, shared == existing ? global->settings : later)) {
          touched(section.name);
          shared = std::make_shared<Section>(std::move(section));
        }
      }
    }
  }
  doc = std::move(work);
  return applied;
}

namespace {

// The shares a plan is about, by the names it gives them.
std::vector<std::string> sharesOf(const Plan& plan) {
  // Global and registry edits name no share, so a plan made only of those yields no names.
  std::vector<std::string> names;
  for (const Edit& edit : plan.edits) {
    if (const auto* share = std::get_if<ShareEdit>(&edit)) {
      names.push_back(share->name);
      if (share->renameTo) {
        names.push_back(*share->renameTo);
      }
    } else if (const auto* removal = std::get_if<ShareRemoval>(&edit)) {
      names.push_back(removal->name);
    }
  }
  return names;
}

}  // namespace

Replayed replayPlans(Document& doc, const std::vector<Plan>& plans, const ParameterTable& table) {
  Replayed out;
  // Samba finds shares by name in any case.
  std::vector<std::string> droppedShares;
  // The comparison ignores case, as Samba does when it looks up share names.
  const auto wasDropped = [&](const std::string& name) {
    return std::ranges::any_of(droppedShares, [&](const std::string& d) { return equalFold(d, name); });
  };
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::vector<std::string> names = sharesOf(plans[i]);
    // A plan that names any share of an earlier dropped plan is refused without being run, because
    // it was made on what the dropped plan left.
    const auto after = std::ranges::find_if(names, wasDropped);
    Result<Applied> applied =
        after != names.end() ? Result<Applied>(fail(Error(fmt::format(
                                   "an earlier change of share {} could not be applied", quoted(*after)))))
                             : applyPlan(doc, plans[i], table);
    // A successful applyPlan has already changed doc, so each later plan builds on it.
    if (applied) {
      out.kept.push_back(plans[i]);
      continue;
    }
    // The record names the plan's first share, or "global" when it names none. All of its names
    // then block later plans.
    out.dropped.push_back({i, names.empty() ? std::string("global") : names.front(), applied.error()});
    droppedShares.insert(droppedShares.end(), names.begin(), names.end());
  }
  return out;
}

}  // namespace tarnwick
