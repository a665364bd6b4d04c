// The administrator's loop in the real binary against real Samba tools: a
// written share reloaded into a running smbd, a backup restored, and the
// health check naming what keeps shares from working.
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

// These are the programs the loop tests need: util-linux for the namespace, the Samba tools for
// the server, reload and accounts, and useradd and userdel for the test accounts.
bool peersPresent() {
  return havePrograms({"unshare", "smbd", "smbclient", "smbcontrol", "testparm", "pdbedit", "smbpasswd",
                       "useradd", "userdel"});
}

// This is a plain substring test, and an empty part is always found.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(AdminLoopE2E, AWrittenShareIsReloadedIntoTheRunningSmbd) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace and smbd");
  E2E_REQUIRE(peersPresent(), "needs util-linux and samba (smbd, smbcontrol, smbclient)");
  SambaSandbox sandbox;
  const auto folder = sandbox.root() / "data";
  std::filesystem::create_directory(folder);
  SmbServer server(sandbox);
  // If smbd never becomes ready, its captured output is printed to show why.
  ASSERT_TRUE(server.waitReady()) << readText(sandbox.root() / "smbd.out");

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "a"));
  ASSERT_TRUE(answer(term, "Share name", "Reloaded"));
  ASSERT_TRUE(answer(term, "Path", folder.string()));
  ASSERT_TRUE(answer(term, "Comment", "Served at once"));
  ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
  ASSERT_TRUE(answer(term, "Valid users", ""));
  ASSERT_TRUE(press(term, "Reloaded -> " + folder.string(), "w"));
  ASSERT_TRUE(press(term, "Adjust this folder now", "n"));
  // The program runs as root here, so both the save and the reload go straight through with no
  // sudo retry.
  ASSERT_TRUE(press(term, "Reload Samba now so the new settings take effect", "y"));
  ASSERT_TRUE(press(term, "Changes Written", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  EXPECT_TRUE(contains(normalScreenText(term), "Samba reloaded its settings.")) << normalScreenText(term);

  // An anonymous listing of the sandbox smbd. "Reloaded" only appears if the written section
  // reached the running server.
  auto listed = runCommand({"smbclient", "-L", "//127.0.0.1", "-p", std::to_string(sandbox.port()), "-N",
                            "-s", sandbox.config().string()});
  EXPECT_TRUE(contains(listed.output, "Reloaded")) << listed.output << readText(sandbox.root() / "smbd.out");
}

TEST(AdminLoopE2E, ARestoreBringsTheEarlierBytesBackAndKeepsTheReplacedText) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace");
  E2E_REQUIRE(peersPresent(), "needs util-linux and samba");
  SambaSandbox sandbox;
  const std::string earlier =
      sandbox.globalSection() + "\n[Earlier]\n    path = /srv/earlier\n    comment = x\n";
  const std::string current = readText(sandbox.config());
  // The backup sits next to the config, named after it with .bak. and a UTC timestamp, which is
  // the form the program lists as a backup.
  writeText(sandbox.config().string() + ".bak.20250314T090502Z", earlier);

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "r"));
  ASSERT_TRUE(press(term, "2025-03-14 09:05:02 UTC", "1"));
  // The backup's differences from the file are shown before the question.
  ASSERT_TRUE(press(term, "+[Earlier]", "q"));
  ASSERT_TRUE(press(term, "Restore this backup", "y"));
  // The result is read whole; the menu after says how to undo it.
  ASSERT_TRUE(press(term, "Backup Restored", "q")) << term.dump();
  ASSERT_TRUE(press(term, "Earlier -> /srv/earlier", "q"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  // After a restore, the menu explains how to undo it by restoring again.
  EXPECT_TRUE(contains(normalScreenText(term), "Restore a backup (r) lists the backups again"))
      << normalScreenText(term);

  EXPECT_EQ(readText(sandbox.config()), earlier);
  auto backups = sandbox.backups();
  // There are two backups: the planted one, and the one the restore made of the text it replaced.
  ASSERT_EQ(backups.size(), 2u);
  const auto made = backups[0].filename() == "smb.conf.bak.20250314T090502Z" ? backups[1] : backups[0];
  // The restore kept the replaced text whole, so it can be brought back.
  EXPECT_EQ(readText(made), current);
}

TEST(AdminLoopE2E, TheHealthCheckNamesAMissingFolderAndAccountsWithoutAWorkingSambaPassword) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: accounts and a private mount namespace");
  E2E_REQUIRE(peersPresent(), "needs util-linux, passwd and samba");
  SambaSandbox sandbox;
  ScopedAccount bare(uniqueName("twbare"));
  ScopedAccount off(uniqueName("twoff"));
  ASSERT_TRUE(bare.createServiceAccount());
  ASSERT_TRUE(off.createServiceAccount());
  const auto missing = sandbox.root() / "missing";
  writeText(sandbox.config(), sandbox.globalSection() + "\n[Team]\n    path = " + missing.string() +
                                  "\n    valid users = " + bare.name() + " " + off.name() + "\n");
  // "off" gets a Samba password and is then disabled with -d, while "bare" never gets one. This
  // gives the two distinct account faults the report must name.
  auto added = runCommand({"smbpasswd", "-c", sandbox.config().string(), "-a", "-s", off.name()},
                          "Off-pass-1\nOff-pass-1\n");
  ASSERT_EQ(added.status, 0) << added.output;
  auto disabled = runCommand({"smbpasswd", "-c", sandbox.config().string(), "-d", off.name()});
  ASSERT_EQ(disabled.status, 0) << disabled.output;

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "h"));
  ASSERT_TRUE(press(term, "Health Check", "q"));
  // Answering "y" creates the missing folder, which the last check confirms.
  ASSERT_TRUE(press(term, "Create the folder " + missing.string() + " now", "y"));
  ASSERT_TRUE(press(term, "Set a Samba password for", "n"));
  ASSERT_TRUE(press(term, "Team -> " + missing.string(), "q"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();

  const std::string shown = normalScreenText(term);
  EXPECT_TRUE(contains(shown, "Share Team: the folder " + missing.string() + " does not exist.")) << shown;
  EXPECT_TRUE(contains(shown, "Account " + bare.name() + " (share Team): it has no Samba password."))
      << shown;
  EXPECT_TRUE(contains(shown, "Account " + off.name() + " (share Team): its Samba account is disabled"))
      << shown;
  // No SmbServer is started in this test, so smbd must be reported as not running.
  EXPECT_TRUE(contains(shown, "Samba's service smbd: ")) << shown;
  EXPECT_TRUE(contains(shown, "not running")) << shown;
  EXPECT_TRUE(std::filesystem::is_directory(missing));
}

// smbclient always connects to port 445, so the proof needs an smbd there:
// this test process moves to a network namespace of its own, with only a
// loopback interface, which smbd and the program then share.
bool ownLoopback() {
  // unshare moves this process into a new network namespace, and the programs it starts later
  // inherit it. A fresh namespace's loopback is down, so it is brought up. If unshare succeeds but
  // ip fails, the process stays in the new namespace anyway.
  return ::unshare(CLONE_NEWNET) == 0 && runCommand({"ip", "link", "set", "lo", "up"}).status == 0;
}

TEST(AdminLoopE2E, TheSignInIsProvenBeforeAMountIsSaved) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: an account and private mount and network namespaces");
  E2E_REQUIRE(peersPresent() && havePrograms({"ip", "mount.cifs"}), "needs iproute2, cifs-utils and samba");
  ASSERT_TRUE(ownLoopback());
  SambaSandbox sandbox;
  ScopedAccount user(uniqueName("twproof"));
  ASSERT_TRUE(user.createServiceAccount());
  std::string global = sandbox.globalSection();
  // Replaces the whole "smb ports = ..." line up to its newline with port 445, whatever value the
  // sandbox chose. If the key were absent, find would return npos and replace would throw
  // std::out_of_range.
  global.replace(global.find("smb ports = "),
                 global.find('\n', global.find("smb ports = ")) - global.find("smb ports = "),
                 "smb ports = 445");
  const auto music = sandbox.root() / "music";
  std::filesystem::create_directory(music);
  writeText(sandbox.config(),
            global + "[music]\n    path = " + music.string() + "\n    valid users = " + user.name() + "\n");
  const std::string password = "Proof-pass-3";
  auto added = runCommand({"smbpasswd", "-c", sandbox.config().string(), "-a", "-s", user.name()},
                          password + "\n" + password + "\n");
  ASSERT_EQ(added.status, 0) << added.output;
  SmbServer server(sandbox);
  // Polls with anonymous listings up to 100 times, 100 ms apart, giving smbd about ten seconds to
  // answer on port 445.
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    ready = runCommand({"smbclient", "-L", "//127.0.0.1", "-N", "-s", sandbox.config().string()}).status == 0;
    if (!ready) {
      ::usleep(100'000);
    }
  }
  ASSERT_TRUE(ready) << readText(sandbox.root() / "smbd.out");
  const auto mountFolder = sandbox.root() / "mnt";
  std::filesystem::create_directory(mountFolder);

  struct Case {
    std::string share;
    std::string password;
    std::string said;
  };
  // One case for each outcome the proof must name: accepted, wrong password, and a share that does
  // not exist.
  const Case cases[] = {
      {"music", password, "Signed in: //127.0.0.1/music accepted the user name and password."},
      {"music", "not-it", "Wrong password: //127.0.0.1/music refused the user name or password."},
      {"nosuch", password, "No such share: 127.0.0.1 has no share named nosuch."},
  };
  // Some questions appear only when their tools are installed. The Kerberos question needs both
  // kinit and cifs.upcall, which is why the && is used, and the per-user question needs cifscreds.
  const bool kerberos = runCommand({"sh", "-c", "command -v kinit && command -v cifs.upcall"}).status == 0;
  const bool multiuser = runCommand({"sh", "-c", "command -v cifscreds"}).status == 0;
  for (const Case& c : cases) {
    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
    ASSERT_TRUE(press(term, "Client Mount Setup", "a"));
    ASSERT_TRUE(answer(term, "Server name or IP", "127.0.0.1"));
    if (kerberos) {
      ASSERT_TRUE(press(term, "Sign in with Kerberos", "\r"));
    }
    ASSERT_TRUE(answer(term, "Remote username", user.name()));
    ASSERT_TRUE(answer(term, "Remote password", c.password));
    ASSERT_TRUE(answer(term, "Domain or workgroup", ""));
    // With the right password the server lists its shares; typing a name stays possible.
    if (c.password == password) {
      ASSERT_TRUE(press(term, "Choose A Share", "t"));
    }
    ASSERT_TRUE(answer(term, "Share name", c.share));
    ASSERT_TRUE(answer(term, "Local mount folder", mountFolder.string()));
    // Empty answers take the defaults for ownership and permissions.
    for (const char* label : {"Local owner username or uid", "Local group name or gid", "File permissions",
                              "Folder permissions"}) {
      ASSERT_TRUE(answer(term, label, ""));
    }
    for (const char* question :
         {"Mount automatically at startup", "Make this mount read-only", "Mount when first used",
          "Don't hold up the boot if the server is away", "SMB Version", "Encrypt the traffic"}) {
      ASSERT_TRUE(press(term, question, "\r"));
    }
    if (multiuser) {
      ASSERT_TRUE(press(term, "Each user signs in as themselves", "\r"));
    }
    // Answering "y" runs the sign-in proof with the details given, before anything is saved.
    ASSERT_TRUE(press(term, "with these details first", "y"));
    // Declines to write fstab, so only the proof's result is judged.
    ASSERT_TRUE(press(term, "Add this line to /etc/fstab now", "n"));
    ASSERT_TRUE(press(term, "Client Mount Setup", "b"));
    auto status = term.waitExit();
    ASSERT_TRUE(status) << term.dump();
    EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
    const std::string shown = normalScreenText(term);
    EXPECT_TRUE(contains(shown, c.said)) << shown;
    // The typed password never appears in what the program wrote to the terminal, in any of the
    // three cases.
    EXPECT_FALSE(contains(term.output(), c.password));
    // The temporary credentials file used for the proof has been removed once the program exits.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.tmp())) << "the credentials file is gone";
  }
}

}  // namespace
}  // namespace tarnwick::e2e
