// Any Samba setting through the real binary, judged by the real testparm: the
// settings screen of a share, the presets of a new share, and the security
// review of Server settings with its fixes applied.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

bool peersPresent() {
  return havePrograms({"unshare", "testparm"});
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// What testparm reads for one parameter of a section, as it prints it.
std::string sambaReads(const SambaSandbox& sandbox, const std::string& section, const std::string& param) {
  auto out = runCommand({"testparm", "-s", "--suppress-prompt", "--section-name=" + section,
                         "--parameter-name=" + param, sandbox.config().string()},
                        "", support::Stderr::Dropped);
  EXPECT_EQ(out.status, 0) << param << ": " << out.output;
  std::string value = out.output;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
    value.pop_back();
  }
  return value;
}

void expectTestparmAccepts(const SambaSandbox& sandbox) {
  auto parm = runCommand({"testparm", "-s", "--suppress-prompt", sandbox.config().string()});
  EXPECT_EQ(parm.status, 0) << parm.output;
}

// The program's end after "Write and exit": the save's report, then status 0
// and the file written.
void expectWritten(Terminal& term) {
  ASSERT_TRUE(press(term, "Changes Written", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
}

TEST(SettingsE2E, AnyShareSettingIsCheckedAndWrittenSoTestparmReadsIt) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace");
  E2E_REQUIRE(peersPresent(), "needs util-linux and samba (testparm)");
  SambaSandbox sandbox;
  const auto folder = sandbox.root() / "macs";
  std::filesystem::create_directory(folder);
  writeText(sandbox.config(), sandbox.globalSection() +
                                  "\n[Macs]\n# backups of the office Macs\n    path = " + folder.string() +
                                  "\n    writeable = no\n");

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "t"));
  ASSERT_TRUE(press(term, "Choose A Share", "1"));
  // The inverse synonym is listed as the parameter Samba sets.
  ASSERT_TRUE(press(term, "read only = yes", "a"));
  ASSERT_TRUE(answer(term, "Setting name", "vfs objects"));
  ASSERT_TRUE(answer(term, "Value for vfs objects", "catia fruit streams_xattr"));
  ASSERT_TRUE(press(term, "vfs objects = catia fruit streams_xattr", "a"));
  ASSERT_TRUE(answer(term, "Setting name", "fruit:time machine"));
  ASSERT_TRUE(answer(term, "Value for fruit:time machine", "yes"));
  ASSERT_TRUE(press(term, "fruit:time machine = yes", "a"));
  // A typo is refused with the name Samba knows, and asked again.
  ASSERT_TRUE(answer(term, "Setting name", "raed only"));
  ASSERT_TRUE(waitForWritten(term, "did you mean", 1)) << term.dump();
  ASSERT_TRUE(answer(term, "Setting name", "read only"));
  // So is a value Samba would not read.
  ASSERT_TRUE(answer(term, "Value for read only", "maybe"));
  ASSERT_TRUE(waitForWritten(term, "is not a yes/no value", 1)) << term.dump();
  ASSERT_TRUE(answer(term, "Value for read only", "no"));
  ASSERT_TRUE(press(term, "read only = no", "b"));
  ASSERT_TRUE(press(term, "Server Share Editor", "w"));
  ASSERT_TRUE(press(term, "Adjust this folder now", "n"));
  ASSERT_NO_FATAL_FAILURE(expectWritten(term));

  const std::string shown = normalScreenText(term);
  EXPECT_TRUE(contains(shown, "did you mean \"read only\"")) << shown;
  EXPECT_TRUE(contains(shown, "\"maybe\" is not a yes/no value")) << shown;
  EXPECT_TRUE(contains(shown, "option of the fruit module")) << shown;

  expectTestparmAccepts(sandbox);
  EXPECT_EQ(sambaReads(sandbox, "Macs", "vfs objects"), "catia fruit streams_xattr");
  EXPECT_EQ(lower(sambaReads(sandbox, "Macs", "fruit:time machine")), "yes");
  EXPECT_EQ(lower(sambaReads(sandbox, "Macs", "read only")), "no");
  // The comment stays; the synonym's line took the new value in its place.
  EXPECT_TRUE(contains(readText(sandbox.config()), "[Macs]\n# backups of the office Macs\n    path = " +
                                                       folder.string() + "\n    read only = no\n"))
      << readText(sandbox.config());
}

