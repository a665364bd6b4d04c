/*
 * Runs the health check. Each check appends HealthProblem entries to one vector, some of them with
 * a Fix kind and a subject, and reportAndFix shows the report and then offers each fix in order.
 * checkHealthOf sets the order: testparm, folders, Windows permissions, accounts (which may ask
 * for sudo), registry stores, security findings, services and firewall, then cluster lines. A
 * check that cannot read something mostly adds a line and goes on. Only errors returned through
 * TRY or fail, such as a cancel, stop the run. offerServiceFixes reuses checkServices alone.
 */
#include "workflows/health.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/privilege.hpp"
#include "base/text.hpp"
#include "core/acl.hpp"
#include "core/checks.hpp"
#include "core/firewall.hpp"
#include "core/folders.hpp"
#include "core/registry.hpp"
#include "core/service.hpp"
#include "core/windows_acl.hpp"
#include "formats/permissions.hpp"
#include "formats/samba_tools.hpp"
#include "formats/share.hpp"
#include "formats/share_presets.hpp"
#include "system/acls.hpp"
#include "system/files.hpp"
#include "system/samba_control.hpp"
#include "workflows/accounts.hpp"
#include "workflows/cluster.hpp"
#include "workflows/folders.hpp"
#include "workflows/for_all.hpp"
#include "workflows/replay.hpp"
#include "workflows/server_settings.hpp"
#include "workflows/stores.hpp"

