/*
 * Tests POSIX ACL planning and Samba share-access lists, from pure functions down to a real
 * folder. planAclChange compares a current PosixAcl with the wanted access and default lists and
 * returns what to set, remove or drop. setfaclArguments and describeAclChange turn that plan into
 * setfacl arguments and sentences, and changesItem and countAclInside judge which items a
 * recursive run would alter. The folder tests use a temp folder with a hand-built ACL xattr, and
 * fake runners and root routes, to check where setfacl runs and that refused names run nothing.
 * The share-access tests parse NAME:RIGHTS lists, map names to SIDs, and compare or write what
 * sharesec keeps; the last test checks the smb.conf edits for acl_xattr.
 */
#include "core/acl.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include "core/share_access.hpp"
#include "core/windows_acl.hpp"
#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// The unnamed base entries: the owner and owning group get rwx (7), others get nothing.
const AclEntry kOwner{AclTag::Owner, "", 7};
const AclEntry kGroup{AclTag::OwningGroup, "", 7};
const AclEntry kOther{AclTag::Other, "", 0};
// perms is a three-bit rwx value, so 7 is rwx and 5 is r-x, as setfaclArguments prints them.
AclEntry group(const std::string& name, unsigned perms) {
  return {AclTag::Group, name, perms};
}
AclEntry user(const std::string& name, unsigned perms) {
  return {AclTag::User, name, perms};
}
AclEntry mask(unsigned perms) {
  return {AclTag::Mask, "", perms};
}

TEST(AclPlan, TheChangeTakesTheACLWhereItIsAskedToBeAndNoFurther) {
  // A PosixAcl is the access list followed by the default list; here user bob and group staff are
  // in the access list, and only staff is in the defaults.
  const PosixAcl current{{kOwner, user("bob", 5), kGroup, group("staff", 7), mask(7), kOther},
                         {kOwner, kGroup, group("staff", 7), mask(7), kOther}};
  struct Case {
    const char* what;
    // wanted is the access list, the default list (nullopt leaves that list alone), and a flag
    // that makes the change a proposal, which only adds.
    AclWanted wanted;
    // want is set, setDefault, remove, removeDefault and dropDefault, in the order the loop
    // compares them.
    AclChange want;
  };
  // Trace of the first case: sales r-x is new and goes to set, staff rwx already matches, bob is
  // not listed so he is removed, and the owner, group, mask and other entries are not touched.
  const Case cases[] = {
      {"the whole list: one added, one kept, one removed",
       {std::vector<AclEntry>{group("staff", 7), group("sales", 5)}, std::nullopt, false},
       {{group("sales", 5)}, {}, {user("bob", 5)}, {}, false}},
      {"a proposal adds and takes nothing away",
       {std::vector<AclEntry>{group("staff", 7), group("sales", 5)}, std::nullopt, true},
       {{group("sales", 5)}, {}, {}, {}, false}},
      {"other rights for one already there",
       {std::vector<AclEntry>{user("bob", 7)}, std::nullopt, true},
       {{user("bob", 7)}, {}, {}, {}, false}},
      {"already so", {std::vector<AclEntry>{user("bob", 5), group("staff", 7)}, std::nullopt, false}, {}},
      {"the default ACL goes", {std::nullopt, std::vector<AclEntry>{}, false}, {{}, {}, {}, {}, true}},
      {"an empty proposal removes nothing", {std::nullopt, std::vector<AclEntry>{}, true}, {}},
      {"defaults: the others' entry and a named one",
       {std::nullopt, std::vector<AclEntry>{kOther, group("staff", 5)}, false},
       {{}, {group("staff", 5)}, {}, {}, false}},
      {"defaults: named entries not listed go, the owner's stays",
       {std::nullopt, std::vector<AclEntry>{group("sales", 7)}, false},
       {{}, {group("sales", 7)}, {}, {group("staff", 7)}, false}},
  };
  // SCOPED_TRACE labels any failure with the case's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AclChange got = planAclChange(current, c.wanted);
    EXPECT_EQ(got.set, c.want.set);
    EXPECT_EQ(got.setDefault, c.want.setDefault);
    EXPECT_EQ(got.remove, c.want.remove);
    EXPECT_EQ(got.removeDefault, c.want.removeDefault);
    EXPECT_EQ(got.dropDefault, c.want.dropDefault);
  }
  // An entry the mask caps is not there: setting it again lifts the mask.
  const PosixAcl capped{{kOwner, kGroup, group("staff", 7), mask(5), kOther}, {}};
  EXPECT_EQ(planAclChange(capped, {std::vector<AclEntry>{group("staff", 7)}, std::nullopt, true}).set,
            std::vector<AclEntry>{group("staff", 7)});
}