TEST(SettingsE2E, EveryPresetGivesAShareTestparmReadsWithThePresetsSettings) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: an account, folder owners and a private mount namespace");
  E2E_REQUIRE(peersPresent() && havePrograms({"useradd", "userdel"}), "needs util-linux, passwd and samba");
  ScopedAccount owner(uniqueName("twpreset"));
  ASSERT_TRUE(owner.createServiceAccount());

  struct Case {
    std::string key;                                         // the preset's row
    std::vector<std::string> inputs;                         // the names it asks for, in order
    std::vector<std::pair<std::string, std::string>> reads;  // what testparm must read
    unsigned mode;                                           // of the prepared folder
    // The protection switches the preset offers after the folder: each
    // question and what is typed (the new folder has no snapshots to offer).
    std::vector<std::pair<std::string, std::string>> switches;
  };
  const std::string user = owner.name();
  const std::string days = "Keep deleted files in a recycle bin";
  const std::string audit = "Log who creates, deletes, renames and changes files";
  const std::vector<Case> cases{
      {"p",
       {user},
       {{"valid users", user}, {"create mask", "0600"}, {"directory mask", "0700"}},
       0700,
       {{days, "off\r"}}},
      {"g",
       {"users"},
       {{"valid users", "@users"}, {"force group", "users"}, {"create mask", "0660"}, {"read only", "no"}},
       02770,
       {{days, "off\r"}, {audit, "\r"}}},
      {"r", {""}, {{"read only", "yes"}, {"guest ok", "no"}}, 0755, {}},
      // One group may still write: write list, and the folder is that group's.
      {"r", {"users"}, {{"read only", "yes"}, {"write list", "@users"}, {"inherit acls", "yes"}}, 02775, {}},
      {"d",
       {"users"},
       {{"guest ok", "yes"},
        {"create mask", "0640"},
        {"force directory mode", "03773"},
        {"vfs objects", "full_audit"},
        {"full_audit:prefix", "%u|%I|%m|%S"}},
       03773,
       {{audit, "\r"}}},
      {"t",
       {user, "1T"},
       {{"vfs objects", "catia fruit streams_xattr"},
        {"fruit:time machine", "yes"},
        {"fruit:time machine max size", "1T"},
        {"valid users", user}},
       0700,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("preset " + c.key);
    SambaSandbox sandbox;
    const auto folder = sandbox.root() / "share";

    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Server Share Editor", "p"));
    ASSERT_TRUE(press(term, "Kind Of Share", c.key));
    const std::vector<std::string> labels{"Account the share is for", "Group whose members",
                                          "Space the backups"};
    for (const auto& input : c.inputs) {
      ASSERT_TRUE(term.waitForText(input == user   ? labels[0]
                                   : input == "1T" ? labels[2]
                                                   : labels[1]))
          << term.dump();
      term.sendKeys(input + "\r");
    }
    ASSERT_TRUE(press(term, "Use these settings", "y"));
    ASSERT_TRUE(answer(term, "Share name", "Data"));
    ASSERT_TRUE(answer(term, "Path", folder.string()));
    for (const char* kept : {"Comment", "Browseable", "Read only", "Guest ok", "Valid users"}) {
      ASSERT_TRUE(press(term, kept, "\r"));
    }
    ASSERT_TRUE(press(term, "Prepare this folder now", "y"));
    for (const auto& [question, keys] : c.switches) {
      ASSERT_TRUE(press(term, question, keys));
    }
    ASSERT_TRUE(press(term, "Data -> " + folder.string(), "w"));
    ASSERT_NO_FATAL_FAILURE(expectWritten(term));

    expectTestparmAccepts(sandbox);
    for (const auto& [param, value] : c.reads) {
      EXPECT_EQ(lower(sambaReads(sandbox, "Data", param)), lower(value)) << param;
    }
    // The folder is the preset's, and the save proposed nothing else for it.
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_FALSE(contains(normalScreenText(term), "Suggested permissions")) << normalScreenText(term);
  }
}

