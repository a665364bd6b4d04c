/*
 * Menus for a share's permissions: its folder's owner, mode and POSIX ACL, Windows permissions
 * through acl_xattr, a read-only Windows view through smbcacls, and the share's own access list
 * through sharesec. editPermissions is the entry point; each of its choices opens one of the
 * sub-menus, and these look the share up again in doc by name. The folder menu rebuilds its list
 * of users and groups from a fresh read on every pass, so a change made through setSubject or
 * actOnSubject shows at once; both hand their changes to applyChange. readGoneShareAccess reads
 * the access lists of deleted shares, and removeGoneShareAccess removes them once the file is
 * written.
 */
#include "workflows/permissions.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "app/privilege.hpp"
#include "base/text.hpp"
#include "core/acl.hpp"
#include "core/cluster.hpp"
#include "core/edits.hpp"
#include "core/folders.hpp"
#include "core/share_access.hpp"
#include "core/windows_acl.hpp"
#include "formats/share.hpp"
#include "system/files.hpp"
#include "workflows/replay.hpp"

namespace tarnwick {
namespace {

// A refusal of the core as a sentence for the status frame.
std::string sentence(std::string_view text) {
  // Only an ASCII lowercase first letter is raised, and a period is added unless one already ends
  // the text: "no such folder" becomes "No such folder.", and an empty text becomes ".".
  std::string line(text);
  if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') {
    line[0] = static_cast<char>(line[0] - 'a' + 'A');
  }
  if (!line.ends_with('.')) {
    line += '.';
  }
  return line;
}

// One user or group of the folder's ACL, with its entry on the folder and
// the one new files get.
struct Subject {
  // who holds only the tag and name, with rights 0; the subject's real rights are in access and
  // inherited.
  AclEntry who;
  std::optional<AclEntry> access;
  std::optional<AclEntry> inherited;
};

std::vector<Subject> subjectsOf(const PosixAcl& acl) {
  std::vector<Subject> subjects;
  // Returns the Subject that matches e by sameSubject, appending a new one when none does; the
  // reference is used at once, before the next push_back could move the vector.
  const auto find = [&](const AclEntry& e) -> Subject& {
    for (Subject& s : subjects) {
      if (s.who.sameSubject(e)) {
        return s;
      }
    }
    subjects.push_back({AclEntry{e.tag, e.name, 0}, std::nullopt, std::nullopt});
    return subjects.back();
  };
  // Access entries are scanned first, so subjects follow the order in which names first appear in
  // the access list, then names that have only a default entry; entries for which named() is false
  // get no Subject.
  for (const AclEntry& e : acl.access) {
    if (e.named()) {
      find(e).access = e;
    }
  }
  for (const AclEntry& e : acl.defaults) {
    if (e.named()) {
      find(e).inherited = e;
    }
  }
  return subjects;
}

// The folder of the share as the folder steps see it; nothing (said why)
// when there is none to work on.
struct ShareFolder {
  ShareConfig cfg;
  FolderCheck check;
};

Result<std::optional<ShareFolder>> shareFolder(App& app, const Document& doc,
                                               const std::string& sectionName) {
  std::shared_ptr<Section> section = doc.findSection(sectionName);
  // A share that no longer exists ends the menu without a message.
  if (section == nullptr) {
    return std::optional<ShareFolder>();
  }
  Result<FolderPlan> plan = planShareFolder(doc, *section);
  if (!plan) {
    app.showMessage("warn", sentence(plan.error().message()));
    return std::optional<ShareFolder>();
  }
  // Every state but Folder explains itself to the user and gives nothing, so the callers just
  // return.
  switch (plan->state) {
    case FolderPlan::State::NoPath:
      app.showMessage("info", fmt::format("Share {} names no folder.", visibleText(sectionName)));
      return std::optional<ShareFolder>();
    case FolderPlan::State::NamedAtSignIn:
      app.showMessage("info", fmt::format("The folder {} is named by Samba at sign-in, so no one folder is "
                                          "the share's.",
                                          visibleText(plan->path)));
      return std::optional<ShareFolder>();
    case FolderPlan::State::Missing:
      app.showMessage("info", fmt::format("The folder {} does not exist yet: saving offers to create it.",
                                          visibleText(plan->path)));
      return std::optional<ShareFolder>();
    case FolderPlan::State::NotAFolder:
      app.showMessage("warn", fmt::format("{} is not a folder.", visibleText(plan->path)));
      return std::optional<ShareFolder>();
    case FolderPlan::State::Folder:
      break;
  }
  ShareFolder folder{shareFromDocument(doc, *section), {}};
  // The folder is checked with a default recommendation; an error or a non-empty leftAlone text is
  // shown as a warning and gives nothing.
  Result<FolderCheck> check =
      checkFolder(folder.cfg.path, PermissionRecommendation{}, false, app.lookPathFunc());
  if (!check) {
    app.showMessage("warn", sentence(check.error().message()));
    return std::optional<ShareFolder>();
  }
  if (!check->leftAlone.empty()) {
    app.showMessage("warn", check->leftAlone);
    return std::optional<ShareFolder>();
  }
  folder.check = std::move(*check);
  return std::optional<ShareFolder>(std::move(folder));
}

// Rights for one entry, asked; nothing on Back.
Result<std::optional<unsigned>> askRights(App& app, const std::string& who) {
  // The values are octal permission digits for one entry: 7 is rwx, 5 is r-x and 0 is ---; Back
  // has the empty value.
  auto choice =
      app.chooseMenu(fmt::format("Rights Of {}", who), "What the entry lets it do in the folder", {},
                     {{"w", "7", "Read and write", "rwx: open, list, add, change and delete files"},
                      {"r", "5", "Read", "r-x: open and list, change nothing"},
                      {"n", "0", "No access", "---: nothing, whatever the group and others get"},
                      {"b", "", "Back", "Change nothing."}});
  if (!choice) {
    return fail(choice.error());
  }
  if (choice->empty()) {
    return std::optional<unsigned>();
  }
  // stoul turns the chosen value into the rights, so "5" gives 5, read and execute.
  return std::optional<unsigned>(static_cast<unsigned>(std::stoul(*choice)));
}

// Applies a change to the folder, then asks on its own whether what is
// inside gets it too, saying how many files and folders that would change.
Result<void> applyChange(App& app, const ShareFolder& folder, const AclChange& change) {
  // An empty change only reports itself and counts as done.
  if (change.empty()) {
    app.println("The folder's ACL is already so.");
    return {};
  }
  const std::string& path = folder.check.facts.resolved;
  for (const std::string& line : describeAclChange(change)) {
    app.println(line);
  }
  // The folder itself is changed first (last argument false); only then is what lies inside
  // counted, and only after a second Yes does the pass over the contents (true) run.
  DialogueRoot root(app);
  AclScope scope{app.runner(), root, app.isRoot()};
  // A cancel goes up and ends the calling menus; any other failure is only warned about, and the
  // menu carries on.
  if (Result<void> done = changeFolderAcl(scope, path, folder.check.facts.identity, change, false); !done) {
    if (is(done.error(), kCancelled)) {
      return done;
    }
    app.showMessage("warn", fmt::format("I couldn't change the ACL of {}: {}", visibleText(path),
                                        done.error().message()));
    return {};
  }
  app.printf("Changed the ACL of {}.\n", visibleText(path));
  // The count covers what inside lacks this change; zero leaves nothing to offer, and a failed
  // count skips the offer.
  Result<std::size_t> inside = countAclInside(path, folder.check.facts.identity, change);
  if (!inside) {
    app.printf("I couldn't count what is inside {}: {}\n", visibleText(path), inside.error().message());
    return {};
  }
  if (*inside == 0) {
    return {};
  }
  // The plural endings follow the count: 1 gives "1 file and folder", and 4 gives "4 files and
  // folders".
  app.printf("{} file{} and folder{} inside {} do not have this change yet; links inside are left alone.\n",
             *inside, *inside == 1 ? "" : "s", *inside == 1 ? "" : "s", visibleText(path));
  // Defaults to No, so that changing everything inside needs an explicit Yes.
  Result<bool> go = app.confirm(fmt::format("Make the same change to the {} inside", *inside), false);
  if (!go) {
    return fail(go.error());
  }
  if (!*go) {
    return {};
  }
  if (Result<void> done = changeFolderAcl(scope, path, folder.check.facts.identity, change, true); !done) {
    if (is(done.error(), kCancelled)) {
      return done;
    }
    app.showMessage("warn", fmt::format("I couldn't change what is inside {}: {}", visibleText(path),
                                        done.error().message()));
    return {};
  }
  app.printf("Changed the ACL of {} file{} and folder{} inside {}.\n", *inside, *inside == 1 ? "" : "s",
             *inside == 1 ? "" : "s", visibleText(path));
  return {};
}

// A user or group added, or given other rights: its entry on the folder
// and, on request, the same for new files and folders.
Result<void> setSubject(App& app, const ShareFolder& folder, const Subject& subject) {
  const std::string who =
      fmt::format("{} {}", subject.who.tag == AclTag::User ? "User" : "Group", visibleText(subject.who.name));
  // Back from the rights menu changes nothing and asks no more.
  Result<std::optional<unsigned>> rights = askRights(app, who);
  if (!rights) {
    return fail(rights.error());
  }
  if (!*rights) {
    return {};
  }
  Result<bool> inherit = app.confirm("New files and folders get the same", true);
  if (!inherit) {
    return fail(inherit.error());
  }
  // wanted names only this subject's entry, with addOnly set, and it gets a default entry only
  // when new files and folders are to receive the same rights.
  const AclEntry entry{subject.who.tag, subject.who.name, **rights};
  AclWanted wanted;
  wanted.addOnly = true;
  wanted.access = std::vector<AclEntry>{entry};
  if (*inherit) {
    wanted.defaults = std::vector<AclEntry>{entry};
  }
  // The ACL is read again rather than taken from the menu's read, so the plan starts from the
  // folder as it is now.
  Result<FolderAcl> acl = readShareFolderAcl(folder.check.facts, app.lookPathFunc());
  if (!acl) {
    return fail(acl.error());
  }
  AclChange change = planAclChange(acl->acl, wanted);
  // Declining inheritance also removes a default entry the subject already had: for group staff
  // with a default r-x, choosing Read and write and then No leaves staff with rwx on the folder
  // and no entry for new files.
  if (!*inherit && subject.inherited) {
    change.removeDefault.push_back(*subject.inherited);
  }
  return applyChange(app, folder, change);
}

Result<std::optional<Subject>> askNewSubject(App& app, AclTag tag) {
  const std::string what = tag == AclTag::User ? "account" : "group";
  for (;;) {
    // A blank answer, after trimming, goes back; otherwise the name is asked again until it passes
    // both checks.
    Result<std::string> name = app.promptDefault(fmt::format("Name of the {} (blank to go back)", what), "");
    if (!name) {
      return fail(name.error());
    }
    const std::string typed = trim(*name);
    if (typed.empty()) {
      return std::optional<Subject>();
    }
    AclEntry entry{tag, typed, 0};
    // The accounts are checked only when the name itself is accepted, so the user sees one reason
    // at a time.
    Result<void> ok = checkAclName(typed);
    if (ok) {
      ok = checkAclAccounts({entry});
    }
    if (!ok) {
      app.showMessage("warn", sentence(ok.error().message()));
      continue;
    }
    return std::optional<Subject>(Subject{entry, std::nullopt, std::nullopt});
  }
}

Result<void> actOnSubject(App& app, const ShareFolder& folder, const Subject& subject) {
  const std::string who =
      fmt::format("{} {}", subject.who.tag == AclTag::User ? "User" : "Group", visibleText(subject.who.name));
  // A missing entry is passed as null, so describeNamedEntry can tell which of the two the subject
  // has.
  auto choice =
      app.chooseMenu(who,
                     describeNamedEntry(subject.access ? &*subject.access : nullptr,
                                        subject.inherited ? &*subject.inherited : nullptr),
                     {},
                     {{"c", "change", "Change the rights", "On the folder, and for new files"},
                      {"r", "remove", "Remove the entry", "From the folder and from what new files get"},
                      {"b", "", "Back", "Return to the folder's permissions."}});
  if (!choice) {
    return fail(choice.error());
  }
  if (*choice == "change") {
    return setSubject(app, folder, subject);
  }
  // Remove takes out whichever of the two entries the subject has; subjects reaching this menu
  // come from subjectsOf, so each has at least one.
  if (*choice == "remove") {
    AclChange change;
    if (subject.access) {
      change.remove.push_back(*subject.access);
    }
    if (subject.inherited) {
      change.removeDefault.push_back(*subject.inherited);
    }
    return applyChange(app, folder, change);
  }
  // Back, the empty value, ends here and changes nothing.
  return {};
}

// The account the Windows view signs in with: the share's one account, or
// the one that ran sudo.
std::string defaultAccount(const ShareConfig& cfg) {
  // The first valid users entry for which namesAnAccount holds wins; failing that, SUDO_USER
  // trimmed; failing that, an empty default.
  for (const std::string& user : cfg.validUsers) {
    if (namesAnAccount(user)) {
      return user;
    }
  }
  const char* sudoUser = std::getenv("SUDO_USER");
  return sudoUser != nullptr ? trim(sudoUser) : "";
}

Result<void> viewWindowsAcl(App& app, const Document& doc, const std::string& sectionName) {
  std::shared_ptr<Section> section = doc.findSection(sectionName);
  if (section == nullptr) {
    return {};
  }
  // Nothing is read when the tool cannot be found.
  if (!app.lookPath("smbcacls")) {
    app.showMessage("warn",
                    "smbcacls is not installed (Debian's smbclient package), so I cannot show the "
                    "folder as Windows sees it.");
    return {};
  }
  const ShareConfig cfg = shareFromDocument(doc, *section);
  app.println(
      "smbcacls signs in to smbd on this computer (port 445) as an account, with its Samba password, "
      "and reads the share as it is saved.");
  Result<std::string> account = app.promptDefault("Account to sign in as", defaultAccount(cfg));
  if (!account) {
    return fail(account.error());
  }
  // A blank account goes back without asking for a password.
  if (isBlank(*account)) {
    return {};
  }
  // The password is read with promptSecret and passed straight to readWindowsAcl, with the account
  // trimmed the same way in both calls.
  Result<std::string> password = app.promptSecret(fmt::format("Samba password of {}", trim(*account)), "");
  if (!password) {
    return fail(password.error());
  }
  WindowsAclScope scope{app.runner(), app.configPath};
  // The share is named by its section name, and the ACL is read from the running smbd, so it
  // reflects the saved configuration, not this session's edits.
  Result<SecurityDescriptor> sd = readWindowsAcl(scope, section->name, trim(*account), *password);
  if (!sd) {
    app.showMessage("warn", fmt::format("I couldn't read the Windows ACL: {}. smbd must be running and serve "
                                        "the share as saved.",
                                        sd.error().message()));
    return {};
  }
  return app.showReport(fmt::format("Windows ACL Of Share {}", visibleText(sectionName)),
                        fmt::format("{} as Windows sees it, read only", visibleText(cfg.path)),
                        describeWindowsAcl(*sd));
}

Result<void> toggleWindowsPermissions(App& app, Document& doc, const std::string& sectionName,
                                      const ParameterTable& table, bool on) {
  std::shared_ptr<Section> section = doc.findSection(sectionName);
  if (section == nullptr) {
    return {};
  }
  Plan plan;
  // A single ShareEdit carrying the edits windowsPermissionEdits builds for on or off goes through
  // applySessionPlan, so the change lands in the session's doc like the other edits.
  plan.edits.emplace_back(
      ShareEdit{sectionName, windowsPermissionEdits(section.get(), on), std::nullopt, false, true});
  if (Result<Applied> applied = applySessionPlan(app, doc, plan, table); !applied) {
    return fail(applied.error());
  }
  // Looked up again so that the notes and conflicts come from the section as edited.
  section = doc.findSection(sectionName);
  if (!on) {
    app.println(
        "Windows permissions are off: the folder's own permissions decide again. The Windows ACLs stay "
        "in the files' attributes, unused.");
    return {};
  }
  for (const std::string& note : windowsPermissionNotes(shareFromDocument(doc, *section).path)) {
    app.println(note);
  }
  // With Windows permissions now on, the share's settings that fight them are listed, one per
  // line.
  const std::vector<std::string> conflicts = windowsPermissionConflicts(*section);
  if (!conflicts.empty()) {
    app.showMessage("warn", "Settings of this share fight Windows' permissions:\n" + join(conflicts, "\n"));
  }
  return {};
}

}  // namespace

