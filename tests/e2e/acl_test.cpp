// Permissions as Samba administrators use them, against the real tools: a
// group folder of two groups whose members write through a loopback smbd and
// whose new files getfacl shows writable for both, a share ACL of
// Everyone:READ that lets smbclient get but not put, Windows permissions whose
// inherited entries smbcacls shows on a file smbclient made, and the folder
// permissions refused for a linked folder, a system folder and hostile
// entries, with nothing changed. The folders are made where this machine's
// file system keeps POSIX ACLs and security.NTACL (tmpfs may not).
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

// The one Samba password every account in these tests gets; the credentials files and the typed
// answer on the Windows-permissions screen reuse it, and that test ends by checking it was never
// echoed on screen.
constexpr std::string_view kPassword = "Acl-e2e-pa55";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first folder whose file system keeps POSIX ACLs and root's
// security.NTACL attribute: the temporary folder, /var/tmp or the build tree.
std::filesystem::path aclCapableBase() {
  // The candidates are tried in order: the temporary folder, /var/tmp, then the folder holding the
  // program binary. The first one where both probes succeed wins, so a tmpfs temporary folder
  // simply falls through to the next.
  for (const std::filesystem::path& candidate :
       {std::filesystem::temp_directory_path(), std::filesystem::path("/var/tmp"),
        std::filesystem::path(TARNWICK_BINARY).parent_path()}) {
    // mkdtemp rewrites the trailing XXXXXX in place, so afterwards pattern holds the real probe
    // path. A candidate where no folder can be made is skipped.
    std::string pattern = (candidate / "tarnwick-acl-probe-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      continue;
    }
    // A named-group entry is written because a file system without POSIX ACL support makes setfacl
    // fail on it. A plain mode change would pass even there.
    const bool acl = runCommand({"setfacl", "-m", "g:root:rwx", pattern}).status == 0;
    // Writing a one-byte security.NTACL attribute checks that acl_xattr can keep a Windows ACL
    // here. Attributes in the security namespace need root, matching the tests' other
    // requirements.
    const bool nt = ::setxattr(pattern.c_str(), "security.NTACL", "x", 1, 0) == 0;
    std::error_code ignored;
    // Errors are collected into the error_code rather than thrown, so a probe folder that cannot
    // be removed does not abort the search.
    std::filesystem::remove_all(pattern, ignored);
    if (acl && nt) {
      return candidate;
    }
  }
  // An empty path means no candidate qualified. REQUIRE_ACL_PEERS checks for this with
  // E2E_REQUIRE.
  return {};
}

// A local group the test owns, removed at the end.
class ScopedGroup {
 public:
  // Any group already holding the name is deleted first, so groupadd starts clean. made_ records
  // only whether groupadd succeeded, and the tests assert it before using the group.
  explicit ScopedGroup(std::string name) : name_(std::move(name)) {
    runCommand({"groupdel", name_});
    made_ = runCommand({"groupadd", name_}).status == 0;
  }
  // groupdel runs whether or not the group was made; its result is ignored.
  ~ScopedGroup() { runCommand({"groupdel", name_}); }
  ScopedGroup(const ScopedGroup&) = delete;
  ScopedGroup& operator=(const ScopedGroup&) = delete;
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool made() const { return made_; }
  // This parses a getent line of the form name:x:gid:members by taking the text between the second
  // and third colons. For example, with "twfin1:x:1005:ann" the second colon sits at index 8, so
  // at is 9 and the result is "1005".
  [[nodiscard]] std::string gid() const {
    std::string line = runCommand({"getent", "group", name_}).output;
    const std::size_t at = line.find(':', line.find(':') + 1) + 1;
    return line.substr(at, line.find(':', at) - at);
  }

 private:
  std::string name_;
  bool made_ = false;
};

// A service account in one more group, with a Samba password of the sandbox's.
testing::AssertionResult sambaMember(ScopedAccount& account, const std::string& group,
                                     const SambaSandbox& samba) {
  // A failed account creation is handed back as it is, so the caller's ASSERT shows its message.
  if (auto made = account.createServiceAccount(); !made) {
    return made;
  }
  // An empty group leaves the account in its own groups only; the share-access test relies on
  // this.
  if (!group.empty()) {
    // The -aG flags append the group, keeping whatever groups the account already has.
    if (auto joined = runCommand({"usermod", "-aG", group, account.name()}); joined.status != 0) {
      return testing::AssertionFailure() << "usermod: " << joined.output;
    }
  }
  const std::string password(kPassword);
  // With -s, smbpasswd reads the new password and its confirmation from standard input, hence the
  // two lines. The -c flag puts the account into the sandbox's passdb rather than the machine's.
  auto added = runCommand({"smbpasswd", "-c", samba.config().string(), "-a", "-s", account.name()},
                          password + "\n" + password + "\n");
  if (added.status != 0) {
    return testing::AssertionFailure() << "smbpasswd: " << added.output;
  }
  return testing::AssertionSuccess();
}

