// tarnwick shares apply FILE: the whole desired state of the shares in one
// read, one plan, one testparm run, one backup and one save (planned again on
// the new text when another save landed between the reading and the writing).

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "commands/share_command.hpp"
#include "core/desired.hpp"
#include "formats/share.hpp"
#include "formats/share_document.hpp"
#include "formats/unified_diff.hpp"

namespace tarnwick::cli {
namespace {

// The document from a file or, for "-", standard input: a regular file or a
// pipe, never a device (which would never end), at most kMaxShareDocument.
Result<std::string> readDocument(const std::string& name) {
  const bool standardInput = name == "-";
  const std::string shown = standardInput ? "standard input" : name;
  int fd = 0;
  if (!standardInput) {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      return fail(fmt::format("open {}: {}", visibleText(shown), std::strerror(errno)));
    }
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (standardInput && S_ISFIFO(st.st_mode)))) {
    if (!standardInput) {
      ::close(fd);
    }
    return fail(
        fmt::format("read {}: not a regular file{}", visibleText(shown), standardInput ? " or a pipe" : ""));
  }
  if (!standardInput) {
    // A regular file never blocks: back to plain reads.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int saved = errno;
      if (!standardInput) {
        ::close(fd);
      }
      return fail(fmt::format("read {}: {}", visibleText(shown), std::strerror(saved)));
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxShareDocument) {
      break;  // parseShareDocument refuses it
    }
  }
  if (!standardInput) {
    ::close(fd);
  }
  return text;
}

}  // namespace