Result<void> editFolderPermissions(App& app, const Document& doc, const std::string& sectionName) {
  // Each pass reads the folder and its ACL again, so the menu shows the effect of the last change;
  // the loop ends when the folder cannot be used or the user goes back.
  for (;;) {
    Result<std::optional<ShareFolder>> found = shareFolder(app, doc, sectionName);
    if (!found) {
      return fail(found.error());
    }
    if (!*found) {
      return {};
    }
    const ShareFolder& folder = **found;
    const FolderFacts& facts = folder.check.facts;
    Result<FolderAcl> acl = readShareFolderAcl(facts, app.lookPathFunc());
    if (!acl) {
      app.showMessage("warn", sentence(acl.error().message()));
      return {};
    }
    // The mode is shown as four octal digits: 493 prints as 0755.
    std::vector<std::string> intro = {
        fmt::format("{}: owner {}, group {}, mode {:04o}.", visibleText(facts.resolved),
                    visibleText(facts.owner), visibleText(facts.group), static_cast<unsigned>(facts.mode))};
    for (const std::string& line : describeAcl(acl->acl, facts.owner, facts.group)) {
      intro.push_back(line);
    }
    // When ACLs are not fully supported, the reason line is added, and the add and change actions
    // are withheld further down.
    if (acl->support != AclSupport::Yes) {
      intro.push_back(aclSupportLine(acl->support, facts.resolved));
    }
    const std::vector<Subject> subjects = subjectsOf(acl->acl);
    std::vector<tui::MenuOption> rows;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      const Subject& s = subjects[i];
      // Each row's value is "entry:" plus its index into subjects; subjects is rebuilt on every
      // pass, so the indexes match the list on screen.
      rows.push_back(
          {fmt::format("{}", i + 1), fmt::format("entry:{}", i),
           fmt::format("{} {}", s.who.tag == AclTag::User ? "User" : "Group", visibleText(s.who.name)),
           namedEntryRights(s.access ? &*s.access : nullptr, s.inherited ? &*s.inherited : nullptr)});
    }
    const bool changeable = acl->support == AclSupport::Yes;
    if (changeable) {
      rows.push_back({"a", "user", "Add a user", "An account with rights of its own"});
      rows.push_back({"g", "group", "Add a group", "A group with rights of its own"});
    }
    rows.push_back({"b", "", "Back", "Return to the share's permissions."});
    auto choice = app.chooseMenu(fmt::format("Folder Permissions Of Share {}", sectionName),
                                 "Owner, group, mode and ACL of the share's folder", intro, rows);
    if (!choice) {
      // A cancel here leaves the folder menu quietly; other errors go up.
      return is(choice.error(), kCancelled) ? Result<void>{} : fail(choice.error());
    }
    if (choice->empty()) {
      return {};
    }
    if (*choice == "user" || *choice == "group") {
      Result<std::optional<Subject>> added =
          askNewSubject(app, *choice == "user" ? AclTag::User : AclTag::Group);
      if (!added) {
        return fail(added.error());
      }
      if (*added) {
        TRY(setSubject(app, folder, **added));
      }
      // Whether or not a name was given, the menu is rebuilt from a fresh read.
      continue;
    }
    if (choice->starts_with("entry:")) {
      const std::size_t index = std::stoul(choice->substr(6));
      // An index beyond the current list is ignored, and the menu is shown again.
      if (index >= subjects.size()) {
        continue;
      }
      if (!changeable) {
        app.showMessage("info", aclSupportLine(acl->support, facts.resolved));
        continue;
      }
      TRY(actOnSubject(app, folder, subjects[index]));
    }
  }
}