namespace tarnwick {
namespace {

using Fix = HealthProblem::Fix;

Result<void> checkConfigFile(App& app, std::vector<HealthProblem>& problems) {
  // A missing testparm becomes a problem line, not an error, so the other checks still run.
  if (!app.lookPath("testparm")) {
    problems.emplace_back("testparm is not installed, so I couldn't check the file itself.");
    return {};
  }
  DialogueRoot root(app);
  TestparmAccess access{app.runner(), app.lookPathFunc(), &root, app.isRoot()};
  Result<ProgramAnswer> answer = testparmMessages(access, app.configPath);
  if (!answer) {
    // A cancel, for instance at a sudo question, ends the whole check. Any other failure becomes a
    // line.
    if (is(answer.error(), kCancelled)) {
      return fail(answer.error());
    }
    problems.emplace_back(
        fmt::format("I couldn't check {} with testparm: {}.", app.configPath, answer.error().message()));
    return {};
  }
  // A nonzero status adds the "rejects" line, and the messages from testparmProblems are added in
  // either case.
  if (answer->status != 0) {
    problems.emplace_back(fmt::format("testparm rejects {}.", app.configPath));
  }
  for (const std::string& line : testparmProblems(answer->text, answer->status)) {
    problems.emplace_back("testparm: " + line);
  }
  return {};
}

// Sections whose folder Samba fills in or keeps by rules of its own.
bool specialShare(const std::string& name) {
  // Compared without case, so "Homes" and "PRINT$" count as special too.
  const std::string lower = toLower(name);
  return lower == "homes" || lower == "printers" || lower == "print$";
}

// Settings that fight a share's Windows permissions, and a file system that
// cannot keep them.
void checkWindowsPermissions(const Document& doc, std::vector<HealthProblem>& problems) {
  for (const auto& section : doc.shareSections()) {
    if (!windowsPermissionsOn(*section)) {
      continue;
    }
    const ShareConfig share = shareFromDocument(doc, *section);
    for (const std::string& line : windowsPermissionConflicts(*section)) {
      problems.emplace_back(fmt::format("Share {}: Windows permissions are on, but {}", share.name, line));
    }
    // Empty paths and per-user paths are skipped, since no single folder exists whose file system
    // could be asked.
    if (!share.path.empty() && !pathNamedAtSignIn(share.path) && !keepsSecurityAttributes(share.path)) {
      problems.emplace_back(fmt::format(
          "Share {}: Windows permissions are on, but the file system of {} keeps no security attributes, so "
          "Samba cannot store Windows ACLs there.",
          share.name, share.path));
    }
  }
}

void checkFolders(App& app, const Document& doc, std::vector<HealthProblem>& problems) {
  for (const auto& section : doc.shareSections()) {
    const ShareConfig share = shareFromDocument(doc, *section);
    if (share.path.empty()) {
      // An empty path is expected for homes, printers and print$, so only other shares are
      // reported.
      if (!specialShare(share.name)) {
        problems.emplace_back(fmt::format("Share {}: it has no path.", share.name));
      }
      continue;
    }
    if (pathNamedAtSignIn(share.path)) {
      continue;  // a folder per user or machine, known only at sign-in
    }
    Result<PathKind> kind = pathKind(share.path);
    if (!kind) {
      problems.emplace_back(
          fmt::format("Share {}: I couldn't look at {}: {}", share.name, share.path, kind.error().message()));
      continue;
    }
    if (*kind == PathKind::Missing) {
      // The path becomes the subject, so reportAndFix can offer to create exactly this folder.
      problems.emplace_back(fmt::format("Share {}: the folder {} does not exist.", share.name, share.path),
                            Fix::CreateFolder, share.path);
      continue;
    }
    if (*kind != PathKind::Folder) {
      problems.emplace_back(fmt::format("Share {}: {} is not a folder.", share.name, share.path));
      continue;
    }
    if (specialShare(share.name)) {
      continue;
    }
    // A share made from a preset needs the folder that preset gives it.
    Result<FolderPlan> plan = planShareFolder(doc, *section);
    // A failed plan or check is skipped without a line. The earlier steps already reported whether
    // the path exists and is a folder.
    if (!plan) {
      continue;
    }
    const PermissionRecommendation& rec = plan->proposal;
    Result<FolderCheck> check = checkFolder(share.path, rec, false, app.lookPathFunc());
    if (!check) {
      continue;
    }
    // A system folder, or a path a link can move, gets only its leftAlone text. Mode, owner and
    // ACL are not compared.
    if (isSystemFolder(check->facts.resolved) || untrustedLinkOn(share.path)) {
      // Nothing to propose for a folder the system owns or that a link can move.
      problems.emplace_back(fmt::format("Share {}: {}", share.name, check->leftAlone));
      continue;
    }
    const FolderFacts* facts = &check->facts;
    // The mode is padded to four octal digits, so 0775 becomes "0775", the same form the string
    // comparison with rec.mode needs.
    const std::string mode = fmt::format("{:04o}", facts->mode);
    if (!rec.mode.empty() && mode != rec.mode) {
      problems.emplace_back(fmt::format("Share {}: the folder {} has mode {}; I recommend {}.", share.name,
                                        share.path, mode, rec.mode));
    }
    // An empty recommended owner or group means that part is not compared, and defaultString shows
    // the current value there. Take a folder owned by root:root with an empty rec.owner and
    // rec.group users: only the group differs, and the line recommends root:users.
    const bool ownerDiffers = !rec.owner.empty() && rec.owner != facts->owner;
    const bool groupDiffers = !rec.group.empty() && rec.group != facts->group;
    if (ownerDiffers || groupDiffers) {
      problems.emplace_back(fmt::format("Share {}: the folder {} belongs to {}:{}; I recommend {}:{}.",
                                        share.name, share.path, facts->owner, facts->group,
                                        defaultString(rec.owner, facts->owner),
                                        defaultString(rec.group, facts->group)));
    }
    if (!check->aclChange.empty()) {
      std::string line =
          check->aclUnavailable.empty()
              ? fmt::format("Share {}: the folder {} lacks ACL entries its kind of share needs: {}",
                            share.name, share.path, join(describeAclChange(check->aclChange), " "))
              : fmt::format("Share {}: its kind of share needs ACL entries on {}. {}", share.name, share.path,
                            check->aclUnavailable);
      // A folder the whole system shares is never changed here: its command is named instead.
      if (check->aclUnavailable.empty() && !check->leftAlone.empty()) {
        std::vector<std::string> argv = setfaclArguments(check->aclChange, false);
        argv.back() = check->facts.resolved;
        argv.insert(argv.begin(), "setfacl");
        line += fmt::format(" {} Set them with: {}", check->leftAlone, shellLine(argv));
      }
      problems.emplace_back(line);
    }
  }
}

// Samba's accounts by `pdbedit -L -v`, through sudo when the user's own rights
// do not reach the password database. Nothing when they cannot be read.
Result<std::optional<std::vector<SambaAccount>>> readSambaAccounts(App& app,
                                                                   std::vector<HealthProblem>& problems) {
  // Without pdbedit, the account checks fall back to local accounts only.
  if (!app.lookPath("pdbedit")) {
    problems.emplace_back("pdbedit is not installed, so I couldn't read the Samba accounts.");
    return std::nullopt;
  }
  // The configuration arguments come first so pdbedit reads the same smb.conf as the App, followed
  // by -L -v.
  std::vector<std::string> args = smbcontrolConfigArgs(app.configPath);
  args.insert(args.end(), {"-L", "-v"});
  Result<std::string> text = app.runner().output("pdbedit", args);
  // A retry is offered only for failures that shouldOfferPrivilegeRetry accepts. Declining leaves
  // text failed, which becomes a line below.
  if (!text && shouldOfferPrivilegeRetry(app, text.error())) {
    Result<bool> retry = offerSudoRetry(app, "Reading the Samba accounts needs administrator permission.",
                                        "Retry reading the Samba accounts with sudo");
    if (!retry) {
      return fail(retry.error());
    }
    if (*retry) {
      // "pdbedit" is put in front so sudo runs the same command with the same arguments.
      args.insert(args.begin(), "pdbedit");
      text = app.runner().output("sudo", args);
    }
  }
  if (!text) {
    problems.emplace_back(
        fmt::format("I couldn't read the Samba accounts: pdbedit -L -v: {}", text.error().message()));
    return std::nullopt;
  }
  return parsePdbeditAccounts(*text);
}

// Where the shares name an account, by setting: "share Data, Docs" for valid
// users, "write list of share Docs" for the others, joined by "; ".
std::map<std::string, std::string> whereNamed(const Document& doc) {
  std::map<std::string, std::vector<std::string>> parts;
  // A user named in valid users for Data and Docs and in write list for Docs ends up as "(share
  // Data, Docs; write list of share Docs)". Only entries that namesAnAccount accepts are kept.
  for (const SettingReferences& setting : accountSettingReferences(doc)) {
    const std::string prefix = setting.setting == "valid users" ? "share " : setting.setting + " of share ";
    for (const ShareUserReference& ref : setting.refs) {
      if (namesAnAccount(ref.user)) {
        parts[ref.user].push_back(prefix + join(ref.shares, ", "));
      }
    }
  }
  std::map<std::string, std::string> where;
  for (const auto& [user, each] : parts) {
    where[user] = "(" + join(each, "; ") + ")";
  }
  return where;
}

Result<void> checkAccounts(App& app, const Document& doc, std::vector<HealthProblem>& problems) {
  // The settings Check accounts lists, every one of them: an account missing
  // from write list keeps its user out as surely as one from valid users.
  const std::map<std::string, std::string> named = whereNamed(doc);
  Result<std::optional<std::vector<SambaAccount>>> samba = readSambaAccounts(app, problems);
  if (!samba) {
    return fail(samba.error());
  }
  // Maps each Samba account name to its disabled flag. It stays empty when the accounts could not
  // be read.
  std::map<std::string, bool> disabled;
  if (*samba) {
    for (const SambaAccount& account : **samba) {
      disabled[account.name] = account.disabled;
    }
  }
  for (const auto& [user, where] : named) {
    // A missing local account is reported even when the Samba accounts were unreadable.
    if (!app.users().userExists(user)) {
      problems.emplace_back(
          fmt::format("Account {} {}: there is no local account of that name.", user, where));
      continue;
    }
    // With no Samba list, nothing more can be said about this user.
    if (!*samba) {
      continue;
    }
    auto found = disabled.find(user);
    // Absent from pdbedit's list means no Samba password, which gets the SetSambaPassword fix with
    // the user as subject.
    if (found == disabled.end()) {
      problems.emplace_back(fmt::format("Account {} {}: it has no Samba password.", user, where),
                            Fix::SetSambaPassword, user);
    } else if (found->second) {
      problems.emplace_back(fmt::format(
          "Account {} {}: its Samba account is disabled (smbpasswd -e {} enables it).", user, where, user));
    }
  }
  if (*samba) {
    // The reverse check: Samba accounts that have no local account of the same name, whether or
    // not any share names them.
    for (const SambaAccount& account : **samba) {
      if (!app.users().userExists(account.name)) {
        problems.emplace_back(
            fmt::format("Samba account {}: there is no local account of that name.", account.name));
      }
    }
  }
  return {};
}

// A list of names for a line: the first few, then how many more.
std::string someNames(const std::vector<std::string>& names) {
  constexpr std::size_t kNamed = 5;
  // With 7 names this gives the first 5 and " and 2 more". visibleText is applied to the whole
  // joined text.
  std::vector<std::string> shown(names.begin(),
                                 names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), kNamed)));
  std::string text = join(shown, ", ");
  if (names.size() > kNamed) {
    text += fmt::format(" and {} more", names.size() - kNamed);
  }
  return visibleText(text);
}