CliResult Command::runApply() {
  const std::string shown = req_.name == "-" ? "standard input" : visibleText(req_.name);
  auto text = readDocument(req_.name);
  if (!text) {
    return failed(text.error());
  }
  auto desired = parseShareDocument(*text);
  if (!desired) {
    return failed(Error(fmt::format("{}: {}; nothing was changed", shown, desired.error().message())));
  }
  ParameterTable table;
  const bool anySettings =
      std::ranges::any_of(desired->shares, [](const auto& s) { return !s.settings.empty(); });
  if (anySettings) {
    table = keyTable();
  }
  // As with set: a setting Samba runs as a command is written only when asked for by name.
  for (const DesiredShare& share : desired->shares) {
    std::vector<SettingEdit> given;
    for (const auto& [key, value] : share.settings) {
      given.push_back({key, value});
    }
    if (auto command = commandSetting(table, given); command && !req_.allowCommands) {
      return failed(Error(fmt::format(
          "{}: line {}: share {}: settings {}: Samba runs this setting as a command on the server, often as "
          "root; add --allow-commands to write it; nothing was changed",
          shown, share.line, quoted(share.name), quoted(*command))));
    }
  }
  // Each share's ACL and share access, checked whole before anything changes.
  std::vector<AccessRequest> requests;
  for (const DesiredShare& share : desired->shares) {
    const auto joined =
        [](const std::optional<std::vector<std::string>>& items) -> std::optional<std::string> {
      return items ? std::optional(join(*items, ",")) : std::nullopt;
    };
    auto request = accessRequest(joined(share.acl), joined(share.defaultAcl), share.aclInside,
                                 joined(share.shareAccess), std::nullopt, true);
    if (!request) {
      return failed(Error(fmt::format("{}: line {}: share {}: {}; nothing was changed", shown, share.line,
                                      quoted(trim(share.name)), request.error().message())));
    }
    requests.push_back(std::move(*request));
  }
  // Planned on each reading of the file, and planned again on the new text
  // when another save changed the file between the reading and the writing.
  // The folders are seen to once, on the first plan.
  std::optional<Outcome> folders;
  std::vector<bool> folderChanged(desired->shares.size(), false);
  Outcome outcome;
  std::optional<DesiredApplied> applied;
  for (int attempt = 1;; ++attempt) {
    auto read = readStores(req_.store == StoreKind::Registry);
    if (!read) {
      return failed(read.error());
    }
    // Each share is changed where it lives (the registry's where both have
    // it); a new one goes where --store says.
    const StoreKind fresh =
        req_.store.value_or(read->use == RegistryUse::Backend ? StoreKind::Registry : StoreKind::File);
    DesiredShares toFile;
    DesiredShares toRegistry;
    std::vector<std::pair<StoreKind, std::size_t>> place;
    for (const DesiredShare& share : desired->shares) {
      const std::string name = trim(share.name);
      const StoreKind kind = read->registry && read->registry->doc.findSection(name) ? StoreKind::Registry
                             : read->file.doc.findSection(name)                      ? StoreKind::File
                                                                                     : fresh;
      DesiredShares& into = kind == StoreKind::File ? toFile : toRegistry;
      place.emplace_back(kind, into.shares.size());
      into.shares.push_back(share);
    }
    const auto namesOf = [](const DesiredShares& shares) {
      std::vector<std::string> names;
      for (const DesiredShare& share : shares.shares) {
        names.push_back(share.name);
      }
      return names;
    };
    auto inFile = applyDesiredShares(read->file.doc, toFile, table, req_.prune, namesOf(toRegistry));
    if (!inFile) {
      return failed(Error(fmt::format("{}: {}; nothing was changed", shown, inFile.error().message())));
    }
    DesiredApplied inRegistry;
    if (read->registry) {
      auto made = applyDesiredShares(read->registry->doc, toRegistry, table, req_.prune, namesOf(toFile));
      if (!made) {
        return failed(Error(fmt::format("{}: {}; nothing was changed", shown, made.error().message())));
      }
      inRegistry = std::move(*made);
    } else if (!toRegistry.shares.empty()) {
      return failed(Error(fmt::format("{}: Samba's registry could not be read; nothing was changed", shown)));
    }
    // The results in the document's order, then the shares removed; each
    // store's retention rules and notes go with them, their shares' places
    // found anew.
    applied = DesiredApplied{};
    std::map<std::pair<StoreKind, std::size_t>, std::size_t> where;
    for (const auto& [kind, index] : place) {
      where[{kind, index}] = applied->results.size();
      applied->results.push_back((kind == StoreKind::File ? *inFile : inRegistry).results[index]);
    }
    for (const DesiredApplied* each : {&*inFile, &inRegistry}) {
      const StoreKind kind = each == &*inFile ? StoreKind::File : StoreKind::Registry;
      const std::size_t named = kind == StoreKind::File ? toFile.shares.size() : toRegistry.shares.size();
      for (std::size_t i = named; i < each->results.size(); ++i) {
        where[{kind, i}] = applied->results.size();
        applied->results.push_back(each->results[i]);
      }
      for (const auto& [index, rule] : each->rules) {
        applied->rules.emplace_back(where.at({kind, index}), rule);
      }
      applied->notes.insert(applied->notes.end(), each->notes.begin(), each->notes.end());
    }
    if (read->registry && read->use == RegistryUse::None && !toRegistry.shares.empty()) {
      warn(fmt::format(
          "{} does not bring the registry in (include = registry in [global]), so Samba serves no "
          "share of the registry",
          path_));
    }
    for (const DesiredShare& share : desired->shares) {
      if (!share.validUsers) {
        continue;
      }
      for (const auto& user : *share.validUsers) {
        if (namesAnAccount(user) && ::getpwnam(user.c_str()) == nullptr) {
          warn(
              fmt::format("share {} names the account {}, which does not exist on this computer; "
                          "shares apply does not create accounts",
                          quoted(trim(share.name)), quoted(user)));
        }
      }
    }

    // The access lists of the shares removed, read while the stores still hold them.
    std::vector<std::string> removed;
    for (const DesiredResult& r : applied->results) {
      if (r.kind == DesiredResult::Kind::Removed) {
        removed.push_back(r.name);
      }
    }
    readGoneAccess(read->file.doc, removed);

    outcome = Outcome{};
    // The registry is saved first: a file that names a share of the registry
    // never comes before it.
    std::vector<std::pair<StoreChange*, std::string>> texts;
    for (StoreChange* change : {read->registry ? &*read->registry : nullptr, &read->file}) {
      if (change == nullptr) {
        continue;
      }
      std::string after = change->doc.serializeKeeping(change->before.text);
      if (after == change->before.text) {
        continue;
      }
      if (req_.diff) {
        outcome.diff +=
            unifiedDiff(change->before.text, after, storeName(change->store), storeName(change->store));
      }
      if (change->store == StoreKind::File) {
        if (auto gate = testparmGate(change->before.text, after); !gate) {
          return failed(gate.error());
        }
      }
      texts.emplace_back(change, std::move(after));
    }
    outcome.changed = outcome.fileChanged = !texts.empty();
    // The folders come before the file, as for set: no share is saved pointing
    // at a folder that is missing or could not be made.
    if (!folders) {
      folders.emplace();
      for (std::size_t i = 0; i < desired->shares.size(); ++i) {
        const DesiredShare& share = desired->shares[i];
        const Document& doc = place[i].first == StoreKind::File ? read->file.doc : read->registry->doc;
        const auto section = doc.findSection(trim(share.name));
        Outcome folder;
        if (auto done = folderSteps(doc, *section, share.createFolder, share.applyPermissions, folder);
            !done) {
          return failed(Error(fmt::format("{}; nothing more was changed", done.error().message())));
        }
        if (auto done = aclStep(doc, *section, requests[i], folder); !done) {
          return failed(Error(fmt::format("{}; nothing more was changed", done.error().message())));
        }
        folderChanged[i] = folder.changed;
        folders->changed = folders->changed || folder.changed;
        folders->messages.insert(folders->messages.end(), folder.messages.begin(), folder.messages.end());
      }
    }
    outcome.changed = outcome.changed || folders->changed;
    outcome.messages = folders->messages;
    for (std::size_t i = 0; i < desired->shares.size(); ++i) {
      if (folderChanged[i] && applied->results[i].kind == DesiredResult::Kind::Unchanged) {
        applied->results[i].kind = DesiredResult::Kind::Changed;
      }
    }
    // Who may connect, once the stores hold the shares (sharesec finds them there).
    const auto accessSteps = [&]() -> Result<void> {
      for (std::size_t i = 0; i < desired->shares.size(); ++i) {
        const Document& doc = place[i].first == StoreKind::File ? read->file.doc : read->registry->doc;
        const auto section = doc.findSection(trim(desired->shares[i].name));
        if (!requests[i].shareAccess || section == nullptr) {
          continue;
        }
        Outcome access;
        const bool onDisk = applied->results[i].kind != DesiredResult::Kind::Added;
        if (auto done = shareAccessStep(doc, section->name, onDisk, requests[i], access); !done) {
          return fail(Error(fmt::format("{}; nothing more was changed", done.error().message())));
        }
        if (access.changed) {
          outcome.changed = true;
          if (applied->results[i].kind == DesiredResult::Kind::Unchanged) {
            applied->results[i].kind = DesiredResult::Kind::Changed;
          }
        }
        outcome.messages.insert(outcome.messages.end(), access.messages.begin(), access.messages.end());
      }
      return {};
    };
    if (!outcome.fileChanged || req_.check) {
      if (auto done = accessSteps(); !done) {
        return failed(done.error());
      }
      if (auto done = goneAccessStep(outcome); !done) {
        return failed(done.error());
      }
      break;
    }
    bool again = false;
    for (auto& [change, after] : texts) {
      Result<Saved> saved = storeFor(change->store).write(change->before, after);
      if (!saved) {
        // Another save landed after the reading: the shares are planned again
        // on what it wrote. Each time some other save landed, so this ends.
        if (is(saved.error(), kChangedMeanwhile)) {
          if (attempt < kSaveAttempts) {
            again = true;
            break;
          }
          return failed(Error(fmt::format(
              "{} changed {} times while I was saving it; nothing was saved: run the command again",
              storeName(change->store), kSaveAttempts)));
        }
        return failed(saved.error());
      }
      if (outcome.backup.empty()) {
        outcome.backup = saved->backup;
      }
      outcome.saved.push_back(change->store);
      outcome.messages.push_back(change->store == StoreKind::File
                                     ? fmt::format("Config written to {}", path_)
                                     : std::string("Samba's registry changed through net conf"));
      if (!saved->backup.empty()) {
        outcome.messages.push_back(fmt::format("Backup saved to {}", saved->backup));
      }
    }
    if (again) {
      continue;
    }
    if (auto done = accessSteps(); !done) {
      return failed(done.error());
    }
    if (auto done = goneAccessStep(outcome); !done) {
      return failed(done.error());
    }
    break;
  }
  // The recycle bins' retention rules, after the file as for set: a share
  // whose rule alone changes is changed too.
  rules_.clear();
  for (const auto& [index, rule] : applied->rules) {
    if (ruleChanges(rule)) {
      if (applied->results[index].kind == DesiredResult::Kind::Unchanged) {
        applied->results[index].kind = DesiredResult::Kind::Changed;
      }
      rules_.push_back(rule);
    }
  }
  if (auto done = ruleStep(outcome); !done) {
    return failed(done.error());
  }
  outcome.messages.insert(outcome.messages.end(), applied->notes.begin(), applied->notes.end());
  std::vector<std::string> said;
  std::size_t counts[4] = {0, 0, 0, 0};
  for (const DesiredResult& result : applied->results) {
    ++counts[static_cast<int>(result.kind)];
    if (result.kind == DesiredResult::Kind::Unchanged) {
      continue;
    }
    said.push_back(fmt::format("Share {} {}{}.", quoted(result.name), req_.check ? "would be " : "",
                               resultWord(result.kind)));
  }
  outcome.messages.insert(outcome.messages.begin(), said.begin(), said.end());
  reloadCluster(outcome);

  CliResult result;
  const std::string diff = req_.diff ? outcome.diff : "";
  if (req_.json) {
    JsonWriter json;
    json.beginObject().key("changed").value(outcome.changed).key("diff").value(diff);
    if (!outcome.backup.empty()) {
      json.key("backup").value(outcome.backup);
    }
    json.key("shares").beginArray();
    for (const DesiredResult& r : applied->results) {
      json.beginObject().key("name").value(r.name).key("result").value(resultWord(r.kind)).endObject();
    }
    json.endArray().key("messages").beginArray();
    for (const auto& m : outcome.messages) {
      json.value(m);
    }
    json.endArray();
    reloadJson(outcome, json);
    json.endObject();
    result.out = json.text() + "\n";
  } else {
    std::string out;
    if (req_.check) {
      out += outcome.changed ? "Something would change (check only: nothing was changed).\n"
                             : "Nothing would change.\n";
    } else if (!outcome.changed) {
      out += "Every share is already as the file asks; nothing changed.\n";
    }
    for (const auto& m : outcome.messages) {
      out += m + "\n";
    }
    out += fmt::format("{} added, {} changed, {} unchanged, {} removed.\n", counts[0], counts[1], counts[2],
                       counts[3]);
    out += reloadText(outcome);
    result.out = visibleLines(out) + diff;
  }
  result.err = err_;
  return result;
}

}  // namespace tarnwick::cli
