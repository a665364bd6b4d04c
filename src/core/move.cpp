/*
 * Moves named shares between smb.conf and Samba's registry in two steps. planMove parses one
 * snapshot of each store, takes each share out of the source document, adds its active settings to
 * the target and serializes both texts into a MovePlan. moveShares later writes those texts in an
 * order that depends on the direction, each write checked against the plan's snapshots. It reads
 * the registry back and compares it with the planned registry, share by share, as Samba reads the
 * settings. When a step fails after an earlier write, it writes the earlier store back from the
 * plan's snapshot text.
 */
#include "core/move.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "core/edits.hpp"

namespace tarnwick {
namespace {

// A share as the other store takes it: its settings, under its trimmed name.
// The registry keeps no comment lines.
Section settingsOnly(const Section& section, bool& commentsLeft) {
  // Only active settings are kept, copied as bare key and value, so each line's own formatting is
  // dropped.
  Section moved(trim(section.name));
  // commentsLeft is only ever set, never cleared, so one flag covers every share of the plan.
  commentsLeft = commentsLeft || !section.leading.empty();
  for (const Line& line : section.lines) {
    if (line.isKV && !line.disabled) {
      Line copy;
      copy.key = line.key;
      copy.value = line.value;
      copy.isKV = true;
      moved.lines.push_back(std::move(copy));
    } else if (!trimView(line.raw).empty()) {
      commentsLeft = true;
    }
  }
  return moved;
}

// The settings of a section as Samba reads them: each under its parameter's
// own name, an inverse synonym's value turned round.
std::vector<std::pair<std::string, std::string>> asSambaReads(const Section& section,
                                                              const ParameterTable& names) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Line& line : section.lines) {
    if (line.isKV && !line.disabled) {
      // resolveEdit maps a synonym to its parameter, so "vfs object" and "vfs objects" both land
      // under the parameter's Samba name.
      ResolvedEdit resolved = resolveEdit(names, {line.key.str(), line.value.str()});
      out.emplace_back(sambaNameKey(resolved.parameter), resolved.value.value_or(""));
    }
  }
  // Sorting by name makes the order of lines irrelevant; being stable, repeated keys keep their
  // relative order on both sides, so they still pair up.
  std::ranges::stable_sort(out, {}, &std::pair<std::string, std::string>::first);
  return out;
}

bool sameShare(const Section& a, const Section& b, const ParameterTable& names) {
  const auto x = asSambaReads(a, names);
  const auto y = asSambaReads(b, names);
  // A different count means a setting was lost or repeated, whatever the values.
  if (x.size() != y.size()) {
    return false;
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Values are compared through the parameter table for that parameter rather than as raw text.
    if (x[i].first != y[i].first || !sameSettingValue(names, x[i].first, x[i].second, y[i].second)) {
      return false;
    }
  }
  return true;
}

// The first difference between what the registry holds and what it should,
// or nothing when Samba reads both alike.
std::optional<std::string> differenceOf(const Document& held, const Document& wanted,
                                        const ParameterTable& names) {
  // Every wanted section is checked before extras are looked for, so a missing or changed share is
  // reported ahead of an unexpected one.
  for (const auto& section : wanted.sections) {
    const std::shared_ptr<Section> there = held.findSection(section->name);
    if (!there) {
      return fmt::format("{} is missing", quoted(section->name));
    }
    if (!sameShare(*there, *section, names)) {
      return fmt::format("{} reads differently", quoted(section->name));
    }
  }
  for (const auto& section : held.sections) {
    if (!wanted.findSection(section->name)) {
      return fmt::format("{} should not be there", quoted(section->name));
    }
  }
  return std::nullopt;
}

Result<Document> parsed(const std::string& text, const std::string& what) {
  Result<Document> doc = parseConfig(text);
  if (!doc) {
    return fail(Error::wrap("read " + what, doc.error()));
  }
  return doc;
}

}  // namespace