Result<void> editShareAccess(App& app, const Document& doc, const std::string& sectionName) {
  std::shared_ptr<Section> section = doc.findSection(sectionName);
  if (section == nullptr) {
    return {};
  }
  if (!app.lookPath("sharesec")) {
    app.showMessage(
        "warn",
        "sharesec is not installed (Debian's samba package), so I cannot show or set who may connect.");
    return {};
  }
  // sharesec finds the share and Samba's state folder in the file it is
  // given: the session's text, so that a share not yet written works too.
  Result<PrivateFolder> temp = createPrivateFolder();
  if (!temp) {
    return fail(temp.error());
  }
  // doc.serialize gives the session's text, written as smb.conf inside the private folder and
  // handed to the scope that every read and write here uses.
  Result<std::string> config = temp->writeFile("smb.conf", doc.serialize());
  if (!config) {
    return fail(config.error());
  }
  DialogueRoot root(app);
  ShareAccessScope scope{app.runner(),          root, app.isRoot(), *config, shareInfoPath(doc),
                         clusteringEnabled(doc)};
  for (;;) {
    Result<SecurityDescriptor> sd = readShareAccess(scope, section->name);
    if (!sd) {
      if (is(sd.error(), kCancelled)) {
        return fail(sd.error());
      }
      app.showMessage("warn", sentence(sd.error().message()));
      return {};
    }
    // An access list equal to the empty one means the share has none of its own, and the intro
    // then says so instead of listing entries.
    const bool open = sameShareAccess(*sd, {});
    std::vector<std::string> intro = describeShareAccess(*sd);
    if (open) {
      intro = {"No access list of its own: everyone who may connect may do anything its folder allows."};
    }
    intro.emplace_back(
        "Setting it replaces the whole list: whoever it does not name cannot connect at all, so an added "
        "READ "
        "entry beside Everyone:FULL would change nothing.");
    // "Let everyone in again" is offered only when there is a list of its own to remove.
    std::vector<tui::MenuOption> rows = {
        {"s", "set", "Set who may connect", "NAME:READ, @group:CHANGE, Everyone:FULL"}};
    if (!open) {
      rows.push_back({"e", "everyone", "Let everyone in again", "Remove the share's own list"});
    }
    rows.push_back({"b", "", "Back", "Return to the share's permissions."});
    auto choice = app.chooseMenu(fmt::format("Share Access Of Share {}", sectionName),
                                 "Who may connect, apart from the folder's permissions", intro, rows);
    if (!choice) {
      return is(choice.error(), kCancelled) ? Result<void>{} : fail(choice.error());
    }
    if (choice->empty()) {
      return {};
    }
    // entries stays empty for the "everyone" choice, so the write below removes the share's list.
    std::vector<ShareAccessEntry> entries;
    if (*choice == "set") {
      // The prompt starts with the current list joined by commas so it can be edited; with no list
      // of its own it starts blank.
      Result<std::string> typed =
          app.promptDefault("Who may connect (NAME:READ, @group:CHANGE, Everyone:FULL; commas between)",
                            open ? "" : join(shareAccessLines(*sd), ", "));
      if (!typed) {
        return fail(typed.error());
      }
      // A blank answer returns to the menu without writing.
      if (isBlank(*typed)) {
        continue;
      }
      Result<std::vector<ShareAccessEntry>> parsed = parseShareAccess(*typed);
      // known keeps the first error: the parse error, or else that of the first entry
      // shareAccessSid cannot resolve; after a failed parse the loop runs over an empty list.
      Result<void> known = parsed ? Result<void>{} : fail(parsed.error());
      for (const ShareAccessEntry& e : parsed ? *parsed : std::vector<ShareAccessEntry>{}) {
        if (Result<std::string> sid = shareAccessSid(e); !sid && known) {
          known = fail(sid.error());
        }
      }
      if (!known) {
        app.showMessage("warn", sentence(known.error().message()));
        continue;
      }
      entries = std::move(*parsed);
      app.println("The list becomes (it replaces the whole list):");
      for (const ShareAccessEntry& e : entries) {
        app.println("  " + shareAccessText(e));
      }
      // Defaults to Yes; No returns to the menu with nothing written.
      Result<bool> go =
          app.confirm(fmt::format("Replace the share access of {}", visibleText(sectionName)), true);
      if (!go) {
        return fail(go.error());
      }
      if (!*go) {
        continue;
      }
    }
    if (Result<void> done = writeShareAccess(scope, section->name, entries); !done) {
      if (is(done.error(), kCancelled)) {
        return done;
      }
      app.showMessage("warn", sentence(done.error().message()));
      // A failed write is warned about and the menu shown again; a cancel ends the menu instead.
      continue;
    }
    app.println(entries.empty() ? "Everyone may connect again." : "Share access set.");
  }
}