// Samba's registry while smb.conf does not bring it in: read only when
// there is one and reading it asks nothing, since most servers never use it.
std::optional<Document> registryLeftOut(App& app, const Document& file) {
  if (!app.lookPath("net")) {
    return std::nullopt;
  }
  // When the database's path is known but nothing is there, it is not read. When registryDatabase
  // names no path, reading goes on.
  if (std::optional<std::string> database = registryDatabase(file)) {
    Result<PathKind> kind = pathKind(*database);
    if (!kind || *kind == PathKind::Missing) {
      return std::nullopt;  // never made, so it holds nothing; net would make it
    }
  }
  PasswordlessRoot root(app);
  RegistryStore store(
      app.configPath, root, [&app] { return app.isRoot(); }, [] { return std::time(nullptr); },
      dialogueProgramRun(app), app.lookPathFunc());
  // Any failure to read or parse yields nullopt, so the store check is silently skipped.
  Result<Snapshot> read = store.read();
  if (!read) {
    return std::nullopt;
  }
  Result<Document> doc = parseConfig(read->text);
  return doc ? std::optional(std::move(*doc)) : std::nullopt;
}

// What smb.conf and the registry leave unserved between them.
void checkStores(App& app, const ConfigDocs& docs, std::vector<HealthProblem>& problems) {
  std::optional<Document> leftOut;
  // The registry is read here only when docs carries none and smb.conf does not use it, which is
  // the case where its shares could go unnoticed.
  if (docs.registry == nullptr && docs.use == RegistryUse::None) {
    leftOut = registryLeftOut(app, docs.file);
  }
  // A registry that docs already carries is preferred. Otherwise the one read here is used, if
  // any.
  const Document* registry = docs.registry != nullptr ? docs.registry : leftOut ? &*leftOut : nullptr;
  if (registry == nullptr) {
    return;
  }
  const Unserved unserved = unservedShares(docs.file, *registry, docs.use);
  if (!unserved.registryShares.empty()) {
    const std::size_t n = unserved.registryShares.size();
    problems.emplace_back(
        fmt::format(
            "Samba's registry holds {} share{} that Samba does not serve: smb.conf has no include = "
            "registry ({}).{}",
            n, n == 1 ? "" : "s", someNames(unserved.registryShares),
            unserved.registryGlobal ? " Including it brings in the registry's [global] settings too." : ""),
        Fix::IncludeRegistry);
  }
  // With config backend = registry, every share of the file is unserved. One line covers them and
  // the per-share lines below are skipped.
  if (docs.use == RegistryUse::Backend && !unserved.fileShares.empty()) {
    problems.emplace_back(fmt::format(
        "The shares of {} are not served: it says config backend = registry, so Samba reads the registry "
        "alone ({}). Move shares to the registry (g) takes them there.",
        app.configPath, someNames(unserved.fileShares)));
    return;
  }
  // Otherwise each share listed in fileShares gets its own line naming the registry share served
  // in its place.
  for (const std::string& share : unserved.fileShares) {
    problems.emplace_back(fmt::format(
        "Share {} of {} is not served: Samba's registry has a share of that name, which Samba serves in its "
        "place. Delete the one you do not want.",
        visibleText(share), app.configPath));
  }
}