// A credentials file for smbclient and smbcacls, only root's.
std::string authFile(const SambaSandbox& samba, const std::string& user) {
  // The file lives in the sandbox under the user's name. It holds the username and password lines
  // that the -A option of smbclient and smbcacls reads, and its mode is set to 0600 once written.
  const std::string path = samba.path(user + ".auth").string();
  writeText(path, "username = " + user + "\npassword = " + std::string(kPassword) + "\n");
  std::filesystem::permissions(path, std::filesystem::perms(0600));
  return path;
}

// Connects to the loopback at the sandbox's own port with the sandbox's config. The -c option runs
// the caller's semicolon-separated commands in one session.
CommandResult smbclient(const SambaSandbox& samba, const std::string& share, const std::string& auth,
                        const std::string& commands) {
  return runCommand({"smbclient", "//127.0.0.1/" + share, "-p", std::to_string(samba.port()), "-s",
                     samba.config().string(), "-A", auth, "-c", commands});
}

// Runs the program under test as its "shares" subcommand against the sandbox config. The caller's
// arguments follow, so {"set", "docs", ...} becomes "tarnwick -config C shares set docs ...".
CommandResult tarnwick(const SambaSandbox& samba, std::vector<std::string> args) {
  args.insert(args.begin(), {TARNWICK_BINARY, "-config", samba.config().string(), "shares"});
  return runCommand(args);
}

// The -p flag keeps the leading slash in the "# file:" header, and "--" stops a path from being
// read as an option. Standard error is dropped so that only the ACL text is compared.
std::string getfacl(const std::filesystem::path& path) {
  return runCommand({"getfacl", "-p", "--", path.string()}, "", support::Stderr::Dropped).output;
}

// A newline is appended so the last line is pushed even without one of its own. "a\nb" gives
// {"a","b"}, while "a\n" gives {"a",""}.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text + "\n") {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// Whether getfacl's text gives the entry (such as "group:sales:") write,
// once the mask has had its say.
bool writes(const std::string& acl, const std::string& entry) {
  // Only the first line starting with the entry decides the answer. The entry carries its trailing
  // colon, so "group:twsal:" cannot match "group:twsal2:", and "group::" matches the owning-group
  // line but not "default:group::".
  for (const std::string& full : linesOf(acl)) {
    const std::string_view line = full;
    if (!line.starts_with(entry)) {
      continue;
    }
    // The three characters after the prefix are the rights as written. When the mask narrows them,
    // getfacl adds "#effective:" (11 characters) followed by the rights that really apply. For
    // example, "group:sales:rwx\t#effective:r-x" yields "r-x", so writes returns false.
    std::string_view rights = line.substr(entry.size(), 3);
    if (const std::size_t effective = line.find("#effective:"); effective != std::string_view::npos) {
      rights = line.substr(effective + 11, 3);
    }
    return rights.size() == 3 && rights[1] == 'w';
  }
  return false;
}

// A network of this test's own, with its loopback up: smbcacls reaches smbd
// only on port 445, which no other test may take on the machine's network.
bool privateNetwork() {
  // unshare gives this process a fresh network namespace whose only interface, lo, starts down.
  // smbd and smbcacls, started later as children, inherit it, so port 445 here cannot clash with
  // the machine's.
  if (::unshare(CLONE_NEWNET) != 0) {
    return false;
  }
  // A datagram socket serves only as a handle for the interface ioctls.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
  // The flags are read, IFF_UP and IFF_RUNNING are added, and the flags are written back. Any
  // failed step, including a bad socket, makes the result false and the test is skipped.
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return up;
}

// Declares base as a local in the calling test, after requiring mount namespaces, the ACL and
// account tools, and an ACL-capable folder.
#define REQUIRE_ACL_PEERS(base)                                                                   \
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount");                         \
  E2E_REQUIRE(havePrograms({"setfacl", "getfacl", "useradd", "usermod", "groupadd", "testparm"}), \
              "needs acl (setfacl, getfacl), passwd and samba");                                  \
  const std::filesystem::path base = aclCapableBase();                                            \
  E2E_REQUIRE(!base.empty(), "needs a folder whose file system keeps POSIX ACLs and security attributes")