Result<void> editPermissions(App& app, Document& doc, const std::string& sectionName,
                             const ParameterTable& table) {
  for (;;) {
    // The section is looked up on every pass, since toggling Windows permissions edits doc.
    std::shared_ptr<Section> section = doc.findSection(sectionName);
    if (section == nullptr) {
      return {};
    }
    const bool windows = windowsPermissionsOn(*section);
    // Conflicts are counted only while Windows permissions are on, and the hint follows the count:
    // 1 gives "1 setting fights them", 3 gives "3 settings fight them".
    const std::size_t conflicts = windows ? windowsPermissionConflicts(*section).size() : 0;
    const std::vector<tui::MenuOption> rows = {
        {"f", "folder", "Folder permissions", "Owner, group, mode and ACL of the folder"},
        {"w", "windows", fmt::format("Windows permissions: {}", windows ? "on" : "off"),
         conflicts > 0 ? fmt::format("{} setting{} fight{} them", conflicts, conflicts == 1 ? "" : "s",
                                     conflicts == 1 ? "s" : "")
                       : "Managed from Explorer (acl_xattr)"},
        {"v", "view", "As Windows sees it", "The folder's ACL through smbcacls, read only"},
        {"s", "access", "Share access", "Who may connect: READ, CHANGE or FULL"},
        {"b", "", "Back", "Return to the list of settings."},
    };
    auto choice = app.chooseMenu(fmt::format("Permissions Of Share {}", sectionName),
                                 "The folder, Windows' view of it, and who may connect", {}, rows);
    if (!choice) {
      return is(choice.error(), kCancelled) ? Result<void>{} : fail(choice.error());
    }
    if (choice->empty()) {
      return {};
    }
    if (*choice == "folder") {
      TRY(editFolderPermissions(app, doc, sectionName));
    } else if (*choice == "windows") {
      // The row switches Windows permissions to the opposite of their current state.
      TRY(toggleWindowsPermissions(app, doc, sectionName, table, !windows));
    } else if (*choice == "view") {
      TRY(viewWindowsAcl(app, doc, sectionName));
    } else if (*choice == "access") {
      TRY(editShareAccess(app, doc, sectionName));
    }
  }
}