// Every permit and run fails with kRootDeclined, so code given this route never raises privilege.
class OwnRightsOnly : public RootRoute {
 public:
  Result<void> permit(const RootAsk&) override { return fail(kRootDeclined); }
  Result<std::string> run(const std::vector<std::string>&) override { return fail(kRootDeclined); }
};

// Whether smbd (and nmbd, winbindd) start at boot and run, and whether the
// firewall lets clients in: a share written well serves nothing otherwise.
Result<void> checkServices(App& app, const Document& doc, std::vector<HealthProblem>& problems) {
  DialogueRoot root(app);
  ServiceScope scope{app.runner(), root, app.isRoot(), app.configPath, app.systemdMarker, ""};
  const ServiceReport report = readServices(scope, doc);
  bool offered = false;
  for (const DaemonState& daemon : report.daemons) {
    // Being off at boot counts only when systemctl is there. A daemon that is enabled and not
    // known to be stopped is skipped.
    const bool offBoot = report.systemctl && !daemon.enabledAtBoot();
    if (!offBoot && daemon.running != Running::No) {
      continue;
    }
    HealthProblem problem("Samba's service " + daemonLine(daemon, report.systemd) + ".");
    // Only the first daemon that needs enabling carries the fix, because one command list enables
    // every unit. When enableCommands returns nothing, the fix is dropped and the next daemon may
    // carry it.
    if (!offered && daemon.needsEnabling()) {
      problem.fix = Fix::EnableService;
      problem.commands = enableCommands(scope, report);
      offered = !problem.commands.empty();
      if (!offered) {
        problem.fix = Fix::None;
      }
    }
    problems.push_back(std::move(problem));
  }
  // The firewall's rules are read with the user's own rights only: a health
  // check asks for sudo once, for Samba's accounts, not again to read rules.
  OwnRightsOnly ownRights;
  FirewallScope firewall{app.runner(), ownRights, app.isRoot(), netbiosEnabled(doc)};
  Result<FirewallReport> walls = readFirewall(firewall);
  // A failure to read the firewall stops the whole check, unlike most reads here.
  if (!walls) {
    return fail(walls.error());
  }
  if (!walls->allowsSmb()) {
    // The fix is OpenFirewall only when the report holds commands. The subject is the firewall's
    // name, which offerCommands maps back to a kind.
    HealthProblem problem(firewallLine(*walls), walls->fix.empty() ? Fix::None : Fix::OpenFirewall,
                          firewallName(walls->kind));
    problem.commands = walls->fix;
    problems.push_back(std::move(problem));
  }
  return {};
}