TEST(AclPlan, SetfaclGetsOneArgumentPerListAndXOnlyWhereItWasInside) {
  AclChange change;
  change.set = {group("staff", 7), user("ann", 5)};
  change.setDefault = {group("staff", 7)};
  change.remove = {user("bob", 5)};
  change.removeDefault = {user("bob", 5)};
  // Removals go in one -x argument and settings in one -m argument, with default entries prefixed
  // d:. Both lists are always placed before "--" and ".".
  EXPECT_EQ(setfaclArguments(change, false),
            (std::vector<std::string>{"-x", "u:bob,d:u:bob", "-m", "g:staff:rwx,u:ann:r-x,d:g:staff:rwx",
                                      "--", "."}));
  // Recursive adds -R -P, so symlinks are not followed, and turns x into X in access entries only:
  // ann's r-x becomes r-X, while the default staff entry keeps rwx.
  EXPECT_EQ(setfaclArguments(change, true),
            (std::vector<std::string>{"-R", "-P", "-x", "u:bob,d:u:bob", "-m",
                                      "g:staff:rwX,u:ann:r-X,d:g:staff:rwx", "--", "."}));
  AclChange drop;
  drop.dropDefault = true;
  // A plan that only drops the default ACL gives setfacl -k.
  EXPECT_EQ(setfaclArguments(drop, false), (std::vector<std::string>{"-k", "--", "."}));
  // A set entry and an equal default entry for the same group make one sentence; perms 5 reads as
  // "may read".
  EXPECT_EQ(describeAclChange(change),
            (std::vector<std::string>{"Group staff may read and write; new files: the same.",
                                      "User ann may read.", "User bob loses its entry on the folder.",
                                      "New files no longer get an entry for user bob."}));
}

TEST(AclPlan, WhatIsInsideCountsAsChangedBySetfaclsRules) {
  // Ids are looked up by name: gid 0 is root's group.
  AclChange change;
  change.set = {group("root", 7)};
  change.setDefault = {group("root", 7)};
  // An empty raw list leaves access unset, so the item has only its mode bits.
  const auto attrs = [](mode_t mode, const std::vector<RawAclEntry>& access) {
    AclAttributes a;
    a.mode = mode;
    if (!access.empty()) {
      a.access = aclXattr(access);
    }
    return a;
  };
  // Raw entries carry numeric ids; the named Group entry has id 0 and rw- rights, masked by rw-.
  const std::vector<RawAclEntry> fileWithStaff = {{AclTag::Owner, 6, 0},
                                                  {AclTag::OwningGroup, 4, 0},
                                                  {AclTag::Group, 6, 0},
                                                  {AclTag::Mask, 6, 0},
                                                  {AclTag::Other, 4, 0}};
  // A file without execute holds rw- after setfacl's X: nothing to change.
  EXPECT_FALSE(changesItem(change, attrs(S_IFREG | 0644, fileWithStaff)));
  // A script with execute gets rwx.
  EXPECT_TRUE(changesItem(change, attrs(S_IFREG | 0755, fileWithStaff)));
  // A folder also needs the default entry.
  AclAttributes folder = attrs(S_IFDIR | 0775, {{AclTag::Owner, 7, 0},
                                                {AclTag::OwningGroup, 7, 0},
                                                {AclTag::Group, 7, 0},
                                                {AclTag::Mask, 7, 0},
                                                {AclTag::Other, 5, 0}});
  // The folder's access entry is already rwx, but it has no default ACL, so the default staff
  // entry alone makes it changed.
  EXPECT_TRUE(changesItem(change, folder));
}