// The group folder preset with a group that does not exist: groupadd is
// offered at once, and the folder is then given to the new group.
TEST(SettingsE2E, TheGroupFolderPresetOffersToCreateAMissingGroup) {
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount for a private /etc");
  E2E_REQUIRE(peersPresent() && havePrograms({"groupadd"}), "needs util-linux, passwd and samba");
  SambaSandbox sandbox;
  ASSERT_TRUE(sandbox.bindEtcCopy());
  // The copy of /etc hides the sandbox's Samba folder: put it over the copy's.
  sandbox.bindOver(sandbox.etcSamba(), "/etc/samba");
  const std::string group = uniqueName("twgrp");
  const auto folder = sandbox.root() / "team";

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "p"));
  ASSERT_TRUE(press(term, "Kind Of Share", "g"));
  ASSERT_TRUE(answer(term, "Group whose members read and write", group));
  ASSERT_TRUE(press(term, "Group \"" + group + "\" does not exist. Create it with groupadd", "y"));
  ASSERT_TRUE(press(term, "Use these settings", "y"));
  ASSERT_TRUE(answer(term, "Share name", "Team"));
  ASSERT_TRUE(answer(term, "Path", folder.string()));
  for (const char* kept : {"Comment", "Browseable", "Read only", "Guest ok", "Valid users"}) {
    ASSERT_TRUE(press(term, kept, "\r"));
  }
  ASSERT_TRUE(press(term, "Prepare this folder now", "y"));
  // The recycle bin the preset offers, kept its 30 days by a rule shown first.
  ASSERT_TRUE(press(term, "Keep deleted files in a recycle bin", "\r"));
  ASSERT_TRUE(press(term, "Log who creates, deletes, renames and changes files", "\r"));
  ASSERT_TRUE(press(term, "Write this rule now", "y"));
  ASSERT_TRUE(press(term, "Team -> " + folder.string(), "w"));
  ASSERT_NO_FATAL_FAILURE(expectWritten(term));

  // The group is in the sandbox's /etc only, and the folder is its.
  const std::string groups = readText(sandbox.etc() / "group");
  const std::size_t at = groups.find("\n" + group + ":x:");
  ASSERT_NE(at, std::string::npos) << groups;
  const std::size_t idAt = at + group.size() + 4;
  const auto gid = static_cast<gid_t>(std::stoul(groups.substr(idAt, groups.find(':', idAt) - idAt)));
  EXPECT_FALSE(contains(readText("/etc/group"), "\n" + group + ":")) << "the machine's /etc is untouched";
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_TRUE(contains(readText(sandbox.config()), "force group = " + group)) << readText(sandbox.config());
  EXPECT_TRUE(contains(readText(sandbox.config()), "recycle:repository = .recycle"))
      << readText(sandbox.config());
  EXPECT_TRUE(contains(readText(sandbox.etc() / "tmpfiles.d/tarnwick-recycle-team.conf"),
                       "e " + folder.string() + "/.recycle - - - aM:30d\n"));
  EXPECT_FALSE(std::filesystem::exists("/etc/tmpfiles.d/tarnwick-recycle-team.conf"));
}

TEST(SettingsE2E, TheSecurityReviewNamesWeakSettingsAndItsFixesReachTheFile) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace");
  E2E_REQUIRE(peersPresent(), "needs util-linux and samba (testparm)");
  SambaSandbox sandbox;
  const auto folder = sandbox.root() / "public";
  std::filesystem::create_directory(folder);
  std::string global = sandbox.globalSection();
  writeText(sandbox.config(),
            global + "    server min protocol = NT1\n    ntlm auth = yes\n\n[Public]\n    path = " +
                folder.string() + "\n    guest ok = yes\n    read only = no\n");

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "s"));
  ASSERT_TRUE(press(term, "things weaken the server", "r"));
  ASSERT_TRUE(press(term, "Security Review", "q"));
  ASSERT_TRUE(press(term, "Set server min protocol = SMB2_02 for the server", "y"));
  ASSERT_TRUE(press(term, "Set ntlm auth = ntlmv2-only for the server", "y"));
  ASSERT_TRUE(press(term, "Set guest ok = no for share Public", "y"));
  ASSERT_TRUE(press(term, "Server Settings", "b"));
  ASSERT_TRUE(press(term, "Server Share Editor", "w"));
  ASSERT_TRUE(press(term, "Adjust this folder now", "n"));
  ASSERT_NO_FATAL_FAILURE(expectWritten(term));

  const std::string shown = normalScreenText(term);
  for (const char* finding : {"SMB1 is allowed", "NTLMv1 logins are accepted", "Guests may change files"}) {
    EXPECT_TRUE(contains(shown, finding)) << finding << "\n" << shown;
  }
  expectTestparmAccepts(sandbox);
  EXPECT_EQ(sambaReads(sandbox, "global", "server min protocol"), "SMB2_02");
  EXPECT_EQ(lower(sambaReads(sandbox, "global", "ntlm auth")), "ntlmv2-only");
  EXPECT_EQ(lower(sambaReads(sandbox, "Public", "guest ok")), "no");
}

}  // namespace
}  // namespace tarnwick::e2e