// Shows the exact commands, asks, and runs them with the user's own rights
// first, then through sudo.
Result<void> offerCommands(App& app, const HealthProblem& problem) {
  // The question comes with its reason: a report, if any, has gone from the screen.
  app.println(problem.text);
  // A single command is announced in the singular, several in the plural.
  app.println(problem.commands.size() == 1 ? "I can run this command:" : "I can run these commands:");
  for (const auto& argv : problem.commands) {
    app.println("  " + shellLine(argv));
  }
  const bool service = problem.fix == Fix::EnableService;
  Result<bool> go =
      app.confirm(service ? "Start Samba now and at every boot" : "Let SMB through the firewall", true);
  if (!go) {
    return fail(go.error());
  }
  if (!*go) {
    return {};
  }
  DialogueRoot root(app);
  if (service) {
    ServiceScope scope{app.runner(), root, app.isRoot(), app.configPath, app.systemdMarker, ""};
    TRY(runEnableCommands(scope, problem.commands));
    app.printResult("Samba's services are enabled.");
    return {};
  }
  FirewallScope scope{app.runner(), root, app.isRoot(), true};
  FirewallReport report;
  // The subject written by checkServices is mapped back. Anything other than "ufw" or "firewalld"
  // is treated as nftables.
  report.kind = problem.subject == "ufw"         ? FirewallKind::Ufw
                : problem.subject == "firewalld" ? FirewallKind::Firewalld
                                                 : FirewallKind::Nftables;
  report.fix = problem.commands;
  TRY(allowSmbThroughFirewall(scope, report));
  // Only nftables gets the note about rules lasting until the ruleset is reloaded.
  app.printResult(report.kind == FirewallKind::Nftables
                      ? "SMB is let in. These rules last until the ruleset is loaded again: add them to "
                        "/etc/nftables.conf to keep them."
                      : "SMB is let in.");
  return {};
}