TEST(AclE2E, AGroupFolderOfTwoGroupsKeepsFilesTheirMembersMakeThroughSmbdWritableForBoth) {
  REQUIRE_ACL_PEERS(base);
  E2E_REQUIRE(havePrograms({"smbd", "smbclient", "smbpasswd"}),
              "needs samba (smbd, smbpasswd) and smbclient");
  // Each group is made up front and deleted when the test ends; both must exist before the preset
  // names them.
  ScopedGroup finance(uniqueName("twfin")), sales(uniqueName("twsal"));
  ASSERT_TRUE(finance.made() && sales.made());
  // The sandbox is made under base so that its share folders keep POSIX ACLs.
  SambaSandbox samba(0, base);
  ScopedAccount ann(uniqueName("twann")), bob(uniqueName("twbob"));
  ASSERT_TRUE(sambaMember(ann, finance.name(), samba));
  ASSERT_TRUE(sambaMember(bob, sales.name(), samba));
  const auto folder = samba.root() / "team";

  Terminal term(samba.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "p"));
  ASSERT_TRUE(press(term, "Kind Of Share", "g"));
  // Both groups are given in one answer. The checks below expect the first to become the folder's
  // owning group and the second a named entry.
  ASSERT_TRUE(answer(term, "Group whose members read and write", finance.name() + ", " + sales.name()));
  ASSERT_TRUE(press(term, "Use these settings", "y"));
  ASSERT_TRUE(answer(term, "Share name", "team"));
  ASSERT_TRUE(answer(term, "Path", folder.string()));
  // Enter keeps the suggested value at each of these five prompts.
  for (const char* kept : {"Comment", "Browseable", "Read only", "Guest ok", "Valid users"}) {
    ASSERT_TRUE(press(term, kept, "\r"));
  }
  ASSERT_TRUE(press(term, "Prepare this folder now", "y"));
  // The group folder's protection switches: no recycle bin, no audit log.
  ASSERT_TRUE(press(term, "Keep deleted files in a recycle bin", "off\r"));
  ASSERT_TRUE(press(term, "Log who creates, deletes, renames and changes files", "\r"));
  // The share's row shows its name and folder; "w" writes the configuration from there.
  ASSERT_TRUE(press(term, "team -> " + folder.string(), "w"));
  ASSERT_TRUE(press(term, "Changes Written", "q"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  ASSERT_EQ(exit->code(), 0) << term.stderrText() << term.dump();
  // The preset showed its ACL; the folder was prepared so, and the save proposed nothing more.
  const std::string shown = normalScreenText(term);
  EXPECT_TRUE(contains(shown, "ACL: Group " + sales.name() + " may read and write; new files: the same."))
      << shown;
  EXPECT_FALSE(contains(shown, "Suggested ACL")) << shown;
  // The owning group comes from the first group and a default entry from the second, so new files
  // get rwx for the second group without anyone setting it.
  const std::string top = getfacl(folder);
  EXPECT_TRUE(contains(top, "# group: " + finance.name())) << top;
  EXPECT_TRUE(contains(top, "default:group:" + sales.name() + ":rwx")) << top;

  // smbd writes to smbd.out in the sandbox, which is printed if it never becomes ready.
  SmbServer server(samba);
  ASSERT_TRUE(server.waitReady()) << readText(samba.root() / "smbd.out");
  writeText(samba.path("local.txt"), "made through smbd\n");
  // Each member both puts a file and makes a folder, so the inherited ACL is checked on both kinds
  // of objects.
  for (const ScopedAccount* member : {&ann, &bob}) {
    auto put = smbclient(
        samba, "team", authFile(samba, member->name()),
        "put " + samba.path("local.txt").string() + " " + member->name() + ".txt; mkdir " + member->name());
    ASSERT_EQ(put.status, 0) << put.output << readText(samba.root() / "smbd.out");
  }
  for (const ScopedAccount* member : {&ann, &bob}) {
    for (const std::string& made : {member->name() + ".txt", member->name()}) {
      SCOPED_TRACE(made);
      // Every object must carry the first group as owner, and both the owning group and the second
      // group must keep write once the mask is applied, which is what writes checks.
      const std::string acl = getfacl(folder / made);
      EXPECT_TRUE(contains(acl, "# group: " + finance.name())) << acl;
      EXPECT_TRUE(writes(acl, "group::")) << acl;
      EXPECT_TRUE(writes(acl, "group:" + sales.name() + ":")) << acl;
    }
  }
  // Each group's member may change what the other made.
  auto other = smbclient(samba, "team", authFile(samba, bob.name()),
                         "put " + samba.path("local.txt").string() + " " + ann.name() + ".txt");
  EXPECT_EQ(other.status, 0) << other.output;
}

TEST(AclE2E, AShareAccessOfEveryoneReadLetsSmbclientGetButNotPut) {
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount");
  E2E_REQUIRE(havePrograms({"smbd", "smbclient", "smbpasswd", "sharesec", "useradd"}),
              "needs samba (smbd, smbpasswd, sharesec) and smbclient");
  // This test needs no ACL-capable base, since the share ACL lives with Samba rather than on the
  // folder.
  SambaSandbox samba;
  ScopedAccount user(uniqueName("twacc"));
  ASSERT_TRUE(sambaMember(user, "", samba));
  const auto folder = samba.root() / "docs";
  std::filesystem::create_directory(folder);
  writeText(folder / "get.txt", "readable\n");
  // The folder belongs to the user, so POSIX permissions would allow the put. Any refusal must
  // therefore come from the share ACL alone.
  ASSERT_EQ(runCommand({"chown", "-R", user.name(), folder.string()}).status, 0);
  writeText(samba.config(), samba.globalSection() + "[docs]\n    path = " + folder.string() +
                                "\n    read only = no\n    valid users = " + user.name() + "\n");

  auto set = tarnwick(samba, {"set", "docs", "--share-access", "Everyone:READ"});
  ASSERT_EQ(set.status, 0) << set.output;
  EXPECT_TRUE(contains(set.output, "Share access of \"docs\" set to Everyone:READ")) << set.output;
  // The same entry in lower case is reported as unchanged, so the program compares names and
  // rights without regard to case.
  auto again = tarnwick(samba, {"set", "docs", "--share-access", "everyone:read"});
  EXPECT_TRUE(contains(again.output, "is already as asked; nothing changed")) << again.output;
  // The JSON listing gives the entry in its canonical spelling, whatever case was typed.
  auto listed = tarnwick(samba, {"list", "--json"});
  EXPECT_TRUE(contains(listed.output, "\"share_access\": [\"Everyone:READ\"]")) << listed.output;

  SmbServer server(samba);
  ASSERT_TRUE(server.waitReady()) << readText(samba.root() / "smbd.out");
  const std::string auth = authFile(samba, user.name());
  auto get = smbclient(samba, "docs", auth, "get get.txt " + samba.path("got.txt").string());
  EXPECT_EQ(get.status, 0) << get.output;
  EXPECT_EQ(readText(samba.path("got.txt")), "readable\n");
  // The put must fail with ACCESS_DENIED and leave no file behind, while the get above succeeded.
  auto put = smbclient(samba, "docs", auth, "put " + samba.path("got.txt").string() + " put.txt");
  EXPECT_NE(put.status, 0) << put.output;
  EXPECT_TRUE(contains(put.output, "NT_STATUS_ACCESS_DENIED")) << put.output;
  EXPECT_FALSE(std::filesystem::exists(folder / "put.txt"));

  // An empty list lets everyone in again.
  auto open = tarnwick(samba, {"set", "docs", "--share-access", ""});
  ASSERT_EQ(open.status, 0) << open.output;
  // With the list cleared, the same put now succeeds.
  auto putAgain = smbclient(samba, "docs", auth, "put " + samba.path("got.txt").string() + " put.txt");
  EXPECT_EQ(putAgain.status, 0) << putAgain.output;
}

// A share removed takes its access list with it, through either door: a new
// share of its name lets everyone in again instead of inheriting who could
// connect to the old one.
TEST(AclE2E, ARemovedSharesAccessListGoesWithItSoANewShareOfItsNameStartsOpen) {
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount");
  E2E_REQUIRE(havePrograms({"sharesec", "testparm"}), "needs samba (sharesec, testparm)");
  SambaSandbox samba;
  const auto folder = samba.root() / "shared";
  std::filesystem::create_directory(folder);
  // Shows the security descriptor Samba holds for one share under the sandbox config. The "--"
  // keeps a share name from being read as an option.
  const auto sharesec = [&](const std::string& share) {
    return runCommand({"sharesec", "-s", samba.config().string(), "--view", "--", share}).output;
  };
  // All three shares point at one folder. Only docs and team get a list; open keeps none.
  const std::string shares = "[docs]\n    path = " + folder.string() +
                             "\n[team]\n    path = " + folder.string() +
                             "\n[open]\n    path = " + folder.string() + "\n";
  // Rewrites the config with all three shares and restricts docs and team. Because sharesec keeps
  // the lists apart from smb.conf, rewriting the file alone does not clear them, which is what the
  // removals below must handle. S-1-1-0 is Everyone's well-known SID.
  const auto restricted = [&] {
    writeText(samba.config(), samba.globalSection() + shares);
    for (const char* share : {"docs", "team"}) {
      auto set = tarnwick(samba, {"set", share, "--share-access", "Everyone:READ"});
      ASSERT_EQ(set.status, 0) << set.output;
    }
    ASSERT_TRUE(contains(sharesec("docs"), "ACL:S-1-1-0:ALLOWED/0x0/READ")) << sharesec("docs");
  };
  // Each removed share is added again, and must be open.
  const auto openAgain = [&](const std::string& share) {
    auto set = tarnwick(samba, {"set", share, "--path", folder.string()});
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_TRUE(contains(sharesec(share), "ACL:S-1-1-0:ALLOWED/0x0/FULL"))
        << share << ": " << sharesec(share);
  };

  // shares remove: --check only says it; a share with no list of its own says nothing of one.
  ASSERT_NO_FATAL_FAILURE(restricted());
  // With --check, the removal is only announced; the next check shows the list still in place.
  auto checked = tarnwick(samba, {"remove", "docs", "--check"});
  EXPECT_TRUE(
      contains(checked.output, "Would remove the share access of \"docs\" with the share (Everyone:READ)"))
      << checked.output;
  EXPECT_TRUE(contains(sharesec("docs"), "ALLOWED/0x0/READ"));
  auto removed = tarnwick(samba, {"remove", "docs"});
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_TRUE(
      contains(removed.output, "Share access of \"docs\" removed with the share (it was Everyone:READ)"))
      << removed.output;
  // The open share had no list, so its removal must not mention one.
  auto plain = tarnwick(samba, {"remove", "open"});
  EXPECT_FALSE(contains(plain.output, "Share access")) << plain.output;
  ASSERT_NO_FATAL_FAILURE(openAgain("docs"));

  // shares apply --prune, which is what tarnwick_shares' exclusive: true runs.
  ASSERT_NO_FATAL_FAILURE(restricted());
  // The YAML keeps only docs, so --prune removes team and open. Only team's list is reported, and
  // docs keeps its own.
  writeText(samba.path("shares.yml"), "shares:\n  - name: docs\n    path: " + folder.string() + "\n");
  auto pruned = tarnwick(samba, {"apply", samba.path("shares.yml").string(), "--prune"});
  ASSERT_EQ(pruned.status, 0) << pruned.output;
  EXPECT_TRUE(
      contains(pruned.output, "Share access of \"team\" removed with the share (it was Everyone:READ)"))
      << pruned.output;
  EXPECT_TRUE(contains(sharesec("docs"), "ALLOWED/0x0/READ")) << "docs stays, and so does its list";
  ASSERT_NO_FATAL_FAILURE(openAgain("team"));

  // The dialogues: Delete share, then Write and exit.
  ASSERT_NO_FATAL_FAILURE(restricted());
  // Shares are listed in config order, so key 2 picks team.
  Terminal term(samba.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "d"));
  ASSERT_TRUE(press(term, "Choose A Share", "2"));
  ASSERT_TRUE(press(term, "Delete share \"team\"", "y"));
  ASSERT_TRUE(press(term, "Server Share Editor", "w"));
  // The folder the shares have in common is not as a share would have it: left alone.
  ASSERT_TRUE(press(term, "Answers For All", "n"));
  ASSERT_TRUE(term.waitForText("Changes Written")) << term.dump();
  EXPECT_TRUE(term.waitForText("Share access of \"team\" removed with the share (it was Everyone:READ)."))
      << term.dump();
  term.sendKeys("q");
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText() << term.dump();
  // The team section is gone from the file, and the next check finds its list gone too.
  EXPECT_EQ(readText(samba.config()).find("[team]"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(openAgain("team"));
}

TEST(AclE2E, WindowsPermissionsGiveAFileSmbclientMadeTheEntriesItsFolderPassesOn) {
  REQUIRE_ACL_PEERS(base);
  E2E_REQUIRE(havePrograms({"smbd", "smbclient", "smbpasswd", "smbcacls"}),
              "needs samba (smbd, smbpasswd) and smbclient (smbcacls)");
  // The private network comes before the sandbox, so smbd on port 445 listens only inside it.
  E2E_REQUIRE(privateNetwork(), "needs a network namespace of its own (smbcacls uses port 445 only)");
  ScopedGroup staff(uniqueName("twstf"));
  ASSERT_TRUE(staff.made());
  // Port 445 is needed because smbcacls reaches smbd only there.
  SambaSandbox samba(445, base);
  ScopedAccount ann(uniqueName("twwin"));
  ASSERT_TRUE(sambaMember(ann, staff.name(), samba));
  const auto folder = samba.root() / "win";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(runCommand({"chown", ann.name(), folder.string()}).status, 0);
  // recycle is already in vfs objects, so the check below can see acl_xattr appended after it
  // rather than replacing it.
  writeText(samba.config(), samba.globalSection() + "[win]\n    path = " + folder.string() +
                                "\n    read only = no\n    valid users = " + ann.name() +
                                "\n    vfs objects = recycle\n");

  // Switching Windows permissions on is expected to add acl_xattr and map acl inherit = yes, both
  // checked in the file.
  auto on = tarnwick(samba, {"set", "win", "--windows-permissions", "on"});
  ASSERT_EQ(on.status, 0) << on.output;
  EXPECT_TRUE(contains(on.output, "managed from Windows")) << on.output;
  const std::string config = readText(samba.config());
  EXPECT_TRUE(contains(config, "vfs objects = recycle acl_xattr\n")) << config;
  EXPECT_TRUE(contains(config, "map acl inherit = yes\n")) << config;

  SmbServer server(samba);
  ASSERT_TRUE(server.waitReady()) << readText(samba.root() / "smbd.out");
  const std::string auth = authFile(samba, ann.name());
  // As Explorer would: an entry for staff that files and folders inside inherit.
  const std::string sid = "S-1-22-2-" + staff.gid();
  auto given =
      runCommand({"smbcacls", "//127.0.0.1/win", "/", "-A", auth, "--configfile=" + samba.config().string(),
                  "-a", "ACL:" + sid + ":ALLOWED/OI|CI/CHANGE"});
  ASSERT_EQ(given.status, 0) << given.output;
  writeText(samba.path("local.txt"), "made through smbd\n");
  auto put = smbclient(samba, "win", auth, "put " + samba.path("local.txt").string() + " made.txt");
  ASSERT_EQ(put.status, 0) << put.output;
  auto seen = runCommand(
      {"smbcacls", "//127.0.0.1/win", "made.txt", "-A", auth, "--configfile=" + samba.config().string()});
  ASSERT_EQ(seen.status, 0) << seen.output;
  // smbcacls names the group when Samba's lookups answer, and gives its SID otherwise.
  EXPECT_TRUE(contains(seen.output, "ACL:" + sid + ":ALLOWED/0x0/CHANGE") ||
              contains(seen.output, "ACL:Unix Group\\" + staff.name() + ":ALLOWED/0x0/CHANGE"))
      << seen.output;
  // getxattr with a null buffer and size 0 returns the attribute's size, so a value above zero
  // means the ACL is stored on the file itself.
  EXPECT_GT(::getxattr((folder / "made.txt").c_str(), "security.NTACL", nullptr, 0), 0)
      << "acl_xattr keeps the Windows ACL in the file";

  // The share's screen shows the same, read only, signing in as its account.
  Terminal term(samba.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "t"));
  ASSERT_TRUE(press(term, "Choose A Share", "1"));
  ASSERT_TRUE(press(term, "Settings Of Share win", "f"));
  ASSERT_TRUE(press(term, "Windows permissions: on", "v"));
  // Enter keeps the suggested account; only its password is typed.
  ASSERT_TRUE(press(term, "Account to sign in as", "\r"));
  ASSERT_TRUE(answer(term, "Samba password of " + ann.name(), std::string(kPassword)));
  ASSERT_TRUE(
      term.waitForText("Group " + staff.name() + " may read and change; new files and folders inside get"))
      << term.dump();
  ASSERT_TRUE(press(term, "Windows ACL Of Share win", "q"));
  ASSERT_TRUE(press(term, "Permissions Of Share win", "b"));
  ASSERT_TRUE(press(term, "Settings Of Share win", "b"));
  ASSERT_TRUE(press(term, "Server Share Editor", "q"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();
  // Both the raw dump and the normal screen text are searched, so the typed password must appear
  // in neither.
  EXPECT_FALSE(contains(term.dump() + normalScreenText(term), std::string(kPassword)));
}

// A ramfs mounted on a folder of the sandbox, in this test's own mount
// namespace (the private one the tests run in), unmounted at the end.
class RamFolder {
 public:
  // ramfs is mounted only when TARNWICK_PRIVATE_ETC is set. Without it no mount is made, mounted()
  // stays false, and the test leaves out the flat share.
  explicit RamFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directory(folder_);
    mounted_ = std::getenv("TARNWICK_PRIVATE_ETC") != nullptr &&
               ::mount("none", folder_.c_str(), "ramfs", 0, nullptr) == 0;
  }
  // MNT_DETACH unmounts lazily, so a folder still in use does not block the cleanup.
  ~RamFolder() {
    if (mounted_) {
      ::umount2(folder_.c_str(), MNT_DETACH);
    }
  }
  RamFolder(const RamFolder&) = delete;
  RamFolder& operator=(const RamFolder&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

TEST(AclE2E, FolderPermissionsRefuseALinkedFolderASystemFolderAndHostileEntriesAndChangeWhatIsAsked) {
  REQUIRE_ACL_PEERS(base);
  SambaSandbox samba(0, base);
  const auto target = samba.root() / "target";
  const auto linked = samba.root() / "linked";
  const auto plain = samba.root() / "plain";
  std::filesystem::create_directories(target);
  std::filesystem::create_directories(plain / "inside");
  writeText(plain / "inside" / "notes.txt", "notes\n");
  std::filesystem::create_symlink(target, linked);
  ASSERT_EQ(::lchown(linked.c_str(), 65534, 65534), 0);  // nobody may point it elsewhere
  RamFolder flat(samba.root() / "flat");
  // Config order numbers the shares linked 1, system 2, plain 3 and flat 4; the screen keys below
  // rely on these numbers.
  std::string shares = "[linked]\n    path = " + linked.string() +
                       "\n[system]\n    path = /usr/share\n[plain]\n" + "    path = " + plain.string() + "\n";
  if (flat.mounted()) {
    shares += "[flat]\n    path = " + (samba.root() / "flat").string() + "\n";
  }
  writeText(samba.config(), samba.globalSection() + shares);
  const std::string config = readText(samba.config());
  // targetBefore covers only the folders that must never change. before adds plain, which is
  // unchanged until the screen adds its entry.
  const std::string targetBefore = getfacl(target) + getfacl("/usr/share");
  const std::string before = targetBefore + getfacl(plain);

  struct Case {
    std::string share;
    std::vector<std::string> flags;
    std::string said;
  };
  // Each case must exit with status 1 and give its reason. Malformed and unknown names are tried
  // on the plain share so that the refusal comes from the entry itself, not from the folder.
  const Case cases[] = {
      {"linked", {"--acl", "g:users:rwx"}, "it is reached through the link " + linked.string()},
      {"system", {"--acl", "g:users:rwx"}, "it is one of the system's own folders"},
      {"plain", {"--acl", "u:ro\not:rwx"}, "a name cannot hold a line break"},
      {"plain", {"--acl", "u:ro,ot:rwx"}, "a comma ends an entry"},
      {"plain", {"--acl", "u:ro:ot:rwx"}, "a name cannot hold a colon"},
      {"plain", {"--acl", "u:twnosuchacl:rwx"}, "there is no account named \"twnosuchacl\""},
      {"plain", {"--default-acl", "g:twnosuchacl:rwx"}, "there is no group named \"twnosuchacl\""},
      {"plain", {"--share-access", "ro\not:READ"}, "a name cannot hold a line break"},
      {"plain", {"--share-access", "ro:ot:READ"}, "a name cannot hold a colon"},
      {"plain", {"--share-access", "twnosuchacl:READ"}, "there is no account named \"twnosuchacl\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set", c.share};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto refused = tarnwick(samba, args);
    // The trace names the value tried, so a failing case is identifiable among several on the same
    // share.
    SCOPED_TRACE(c.flags.back());
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(contains(refused.output, c.said)) << refused.output;
  }
  if (flat.mounted()) {
    auto flatRefused = tarnwick(samba, {"set", "flat", "--acl", "g:users:rwx"});
    EXPECT_EQ(flatRefused.status, 1);
    EXPECT_TRUE(contains(flatRefused.output, "keeps no ACLs")) << flatRefused.output;
  }
  // The refusals leave everything alone: the same config text, no backup made, and the same ACLs.
  EXPECT_EQ(readText(samba.config()), config);
  EXPECT_TRUE(samba.backups().empty());
  EXPECT_EQ(getfacl(target) + getfacl("/usr/share") + getfacl(plain), before);

  // The screen: the same refusals, then an entry added to the plain folder
  // and, on its own question, to what is inside.
  Terminal term(samba.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  // The linked and system shares, by their menu numbers, must show their refusal on the
  // folder-permissions screen as well.
  for (const auto& [key, refusal] :
       {std::pair<std::string, std::string>{"1", "reached through"}, {"2", "system's own"}}) {
    ASSERT_TRUE(press(term, "Server Share Editor", "t"));
    ASSERT_TRUE(press(term, "Choose A Share", key));
    ASSERT_TRUE(press(term, "Settings Of Share", "f"));
    ASSERT_TRUE(press(term, "Permissions Of Share", "f"));
    ASSERT_TRUE(term.waitForText(refusal)) << term.dump();
    ASSERT_TRUE(press(term, "Permissions Of Share", "b"));
    ASSERT_TRUE(press(term, "Settings Of Share", "b"));
  }
  if (flat.mounted()) {
    ASSERT_TRUE(press(term, "Server Share Editor", "t"));
    ASSERT_TRUE(press(term, "Choose A Share", "4"));
    ASSERT_TRUE(press(term, "Settings Of Share flat", "f"));
    ASSERT_TRUE(press(term, "Permissions Of Share flat", "f"));
    ASSERT_TRUE(term.waitForText("keeps no ACLs")) << term.dump();
    ASSERT_TRUE(press(term, "Folder Permissions Of Share flat", "b"));
    ASSERT_TRUE(press(term, "Permissions Of Share flat", "b"));
    ASSERT_TRUE(press(term, "Settings Of Share flat", "b"));
  }
  ASSERT_TRUE(press(term, "Server Share Editor", "t"));
  ASSERT_TRUE(press(term, "Choose A Share", "3"));
  ASSERT_TRUE(press(term, "Settings Of Share plain", "f"));
  ASSERT_TRUE(press(term, "Permissions Of Share plain", "f"));
  ASSERT_TRUE(press(term, "Folder Permissions Of Share plain", "a"));
  // A comma and an unknown name are each refused in turn. Enter on an empty name then leaves the
  // prompt without adding an account entry.
  ASSERT_TRUE(answer(term, "Name of the account", "ro,ot"));
  ASSERT_TRUE(term.waitForText("a name cannot hold a comma")) << term.dump();
  ASSERT_TRUE(answer(term, "Name of the account", "twnosuchacl"));
  ASSERT_TRUE(term.waitForText("there is no account named")) << term.dump();
  ASSERT_TRUE(press(term, "Name of the account", "\r"));
  ASSERT_TRUE(press(term, "Folder Permissions Of Share plain", "g"));
  ASSERT_TRUE(answer(term, "Name of the group", "users"));
  ASSERT_TRUE(press(term, "Rights Of Group users", "w"));
  ASSERT_TRUE(press(term, "New files and folders get the same", "y"));
  // The two inside are the folder inside and notes.txt, matching the count checked after exit.
  ASSERT_TRUE(press(term, "Make the same change to the 2 inside", "y"));
  ASSERT_TRUE(term.waitForText("Group users may read and write; new files: the same.")) << term.dump();
  ASSERT_TRUE(press(term, "Folder Permissions Of Share plain", "b"));
  ASSERT_TRUE(press(term, "Permissions Of Share plain", "b"));
  ASSERT_TRUE(press(term, "Settings Of Share plain", "b"));
  ASSERT_TRUE(press(term, "Server Share Editor", "q"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();
  EXPECT_TRUE(contains(normalScreenText(term), "2 files and folders inside " + plain.string()))
      << normalScreenText(term);

  const std::string top = getfacl(plain);
  // Both the access entry and the default entry for users must now be on plain.
  EXPECT_TRUE(contains(top, "\ngroup:users:rwx\n") && contains(top, "\ndefault:group:users:rwx\n")) << top;
  EXPECT_TRUE(contains(getfacl(plain / "inside"), "\ngroup:users:rwx\n"));
  // A file inside gets no execute it did not have.
  EXPECT_TRUE(contains(getfacl(plain / "inside" / "notes.txt"), "\ngroup:users:rw-\n"))
      << getfacl(plain / "inside" / "notes.txt");
  // The linked target and /usr/share are still as they were after the screen session too.
  EXPECT_EQ(getfacl(target) + getfacl("/usr/share"), targetBefore);
  EXPECT_EQ(readText(samba.config()), config);
}

}  // namespace
}  // namespace tarnwick::e2e