TEST(AclPlan, NamedEntriesMustNameAccountsAndGroupsThisSystemKnows) {
  // root exists as both an account and a group on any system, and the unnamed Other entry needs no
  // lookup.
  EXPECT_TRUE(checkAclAccounts({user("root", 7), group("root", 5), kOther}));
  auto unknown = checkAclAccounts({user("tarnwick-nosuch", 7)});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(
      unknown.error().message(),
      "refusing the ACL entry \"u:tarnwick-nosuch:rwx\": there is no account named \"tarnwick-nosuch\"");
  EXPECT_NE(checkAclAccounts({group("tarnwick-nosuch", 7)}).error().message().find("no group named"),
            std::string::npos);
}

// A real folder whose ACL is written as the kernel keeps it: read back by
// name, and what is inside counted without following a link.
TEST(AclFolder, ReadWithoutFollowingALinkAndCountedInside) {
  TempDir dir;
  const std::string folder = dir / "team";
  fs::create_directories(folder + "/sub");
  {
    std::ofstream(folder + "/plain.txt") << "x";
  }
  {
    std::ofstream(dir / "outside.txt") << "x";
  }
  fs::create_symlink(dir / "outside.txt", folder + "/link");
  // The access ACL carries a named User entry with id 0, which reads back as user root below.
  const std::string bytes = aclXattr({{AclTag::Owner, 7, 0},
                                      {AclTag::User, 7, 0},
                                      {AclTag::OwningGroup, 5, 0},
                                      {AclTag::Mask, 7, 0},
                                      {AclTag::Other, 5, 0}});
  // The ACL is written straight to the kernel's xattr, and the test is skipped where the file
  // system refuses it.
  if (::setxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs: " << errnoText(errno);
  }
  Result<FolderFacts> facts = inspectFolder(folder);
  ASSERT_TRUE(facts);
  // fakeLookPath decides which tools seem installed: with setfacl the support is Yes, and with
  // none it is NoTools, though the ACL is still read.
  Result<FolderAcl> acl = readShareFolderAcl(*facts, fakeLookPath({"setfacl"}));
  ASSERT_TRUE(acl) << acl.error().message();
  EXPECT_EQ(acl->support, AclSupport::Yes);
  EXPECT_EQ(acl->acl.access,
            (std::vector<AclEntry>{
                kOwner, user("root", 7), {AclTag::OwningGroup, "", 5}, mask(7), {AclTag::Other, "", 5}}));
  EXPECT_TRUE(acl->acl.defaults.empty());
  EXPECT_EQ(readShareFolderAcl(*facts, fakeLookPath({}))->support, AclSupport::NoTools);
  // Only a lack of support gets an explanation line; Yes gives an empty string.
  EXPECT_EQ(aclSupportLine(AclSupport::NoTools, "/srv/x"),
            "The acl tools are not installed (Debian's acl package), so I can show the ACL of /srv/x but not "
            "change it; its owner, group and mode can still be set.");
  EXPECT_EQ(aclSupportLine(AclSupport::Yes, "/srv/x"), "");

  AclChange change;
  change.set = {user("root", 7)};
  // sub and plain.txt lack the entry; the link is neither counted nor followed.
  Result<std::size_t> inside = countAclInside(facts->resolved, facts->identity, change);
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_EQ(*inside, 2u);
  // A folder swapped in after the look is refused.
  EXPECT_FALSE(countAclInside(facts->resolved, FileIdentity{}, change));
  // readFolderAcl also refuses the path when the identity does not match.
  EXPECT_FALSE(readFolderAcl(facts->resolved, FileIdentity{}));
}