Result<std::vector<HealthProblem>> checkHealthOf(App& app, const Document& doc, const ConfigDocs* docs) {
  std::vector<HealthProblem> problems;
  // Each TRY stops the run on its check's error, so a cancel anywhere ends the health check.
  TRY(checkConfigFile(app, problems));
  checkFolders(app, doc, problems);
  checkWindowsPermissions(doc, problems);
  TRY(checkAccounts(app, doc, problems));
  // After the accounts: an ordinary account that let sudo read them lets it
  // read a registry smb.conf leaves out too, without another question.
  if (docs != nullptr) {
    checkStores(app, *docs, problems);
  }
  // What weakens the server; its fixes are offered in Server settings.
  for (const Finding& finding : reviewSecurityNow(doc)) {
    // Security findings only point to Server settings, and reportAndFix offers nothing for them.
    problems.emplace_back(findingLine(finding), Fix::InServerSettings);
  }
  TRY(checkServices(app, doc, problems));
  Result<std::vector<std::string>> cluster = clusterHealthLines(app, doc);
  if (!cluster) {
    return fail(cluster.error());
  }
  for (std::string& line : *cluster) {
    problems.emplace_back(std::move(line));
  }
  return problems;
}

}  // namespace

Result<std::vector<HealthProblem>> checkHealth(App& app, const Document& doc) {
  return checkHealthOf(app, doc, nullptr);
}

Result<std::vector<HealthProblem>> checkHealth(App& app, const ConfigDocs& docs) {
  // The document checked is docs.served(), and docs is passed on so checkStores runs.
  return checkHealthOf(app, docs.served(), &docs);
}

Result<void> offerServiceFixes(App& app, const Document& doc) {
  std::vector<HealthProblem> problems;
  // Only the service and firewall checks run here, without the other checks.
  TRY(checkServices(app, doc, problems));
  if (problems.empty()) {
    return {};
  }
  // What cannot be fixed here goes into the save's report first (one fix
  // enables every unit); then each fix is asked with its reason.
  const auto fixable = [](const HealthProblem& problem) {
    return problem.fix == Fix::EnableService || problem.fix == Fix::OpenFirewall;
  };
  for (const HealthProblem& problem : problems) {
    if (!fixable(problem)) {
      app.printResult(problem.text);
    }
  }
  for (const HealthProblem& problem : problems) {
    if (!fixable(problem)) {
      continue;
    }
    if (Result<void> fixed = offerCommands(app, problem); !fixed) {
      // A cancel ends the offers. Any other failure is printed, and the next fix is still offered.
      if (is(fixed.error(), kCancelled)) {
        return fixed;
      }
      app.printResult(fmt::format("I couldn't fix that: {}", fixed.error().message()));
    }
  }
  return {};
}

