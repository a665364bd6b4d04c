/*
 * Makes the checks that run before a change is saved. It loads Samba's parameter table from
 * testparm, kept in a cache keyed by the identity of the testparm file. It validates share names
 * and single settings against that table. It judges a new text with testparm: judgeChange writes
 * each text to a private folder, and checks the old text only when the new one is refused, to tell
 * a file that was already broken from one the change breaks. testparmMessages runs testparm as
 * this account first and turns to the root route only when the messages show that Samba needs
 * root. The route is asked at most once for each TestparmAccess, as its permitted flag records.
 */
#include "core/checks.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "formats/samba_tools.hpp"
#include "system/cache.hpp"
#include "system/files.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {

const Error kSambaRejects("testparm rejects the new settings");

namespace {

constexpr const char* kTableCacheName = "testparm-parameters";

struct TextVerdict {
  bool accepted = true;
  std::string complaint;
};

const RootAsk kTestparmAsk{
    "Checking the configuration with testparm needs administrator permission: Samba loads a clustered "
    "one, or one that includes its registry, only for root.",
    "Check it with sudo"};

Result<TextVerdict> judgeText(TestparmAccess& access, const std::string& text) {
  // A copy in a folder of our own: no other account can swap it before
  // testparm reads it, and it goes on every way out, a signal included.
  Result<PrivateFolder> folder = createPrivateFolder();
  if (!folder) {
    return fail(Error::wrap("prepare config for testparm", folder.error()));
  }
  Result<std::string> copy = folder->writeFile("smb.conf", text);
  if (!copy) {
    return fail(Error::wrap("prepare config for testparm", copy.error()));
  }
  Result<ProgramAnswer> answer = testparmMessages(access, *copy);
  if (!answer) {
    return fail(answer.error());
  }
  if (answer->status == 0) {
    return TextVerdict{};
  }
  // A nonzero exit is a refusal; testparm's problem lines are joined with "; " and passed through
  // visibleText before they are shown.
  return TextVerdict{false, visibleText(join(testparmProblems(answer->text, answer->status), "; "))};
}

// Bytes below 0x20 and DEL count as control characters; bytes from 0x80 up, as in UTF-8 text,
// pass.
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

LoadedTable loadParameterTable(CommandRunner& runner, const LookPathFunc& lookPath,
                               const std::string& cacheDir) {
  LoadedTable loaded;
  // Without a look-up function testparm counts as missing, just as when it cannot be found.
  Result<std::string> program = lookPath ? lookPath("testparm") : fail("no look-up");
  if (!program) {
    loaded.problem = LoadedTable::Problem::Missing;
    return loaded;
  }
  // Samba's list changes only with Samba, whose upgrade replaces testparm
  // (its library comes from the same source package, in step with it).
  std::optional<std::string> key;
  // Without a cache folder there is no key, so testparm runs on every call.
  if (!cacheDir.empty()) {
    key = fileIdentityKey(*program);
  }
  if (key) {
    // A cached copy that no longer parses is ignored, and testparm runs again.
    if (std::optional<std::string> cached = readCached(cacheDir, kTableCacheName, *key)) {
      if (Result<ParameterTable> table = parseParameterTable(*cached)) {
        loaded.table = std::move(*table);
        return loaded;
      }
    }
  }
  Result<std::string> out = runner.output("testparm", {"--show-all-parameters"});
  if (!out) {
    loaded.problem = LoadedTable::Problem::Failed;
    return loaded;
  }
  Result<ParameterTable> table = parseParameterTable(*out);
  if (!table) {
    loaded.problem = LoadedTable::Problem::Unreadable;
    loaded.detail = table.error().message();
    return loaded;
  }
  loaded.table = std::move(*table);
  // Only output that parsed is cached, so a bad answer is never read back later.
  if (key) {
    // Best effort: without the cache the next command runs testparm again.
    (void)writeCached(cacheDir, kTableCacheName, *key, *out);
  }
  return loaded;
}

Result<std::string> checkShareName(std::string_view raw) {
  // Example: "  [media] " trims to "[media]" and is refused for its brackets, and the message
  // quotes the raw text as typed.
  std::string name = trim(raw);
  if (name.empty()) {
    return fail("a share needs a name");
  }
  if (name.find_first_of("[]") != std::string::npos) {
    return fail(fmt::format("refusing share name {}: a share name cannot hold [ or ]", quoted(raw)));
  }
  if (hasControl(name)) {
    return fail(fmt::format("refusing share name {}: it holds control characters", quoted(raw)));
  }
  if (isGlobalSectionName(name)) {
    return fail(
        fmt::format("refusing share name {}: it is reserved for Samba's server-wide settings", quoted(raw)));
  }
  return name;
}

Result<SettingEdit> checkShareSetting(const ParameterTable& table, std::string_view key,
                                      const std::optional<std::string_view>& value) {
  Result<KeyCheck> check = checkShareKey(table, key);
  if (!check) {
    return fail(check.error());
  }
  if (!value) {
    return SettingEdit{check->spelling, std::nullopt};
  }
  std::string v(trimView(*value));
  // TRY returns checkValue's error at once when the value is not one Samba reads for this setting.
  TRY(checkValue(*check, v));
  const ParameterTable& names = tableOrRecord(table);
  // "writeable = maybe" cannot be turned round into a value of read only.
  if (const auto spelled = names.resolve(check->spelling);
      spelled && spelled->inverted && !parseSambaBool(v)) {
    return fail(fmt::format("{} is not a yes/no value", quoted(v)));
  }
  // The spelling is first resolved to its parameter, so any name that resolves to path must also
  // hold an absolute value.
  if (sambaNamesEqual(resolveEdit(names, {check->spelling, v}).parameter, "path") && !v.starts_with('/')) {
    return fail(fmt::format("{} is not absolute", quoted(v)));
  }
  return SettingEdit{check->spelling, std::move(v)};
}

Result<ProgramAnswer> testparmMessages(TestparmAccess& access, const std::string& path) {
  const std::vector<std::string> argv{"testparm", "-s", "--suppress-prompt", path};
  Result<ProgramAnswer> mine = runMessages(access.runner, argv);
  if (!mine) {
    return fail(Error::wrap("run testparm", mine.error()));
  }
  // The first answer stands when it succeeded, when this account is root, when there is no route,
  // or when the refusal is not about needing root.
  if (mine->status == 0 || access.isRoot || access.root == nullptr || !testparmNeedsRoot(mine->text)) {
    return mine;
  }
  // Samba would not load the file for this account at all: only root's
  // verdict says anything about the text.
  if (!access.permitted) {
    // The question comes only on the first call that needs it; judgeChange checks after and before
    // with one access, so the user is asked at most once.
    if (Result<void> allowed = access.root->permit(kTestparmAsk); !allowed) {
      if (is(allowed.error(), kRootDeclined)) {
        return fail(Error::withCause(
            "testparm checks this configuration only as root (it is clustered or includes Samba's "
            "registry), so checking it needs administrator permission",
            kRootDeclined));
      }
      return fail(allowed.error());
    }
    access.permitted = true;
  }
  Result<std::string> printed = access.root->run(messagesArgv(argv));
  if (!printed) {
    return fail(Error::wrap("run testparm as root", printed.error()));
  }
  return combinedAnswer(std::move(*printed));
}

Result<Verdict> judgeChange(CommandRunner& runner, const LookPathFunc& lookPath,
                            const std::optional<std::string>& before, const std::string& after) {
  // This overload has no route, so only this account's verdict counts.
  TestparmAccess access{runner, lookPath};
  return judgeChange(access, before, after);
}

Result<Verdict> judgeChange(TestparmAccess& access, const std::optional<std::string>& before,
                            const std::string& after) {
  // Without testparm nothing is written, and the change is Unchecked.
  if (!access.lookPath || !access.lookPath("testparm")) {
    return Verdict{Verdict::Kind::Unchecked, ""};
  }
  Result<TextVerdict> candidate = judgeText(access, after);
  if (!candidate) {
    return fail(candidate.error());
  }
  if (candidate->accepted) {
    return Verdict{};
  }
  // Example: after is refused and before is refused as well, giving RejectedAlready with after's
  // complaint; if before is accepted, or absent, the result is Rejected.
  if (before) {
    Result<TextVerdict> current = judgeText(access, *before);
    if (!current) {
      return fail(current.error());
    }
    if (!current->accepted) {
      return Verdict{Verdict::Kind::RejectedAlready, candidate->complaint};
    }
  }
  return Verdict{Verdict::Kind::Rejected, candidate->complaint};
}

}  // namespace tarnwick