TEST(AclFolder, SetfaclRunsInTheFolderItWasShownThenThroughRoot) {
  TempDir dir;
  Result<FolderFacts> facts = inspectFolder(dir.path());
  ASSERT_TRUE(facts);
  FakeRunner runner;
  // The runner's own sh attempt exits with 1, so the change must go through the root route; its
  // one recorded line is that attempt.
  runner.failWith("sh", Error::exited(1));
  struct Root : RootRoute {
    // This root route permits everything and records each argv it is given.
    Result<void> permit(const RootAsk&) override { return {}; }
    Result<std::string> run(const std::vector<std::string>& argv) override {
      ran.push_back(argv);
      return std::string();
    }
    std::vector<std::vector<std::string>> ran;
  } root;
  AclScope scope{runner, root, false};
  AclChange change;
  change.set = {group("root", 7)};
  ASSERT_TRUE(changeFolderAcl(scope, facts->resolved, facts->identity, change, false));
  ASSERT_EQ(runner.lines.size(), 1u);
  ASSERT_EQ(root.ran.size(), 1u);
  const std::vector<std::string>& argv = root.ran.front();
  // The folder and its identity are the shell's arguments; setfacl's follow, each one argument.
  ASSERT_GE(argv.size(), 6u);
  // argv[4] is the resolved folder, which the shell is given as an argument rather than as part of
  // the script text.
  EXPECT_EQ(argv[4], facts->resolved);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 6, argv.end()),
            (std::vector<std::string>{"setfacl", "-m", "g:root:rwx", "--", "."}));
  // Nothing runs for an option-like folder, or a name that would end the entry.
  EXPECT_FALSE(changeFolderAcl(scope, "-R", facts->identity, change, false));
  // A comma in a name would end the entry early in setfacl's list and start another one.
  change.set = {group("root,u:nobody", 7)};
  EXPECT_NE(changeFolderAcl(scope, facts->resolved, facts->identity, change, false)
                .error()
                .message()
                .find("cannot hold a comma"),
            std::string::npos);
  // The line count is still 1, so neither refused change ran anything.
  EXPECT_EQ(runner.lines.size(), 1u);
}

TEST(ShareAccess, EntriesAreReadAndHostileNamesRefused) {
  // Spaces after a comma are trimmed, rights are read in any case, everyone becomes Everyone, and
  // a SID is accepted as a name.
  auto read = parseShareAccess("alice:READ, @staff:change,everyone:Full,S-1-5-21-1-2-3-1104:READ");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (std::vector<ShareAccessEntry>{{"alice", kNtRead},
                                                  {"@staff", kNtChange},
                                                  {"Everyone", kNtFull},
                                                  {"S-1-5-21-1-2-3-1104", kNtRead}}));
  EXPECT_EQ(shareAccessText((*read)[1]), "@staff:CHANGE");
  // An empty text is an empty list, not an error.
  EXPECT_TRUE(parseShareAccess("")->empty());
  // Each text must fail with a message holding the given fragment; a repeated name and a blank
  // inside a name are refused as well.
  const std::pair<std::string, std::string> refused[] = {
      {"ali\nce:READ", "a name cannot hold a line break"},
      {"ali:ce:READ", "a name cannot hold a colon"},
      {"ali,ce:READ", "write it as NAME:READ"},
      {"alice:WRITE", "the rights are READ, CHANGE or FULL"},
      {"-rf:READ", "cannot begin with \"-\""},
      {"alice:READ,alice:FULL", "an earlier entry names"},
      {"ali ce:READ", "blank"},
  };
  for (const auto& [text, why] : refused) {
    SCOPED_TRACE(text);
    auto got = parseShareAccess(text);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(why), std::string::npos) << got.error().message();
  }
  // Unix accounts map to S-1-22-1-uid and groups, written with @, to S-1-22-2-gid; root's ids are
  // 0.
  EXPECT_EQ(shareAccessSid({"Everyone", kNtRead}), "S-1-1-0");
  EXPECT_EQ(shareAccessSid({"root", kNtRead}), "S-1-22-1-0");
  EXPECT_EQ(shareAccessSid({"@root", kNtRead}), "S-1-22-2-0");
  EXPECT_NE(shareAccessSid({"tarnwick-nosuch", kNtRead}).error().message().find("no account named"),
            std::string::npos);
}