namespace {

// Adds include = registry to the session's smb.conf, as a plan of the session.
Result<void> includeRegistry(App& app, const HealthProblem& problem, Document* file) {
  // A check run on a plain document has no session file, so nothing is asked or added.
  if (file == nullptr) {
    return {};
  }
  app.println(problem.text);
  Result<bool> add = app.confirm("Add include = registry last in [global]", true);
  if (!add) {
    return fail(add.error());
  }
  if (!*add) {
    return {};
  }
  // The plan changes the session's smb.conf only, and nothing is written until "Write and exit".
  TRY(applySessionPlan(app, *file, Plan{{IncludeRegistry{}}}, ParameterTable()));
  app.printf(
      "Added include = registry at the end of [global]. \"Write and exit\" saves it; the server menu lists "
      "the registry's shares now.\n");
  return {};
}

Result<void> reportAndFix(App& app, const Result<std::vector<HealthProblem>>& problems, Document* file) {
  if (!problems) {
    return fail(problems.error());
  }
  std::vector<std::string> lines;
  for (const HealthProblem& problem : *problems) {
    lines.push_back(problem.text);
  }
  // An empty list shows a single line, while the subtitle still reads "0 problems".
  if (lines.empty()) {
    lines.emplace_back("I found no problems.");
  }
  if (std::any_of(problems->begin(), problems->end(),
                  [](const HealthProblem& p) { return p.fix == Fix::InServerSettings; })) {
    lines.emplace_back("");
    lines.emplace_back(
        "The security review in Server settings offers the safer value for each setting it names.");
  }
  TRY(app.showReport(
      "Health Check",
      fmt::format("{} problem{} in {}", problems->size(), problems->size() == 1 ? "" : "s", app.configPath),
      lines));
  // Only create fixes share one "for all" answer. Every other fix is asked on its own.
  const auto creates = static_cast<std::size_t>(std::count_if(
      problems->begin(), problems->end(), [](const HealthProblem& p) { return p.fix == Fix::CreateFolder; }));
  AnswerForAll createAll("Create the folder now", "missing folders", creates);
  for (const HealthProblem& problem : *problems) {
    // Problems without a fix keep this value as built, which is treated as success below.
    Result<void> fixed;
    if (problem.fix == Fix::CreateFolder) {
      Result<bool> create = createAll.answer(app, [&] {
        // The question comes with its reason: the report has gone from the screen.
        app.println(problem.text);
        return app.confirm(fmt::format("Create the folder {} now", problem.subject), true);
      });
      if (!create) {
        return fail(create.error());
      }
      // Declining skips this folder only. Unlike a save, the run goes on.
      if (!*create) {
        continue;
      }
      fixed = createDirectory(app, problem.subject);
      if (fixed) {
        app.printf("Created folder {}\n", problem.subject);
      }
    } else if (problem.fix == Fix::SetSambaPassword) {
      app.println(problem.text);
      Result<bool> set =
          app.confirm(fmt::format("Set a Samba password for {} now", quoted(problem.subject)), true);
      if (!set) {
        return fail(set.error());
      }
      if (!*set) {
        continue;
      }
      fixed = setSambaPassword(app, problem.subject);
    } else if (problem.fix == Fix::EnableService || problem.fix == Fix::OpenFirewall) {
      fixed = offerCommands(app, problem);
    } else if (problem.fix == Fix::IncludeRegistry) {
      fixed = includeRegistry(app, problem, file);
    }
    // A cancel ends the run. Any other failure is printed, and the next problem is still offered.
    if (!fixed) {
      if (is(fixed.error(), kCancelled)) {
        return fixed;
      }
      app.printf("I couldn't fix that: {}\n", fixed.error().message());
    }
  }
  app.println("Health check (h) shows the report again, checked anew.");
  return {};
}

}  // namespace

Result<void> runHealthCheck(App& app, const Document& doc) {
  // With no session file, an IncludeRegistry fix asks nothing and leaves the configuration as it
  // is.
  return reportAndFix(app, checkHealth(app, doc), nullptr);
}

Result<void> runHealthCheck(App& app, const ConfigDocs& docs) {
  return reportAndFix(app, checkHealth(app, docs), &docs.file);
}

}  // namespace tarnwick