Result<std::vector<OwnShareAccess>> readGoneShareAccess(App& app, const Document& doc,
                                                        const std::vector<std::string>& gone) {
  // With no shares gone, or without sharesec, there is nothing to read, and an empty list is
  // returned.
  if (gone.empty() || !app.lookPath("sharesec")) {
    return std::vector<OwnShareAccess>{};
  }
  DialogueRoot root(app);
  // Unlike editShareAccess, this reads through the saved configuration file at app.configPath.
  ShareAccessScope scope{app.runner(), root, app.isRoot(), app.configPath, shareInfoPath(doc)};
  Result<std::vector<OwnShareAccess>> own = ownShareAccess(scope, doc, gone);
  if (!own) {
    if (is(own.error(), kCancelled)) {
      return fail(own.error());
    }
    // Any failure but a cancel is only reported, and an empty list is returned, so the later
    // removal has nothing to do and the lists stay.
    app.printResult(
        fmt::format("I couldn't read the share access of the deleted shares ({}): a list of its own stays in "
                    "share_info.tdb, and a later share of that name gets it.",
                    own.error().message()));
    return std::vector<OwnShareAccess>{};
  }
  return own;
}

void removeGoneShareAccess(App& app, const std::vector<OwnShareAccess>& gone) {
  DialogueRoot root(app);
  ShareAccessScope scope{app.runner(), root, app.isRoot(), app.configPath, ""};
  // The file is written: a refusal or a cancel here leaves the lists, said.
  bool declined = false;
  for (const OwnShareAccess& share : gone) {
    // The list text is built before the removal, so the message can show what was removed or what
    // stays.
    const std::string list = visibleText(join(shareAccessLines(share.sd), ", "));
    // Once a removal was cancelled or declined, each later share fails with kRootDeclined without
    // another attempt, so no further request for root rights is made.
    Result<void> done = declined ? fail(kRootDeclined) : removeShareAccess(scope, share.share);
    if (!done) {
      // declined stays true once set; other errors leave it false, so the next share is still
      // tried.
      declined = declined || is(done.error(), kCancelled) || is(done.error(), kRootDeclined);
      app.printResult(
          fmt::format("Share {} is deleted, but its share access ({}) stays, and a later share of "
                      "that name would get it: {}.",
                      quoted(share.share), list, done.error().message()));
      continue;
    }
    app.printResult(
        fmt::format("Share access of {} removed with the share (it was {}).", quoted(share.share), list));
  }
}

}  // namespace tarnwick