TEST(ShareAccess, WhatSharesecKeepsIsComparedAndShownByName) {
  SecurityDescriptor sd;
  // An ACE is a SID, whether it allows, its flags and its access mask.
  sd.aces = {{"S-1-22-1-0", true, 0, kNtFull}, {"S-1-1-0", true, 0, kNtRead}};
  EXPECT_EQ(shareAccessLines(sd), (std::vector<std::string>{"root:FULL", "Everyone:READ"}));
  EXPECT_EQ(describeShareAccess(sd),
            (std::vector<std::string>{"user root may do anything.", "Everyone may read."}));
  // The comparison ignores order: root then Everyone matches Everyone then root. A missing entry
  // makes the lists differ.
  EXPECT_TRUE(sameShareAccess(sd, {{"Everyone", kNtRead}, {"root", kNtFull}}));
  EXPECT_FALSE(sameShareAccess(sd, {{"Everyone", kNtRead}}));
  // No list of its own is Everyone:FULL, however it is asked for.
  SecurityDescriptor open;
  open.aces = {{"S-1-1-0", true, 0, kNtFull}};
  EXPECT_TRUE(sameShareAccess(open, {}));
  EXPECT_TRUE(sameShareAccess(open, {{"Everyone", kNtFull}}));
  // A denial no flag could set again is shown as sharesec gave it.
  SecurityDescriptor denied;
  denied.aces = {{"S-1-1-0", false, 0, kNtRead}};
  // A deny ACE is printed in sharesec's own SID:DENIED/flags/RIGHTS form and never equals an
  // allowed request.
  EXPECT_EQ(shareAccessLines(denied), std::vector<std::string>{"S-1-1-0:DENIED/0x0/READ"});
  EXPECT_FALSE(sameShareAccess(denied, {{"Everyone", kNtRead}}));
}

// Root is not needed as root, and never asked for.
class NoRoot : public RootRoute {
 public:
  Result<void> permit(const RootAsk&) override { return fail(kRootDeclined); }
  Result<std::string> run(const std::vector<std::string>&) override { return fail(kRootDeclined); }
};