Result<MovePlan> planMove(MoveWay way, const Snapshot& file, const Snapshot& registry,
                          const std::vector<std::string>& shares) {
  Result<Document> fileDoc = parsed(file.text, "smb.conf");
  if (!fileDoc) {
    return fail(fileDoc.error());
  }
  Result<Document> registryDoc = parsed(registry.text, "Samba's registry");
  if (!registryDoc) {
    return fail(registryDoc.error());
  }
  // Checked after both parses, so an unreadable store is reported even when no share is named.
  if (shares.empty()) {
    return fail("there is no share to move");
  }
  MovePlan plan{way, {}, file, registry, "", "", false, false};
  // Taken from the file as read, before any include line is added below.
  const RegistryUse use = registryUse(*fileDoc);
  Document& from = way == MoveWay::ToRegistry ? *fileDoc : *registryDoc;
  Document& into = way == MoveWay::ToRegistry ? *registryDoc : *fileDoc;
  const std::string fromName = way == MoveWay::ToRegistry ? "smb.conf" : "Samba's registry";
  const std::string intoName = way == MoveWay::ToRegistry ? "Samba's registry" : "smb.conf";
  if (way == MoveWay::ToFile && use == RegistryUse::Backend) {
    return fail(
        "smb.conf says config backend = registry, so Samba reads nothing but the registry and would serve "
        "none "
        "of the shares moved into the file");
  }
  for (const std::string& name : shares) {
    const std::shared_ptr<Section> section = from.findSection(name);
    // [global] is refused like an absent name, since it is not a share.
    if (!section || isGlobalSectionName(section->name)) {
      return fail(fmt::format("{} has no share {}", fromName, quoted(name)));
    }
    if (from.sectionCount(name) > 1) {
      return fail(
          fmt::format("share {} appears {} times in {}; Samba merges them, so I do not pick one: join them "
                      "by hand first",
                      quoted(name), from.sectionCount(name), fromName));
    }
    if (into.findSection(name)) {
      return fail(fmt::format("{} has a share {} already", intoName, quoted(name)));
    }
    // Recorded as the source spells it, which can differ in case or spacing from the name asked
    // for.
    plan.shares.push_back(section->name);
    // The comments above the next header stay in the file with that section.
    into.upsertSection(settingsOnly(*from.takeSection(name), plan.commentsLeft));
  }
  // Only a file with no registry use at all gets the include; one that already uses the registry
  // is left as it is.
  if (way == MoveWay::ToRegistry && use == RegistryUse::None) {
    // The registry's settings then override every line of the file's [global].
    if (Result<Applied> included = applyPlan(*fileDoc, Plan{{IncludeRegistry{}}}, ParameterTable());
        !included) {
      return fail(included.error());
    }
    plan.includeAdded = true;
  }
  // Both texts are serialized against the text read, keeping what the parse did not touch.
  plan.fileText = fileDoc->serializeKeeping(file.text);
  plan.registryText = registryDoc->serializeKeeping(registry.text);
  return plan;
}

Result<Moved> moveShares(const MovePlan& plan, ConfigStore& file, RegistryStore& registry,
                         const ParameterTable& table) {
  const ParameterTable& names = tableOrRecord(table);
  // The planned registry text is the state the read-back must match.
  Result<Document> wanted = parsed(plan.registryText, "Samba's registry");
  if (!wanted) {
    return fail(wanted.error());
  }
  Moved moved;
  // Takes the registry back to what the plan read; the error says how that went.
  const auto registryBack = [&](const Error& why) -> Error {
    Result<Snapshot> now = registry.read();
    // The write goes against a fresh read rather than the plan's snapshot, because the registry
    // has just been changed by this move.
    Result<Saved> back = now ? registry.write(*now, plan.registry.text) : Result<Saved>(fail(now.error()));
    if (!back) {
      return Error::withCause(
          fmt::format("{}; putting Samba's registry back failed too ({}): the backup {} holds it "
                      "as it was",
                      why.message(), back.error().message(), moved.registryBackup),
          why);
    }
    return Error::withCause(fmt::format("{}; I put Samba's registry back as it was", why.message()), why);
  };
  const auto registryHoldsThePlan = [&]() -> Result<void> {
    Result<Snapshot> now = registry.read();
    if (!now) {
      return fail(Error::wrap("read Samba's registry again", now.error()));
    }
    Result<Document> held = parsed(now->text, "Samba's registry");
    if (!held) {
      return fail(held.error());
    }
    if (std::optional<std::string> difference = differenceOf(*held, *wanted, names)) {
      return fail(
          fmt::format("Samba's registry does not hold what the move should leave there: {}", *difference));
    }
    return {};
  };

  if (plan.way == MoveWay::ToRegistry) {
    // Into the registry, read back, and only then out of the file.
    Result<Saved> imported = registry.write(plan.registry, plan.registryText);
    if (!imported) {
      return fail(imported.error());
    }
    moved.registryBackup = imported->backup;
    if (auto holds = registryHoldsThePlan(); !holds) {
      return fail(registryBack(holds.error()));
    }
    Result<Saved> left = file.write(plan.file, plan.fileText);
    if (!left) {
      // smb.conf was not written, so only the registry needs putting back.
      return fail(registryBack(Error::wrap("take the shares out of smb.conf", left.error())));
    }
    moved.fileBackup = left->backup;
    return moved;
  }

  // Into the file first: the shares are never missing from both.
  Result<Saved> written = file.write(plan.file, plan.fileText);
  if (!written) {
    return fail(written.error());
  }
  moved.fileBackup = written->backup;
  // A failed registry write leaves registryBackup empty.
  Result<Saved> left = registry.write(plan.registry, plan.registryText);
  if (left) {
    moved.registryBackup = left->backup;
  }
  // The read-back runs only after a successful write; a failed write becomes the error itself and
  // no registry restore is attempted.
  Result<void> holds = left ? registryHoldsThePlan() : Result<void>(fail(left.error()));
  if (!holds) {
    Error why = left ? registryBack(holds.error()) : holds.error();
    // The registry kept them (or has them again): the file goes back as it was.
    Result<Saved> back = file.write(Snapshot{plan.fileText}, plan.file.text);
    if (!back) {
      return fail(
          Error::withCause(fmt::format("{}; putting smb.conf back failed too ({}): the backup {} holds it as "
                                       "it was",
                                       why.message(), back.error().message(), moved.fileBackup),
                           why));
    }
    return fail(Error::withCause(fmt::format("{}; I put smb.conf back as it was", why.message()), why));
  }
  return moved;
}

}  // namespace tarnwick