TEST(ShareAccess, SharesecIsNotRunWhileNoShareHasAListAndWritesOnlySids) {
  TempDir dir;
  FakeRunner runner;
  NoRoot root;
  // The fields are the runner, the root route, a flag, the smb.conf path and the share_info.tdb
  // path, and that tdb is never created here.
  ShareAccessScope scope{runner, root, true, dir / "smb.conf", dir / "share_info.tdb"};
  auto read = readShareAccess(scope, "docs");
  ASSERT_TRUE(read);
  // With no tdb the share reads as the open list, which equals an empty request.
  EXPECT_TRUE(sameShareAccess(*read, {}));
  EXPECT_TRUE(runner.lines.empty()) << "sharesec would make share_info.tdb";
  ASSERT_TRUE(writeShareAccess(scope, "docs", {{"Everyone", kNtRead}, {"@root", kNtChange}}));
  // Names are written as SIDs with ALLOWED and flags 0x0, in a single --replace argument.
  EXPECT_EQ(runner.lines,
            std::vector<std::string>{"sharesec -s " + (dir / "smb.conf") +
                                     " --replace S-1-1-0:ALLOWED/0x0/READ,S-1-22-2-0:ALLOWED/0x0/CHANGE "
                                     "-- docs"});
  ASSERT_TRUE(writeShareAccess(scope, "-docs", {}));
  // An empty list deletes the share's entry, and "--" keeps a share named -docs from being read as
  // an option.
  EXPECT_EQ(runner.lines.back(), "sharesec -s " + (dir / "smb.conf") + " --delete -- -docs");
  Result<Document> doc = parseConfig("[global]\n  state directory = /srv/state\n[docs]\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(shareInfoPath(*doc), "/srv/state/share_info.tdb");
  // With no state directory set, the path is under /var/lib/samba.
  EXPECT_EQ(shareInfoPath(Document{}), "/var/lib/samba/share_info.tdb");
  // A cluster's lists are in CTDB's databases: sharesec is always asked, and
  // a list set on a cluster no longer reads as Everyone:FULL.
  Result<Document> clustered =
      parseConfig("[global]\n  state directory = /srv/state\n  clustering = yes\n[docs]\n");
  ASSERT_TRUE(clustered);
  // An empty path means sharesec is always run.
  EXPECT_EQ(shareInfoPath(*clustered), "");
}

// A clustered Samba's sharesec, run by an ordinary account, says that only
// root may and ends well having read or set nothing: it goes through root at
// once, and declined, the read fails rather than showing an empty list.
TEST(ShareAccess, AClusteredSambasSharesecGoesThroughRootAtOnce) {
  FakeRunner runner;
  struct Root : RootRoute {
    Result<void> permit(const RootAsk&) override { return declines ? fail(kRootDeclined) : Result<void>{}; }
    Result<std::string> run(const std::vector<std::string>& argv) override {
      ran.push_back(join(argv, " "));
      // The route answers with sharesec's text output, whose ACL line holds one Everyone READ
      // entry.
      return std::string("REVISION:1\nCONTROL:SR|DP\nOWNER:\nGROUP:\nACL:S-1-1-0:ALLOWED/0x0/READ\n");
    }
    bool declines = false;
    std::vector<std::string> ran;
  } root;
  // The last field marks the Samba as clustered, and the tdb path is empty.
  ShareAccessScope scope{runner, root, false, "/srv/cluster/smb.conf", "", true};
  Result<SecurityDescriptor> read = readShareAccess(scope, "docs");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(sameShareAccess(*read, {{"Everyone", kNtRead}}));
  EXPECT_TRUE(runner.lines.empty()) << "the account's own sharesec would have said nothing";
  EXPECT_EQ(root.ran, std::vector<std::string>{"sharesec -s /srv/cluster/smb.conf --view -- docs"});
  root.declines = true;
  // A declined root route makes the read fail with a permission error.
  EXPECT_TRUE(isPermission(readShareAccess(scope, "docs").error()));
}

TEST(WindowsPermissions, TheModuleJoinsTheOthersInOrderAndWhatFightsItIsNamed) {
  auto doc = parseConfig(
      "[win]\n  vfs objects = full_audit catia fruit streams_xattr\n  inherit permissions = yes\n"
      "  create mask = 0744\n  directory mode = 0775\n  force create mode = 0\n  force directory mode = "
      "2000\n");
  ASSERT_TRUE(doc);
  const Section& win = *doc->sections.front();
  // acl_xattr is not among the vfs objects, so the module is off.
  EXPECT_FALSE(windowsPermissionsOn(win));
  // Turning the module on puts acl_xattr after full_audit and before the other modules, and sets
  // map acl inherit to yes.
  EXPECT_EQ(windowsPermissionEdits(&win, true),
            (std::vector<SettingEdit>{{"vfs objects", "full_audit acl_xattr catia fruit streams_xattr"},
                                      {"map acl inherit", "yes"}}));
  // Turning it off removes acl_xattr and map acl inherit; nullopt means the setting is removed,
  // and this happens to vfs objects once no module is left.
  EXPECT_EQ(windowsPermissionEdits(std::string("acl_xattr recycle"), false),
            (std::vector<SettingEdit>{{"vfs objects", "recycle"}, {"map acl inherit", std::nullopt}}));
  EXPECT_EQ(windowsPermissionEdits(std::string("acl_xattr"), false),
            (std::vector<SettingEdit>{{"vfs objects", std::nullopt}, {"map acl inherit", std::nullopt}}));
  const std::vector<std::string> conflicts = windowsPermissionConflicts(win);
  // Three settings are named in a fixed order; force create mode = 0 and directory mode = 0775 are
  // not among them.
  ASSERT_EQ(conflicts.size(), 3u) << join(conflicts, "\n");
  EXPECT_TRUE(conflicts[0].starts_with("inherit permissions = yes"));
  EXPECT_TRUE(conflicts[1].starts_with("force directory mode = 2000"));
  EXPECT_TRUE(conflicts[2].starts_with("create mask = 0744"));  // takes write from the group; 0775 does not
}

}  // namespace
}  // namespace tarnwick::test
