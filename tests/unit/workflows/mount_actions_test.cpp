/*
 * Tests the helpers behind client mounts: installing the CIFS tools, preparing the mount folder,
 * running mount, umount and systemctl daemon-reload, and keeping credentials files. Each TestApp
 * takes answer keys, installed programs and a root flag, and its runner records each command line
 * and any standard input. Credentials tests check that the password never reaches a command line,
 * the output or a temporary file, and that only files directly in the tool's own credentials
 * folder are written or removed. The shell script that writes credentials is also run for real
 * when the tests run as root.
 */
#include "workflows/mount_actions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/fakes.hpp"

namespace tarnwick {
namespace {

using test::TempDir;
using test::TestApp;
using test::writeFixture;

// Contains a space, so a leak through word splitting would still be caught; it must never appear
// in run lines or output.
constexpr std::string_view kPassword = "s3cr3t-Pa55 word";

// Reads a whole file; a missing file yields an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// lstat reports a link's own mode rather than its target's; 0 means the path could not be
// examined, and 07777 keeps the setuid, setgid and sticky bits.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// --- the CIFS tools ---

TEST(EnsureCIFSUtilsInstalled, FoundPrintsAndAsksNothing) {
  // mount.cifs is already installed: nothing is printed or run, and the y key is left unread.
  TestApp t("y", {"mount.cifs", "sudo", "apt-get"});
  ASSERT_TRUE(ensureCIFSUtilsInstalled(t.app));
  EXPECT_EQ(t.output(), "");
  EXPECT_TRUE(t.runner->lines.empty());
  EXPECT_EQ(t.unreadKeys(), "y");
}

TEST(EnsureCIFSUtilsInstalled, InstallsWithThePlanAndChecksAgain) {
  struct Case {
    std::string name;
    std::string keys;
    bool installAppears;
    std::string installFailure;
    std::vector<std::string> lines;
    std::string error;  // "" for success
  };
  // Not root, so the apt install runs under sudo through one shell line.
  const std::string aptLine = "sudo sh -c apt-get update && apt-get install -y cifs-utils";
  for (const Case& c : std::vector<Case>{
           {"enter accepts (default yes)", "\r", true, "", {aptLine}, ""},
           {"tools still missing after the install",
            "y",
            false,
            "",
            {aptLine},
            "cifs-utils installation finished, but mount.cifs is still not available: exec: \"mount.cifs\": "
            "executable file not found in $PATH"},
           {"install fails",
            "y",
            true,
            "exit status 100",
            {aptLine},
            "install CIFS client tools with apt: exit status 100"},
           {"declined", "n", true, "", {}, "cifs-utils is required for client mounts"},
       }) {
    SCOPED_TRACE(c.name);
    TestApp t(c.keys);
    // mount.cifs is left out, so the tools start missing.
    t.programs = {"sudo", "apt-get"};
    if (!c.installFailure.empty()) {
      // Fails the sudo shell that runs the install.
      t.runner->failWith("sudo sh", c.installFailure);
    }
    // Plays a successful install by making mount.cifs appear, unless the case says the tools stay
    // missing.
    t.runner->onRun = [&](const std::vector<std::string>&) {
      if (c.installAppears) {
        t.programs.insert("mount.cifs");
      }
    };
    auto done = ensureCIFSUtilsInstalled(t.app);
    EXPECT_EQ(t.runner->lines, c.lines);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error().message();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), c.error);
    }
    // The explanation is the same whether the answer is yes or no, or the install fails.
    EXPECT_EQ(t.output(),
              "\nThis computer does not seem to have the CIFS mount tools installed yet.\n"
              "I found apt and can try to install the CIFS client tools for you.\n"
              "This would run: sudo sh -c apt-get update && apt-get install -y cifs-utils\n");
  }
}

TEST(EnsureCIFSUtilsInstalled, NoPackageManagerExplainsAndFails) {
  // sudo alone is not a package manager.
  TestApp t("", {"sudo"});
  auto done = ensureCIFSUtilsInstalled(t.app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "cifs-utils is not installed");
  EXPECT_EQ(t.output(),
            "\nThis computer does not seem to have the CIFS mount tools installed yet.\n"
            "I couldn't find a supported package manager automatically.\n"
            "Install cifs-utils for your Linux distribution, then try again.\n");
}

// --- the mount folder ---

TEST(EnsureMountPoint, AcceptsFoldersAndLinksToFoldersRefusesFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
  writeFixture(dir / "file", "x");
  TestApp t;
  // A link to a folder is accepted as it is.
  EXPECT_TRUE(ensureMountPoint(t.app, dir / "folder"));
  EXPECT_TRUE(ensureMountPoint(t.app, dir / "link"));
  auto file = ensureMountPoint(t.app, dir / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "mount folder exists but is not a directory: " + (dir / "file"));
  // A path under a regular file fails while being checked, not while being created.
  auto under = ensureMountPoint(t.app, dir / "file/sub");
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().message(), "check mount folder " + (dir / "file/sub") + ": not a directory");
  EXPECT_EQ(t.output(), "");
}

TEST(EnsureMountPoint, MissingFolderIsCreatedOnEnterAndRequiredOnNo) {
  TempDir dir;
  const std::string path = dir / "a/b/share";
  {
    // Declining leaves nothing created.
    TestApp t("n");
    auto declined = ensureMountPoint(t.app, path);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().message(), "a mount folder is needed before continuing");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  TestApp t("\r");
  // Enter accepts, and every missing parent is created too.
  ASSERT_TRUE(ensureMountPoint(t.app, path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(t.output(), "\nThe local mount folder " + path + " does not exist yet.\nI can create it now.\n");
}

// --- mount and reload ---

TEST(MountCIFS, FailureNamesTheCommandOnceAndCancelInTheSudoQuestionStaysReachable) {
  {
    // The direct mount fails and n declines the sudo retry, so the error comes from the first
    // attempt.
    TestApp t("n");
    t.runner->failWith("mount", Error::exited(32));
    auto mounted = mountCIFS(t.app, "/mnt/media");
    ASSERT_FALSE(mounted);
    EXPECT_EQ(mounted.error().message(), "mount /mnt/media: exit status 32");
    EXPECT_TRUE(contains(t.output(), "Mounting the network share needs administrator permission."));
  }
  {
    // Ctrl-C at the sudo question still gives an error that names the mount.
    TestApp t("\x03");
    t.runner->failWith("mount", Error::exited(32));
    auto mounted = mountCIFS(t.app, "/mnt/media");
    ASSERT_FALSE(mounted);
    EXPECT_TRUE(is(mounted.error(), kCancelled));
    EXPECT_TRUE(mounted.error().message().starts_with("mount /mnt/media: "));
  }
  TestApp t("y");
  // Failing only the direct line lets the sudo retry succeed, and both lines are recorded.
  t.runner->failWith("mount /mnt/media", Error::exited(32));
  ASSERT_TRUE(mountCIFS(t.app, "/mnt/media"));
  EXPECT_EQ(t.runner->lines, (std::vector<std::string>{"mount /mnt/media", "sudo mount /mnt/media"}));
}

// mount's exit status says little; what it wrote to its standard error says
// why, once, as one line that cannot reach the terminal as escapes.
TEST(MountCIFS, AFailurePassesOnWhatMountSaid) {
  struct Case {
    std::string said;
    std::string message;
  };
  // 400 characters, more than the 300 kept, to show truncation.
  const std::string longReason(400, 'x');
  for (const Case& c : std::vector<Case>{
           {"mount error(13): Permission denied\nRefer to the mount.cifs(8) manual page (e.g. man "
            "mount.cifs)\n",
            "mount /mnt/media: mount error(13): Permission denied"},
           {"\n  mount: /mnt/media: can't find in /etc/fstab.\n",
            "mount /mnt/media: can't find in /etc/fstab."},
           {"mount error: \x1b[2Jbad\r\n", "mount /mnt/media: mount error: \u241b[2Jbad"},
           {longReason, "mount /mnt/media: " + longReason.substr(0, 300) + "\u2026"},
           {"", "mount /mnt/media: exit status 32"},
       }) {
    // Root with sudo installed: no question is asked, and the keys are empty.
    TestApp t("", {"sudo"}, /*root=*/true);
    t.runner->errorText = c.said;
    t.runner->failWith("mount", Error::exited(32));
    auto mounted = mountCIFS(t.app, "/mnt/media");
    ASSERT_FALSE(mounted);
    EXPECT_EQ(mounted.error().message(), c.message);
    EXPECT_EQ(exitStatus(mounted.error()), 32) << "the status stays the cause";
  }
  // Through sudo, and umount too; what mount says on success stays on the screen.
  TestApp t("y");
  t.runner->errorText = "umount: /mnt/media: target is busy.\n";
  // Both the direct and the sudo umount fail, so the message comes from the sudo attempt.
  t.runner->failWith("umount", Error::exited(32)).failWith("sudo umount", Error::exited(32));
  auto unmounted = unmountCIFS(t.app, "/mnt/media");
  ASSERT_FALSE(unmounted);
  EXPECT_EQ(unmounted.error().message(), "unmount /mnt/media with sudo: target is busy.");
  // On success, mount's standard error is shown as it is.
  t.runner->errorText = "mount: (hint) your fstab has been modified\n";
  ASSERT_TRUE(mountCIFS(t.app, "/mnt/media"));
  EXPECT_TRUE(contains(t.output(), "mount: (hint) your fstab has been modified\n")) << t.output();
}

TEST(ReloadSystemdIfNeeded, RunsOnlyWithTheMarkerAndSystemctl) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string marker;
    std::set<std::string> programs;
    std::vector<std::string> lines;
  };
  // Missing marker, missing systemctl, then both present: only the last runs anything.
  for (const Case& c : std::vector<Case>{
           {"no systemd", dir / "missing", {"systemctl"}, {}},
           {"no systemctl", dir.path(), {}, {}},
           {"both", dir.path(), {"systemctl"}, {"systemctl daemon-reload"}},
       }) {
    SCOPED_TRACE(c.name);
    TestApp t("", c.programs, true);
    t.app.systemdMarker = c.marker;
    EXPECT_TRUE(reloadSystemdIfNeeded(t.app));
    EXPECT_EQ(t.runner->lines, c.lines);
    EXPECT_EQ(t.output(), "");
  }
  TestApp t("", {"systemctl"}, true);
  t.app.systemdMarker = dir.path();
  // The failure message names why the reload was run.
  t.runner->failWith("systemctl", Error::exited(1));
  auto reloaded = reloadSystemdIfNeeded(t.app);
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error().message(),
            "reload systemd after updating /etc/fstab: systemctl daemon-reload: exit status 1");
}

// --- credentials files ---

std::vector<FstabMountEntry> entriesNaming(std::initializer_list<std::string> files) {
  // The comment line shows the parser skips comments; escapeFstabValue lets paths with odd
  // characters survive parsing.
  std::string text = "# a comment\n";
  for (const std::string& file : files) {
    text += "//srv/x /mnt/x cifs credentials=" + escapeFstabValue(file) + ",rw 0 0\n";
  }
  return parseCIFSMountEntries(text);
}

TEST(CIFSCredentialsPath, NamedFromServerAndShareWithSafeCharactersOnly) {
  struct Case {
    std::string server, share;
    std::string name;
  };
  // Names are lowercased and each run of other characters becomes one hyphen. Dots survive inside
  // a name (nas.local) but not at its start. A name left empty becomes "mount". Each byte of a
  // non-ASCII character is dropped, so "ñas" loses its first letter and "ü" becomes a single
  // hyphen.
  for (const Case& c : std::vector<Case>{
           {"nas", "Media Files", "nas-media-files"},
           {"NAS.local", "share/sub", "nas.local-share-sub"},
           {"..", "../..", "mount"},
           {"", "", "mount"},
           {"srv", ".hidden;rm -rf", "srv-hidden-rm-rf"},
           {"ñas", "Müsik", "as-m-sik"},
       }) {
    CIFSMountConfig config;
    config.server = c.server;
    config.share = c.share;
    // No existing entries, so no numbered suffix is needed.
    const std::string path = cifsCredentialsPath(config, {});
    EXPECT_EQ(path, "/etc/tarnwick/credentials/" + c.name) << c.server << " " << c.share;
    EXPECT_TRUE(isOwnCIFSCredentialsFile(path));
  }
  CIFSMountConfig longName;
  longName.server = std::string(300, 'a');
  // A 300-character server name is cut to 96 characters.
  EXPECT_EQ(cifsCredentialsPath(longName, {}), "/etc/tarnwick/credentials/" + std::string(96, 'a'));
}

TEST(CIFSCredentialsPath, UniqueAgainstTheFilesOtherLinesName) {
  CIFSMountConfig config;
  config.server = "nas";
  config.share = "media";
  // Written differently but naming the same files.
  auto entries =
      entriesNaming({"/etc/tarnwick/credentials/nas-media", "/etc/tarnwick//credentials/./nas-media-2",
                     "/etc/tarnwick/credentials/nas-media-4"});
  // Suffixes start at 2; with 2 and 4 taken, 3 is the first free one.
  EXPECT_EQ(cifsCredentialsPath(config, entries), "/etc/tarnwick/credentials/nas-media-3");
}

TEST(IsOwnCIFSCredentialsFile, OnlyFilesDirectlyInTheFolder) {
  EXPECT_TRUE(isOwnCIFSCredentialsFile("/etc/tarnwick/credentials/nas"));
  EXPECT_TRUE(isOwnCIFSCredentialsFile("/etc/tarnwick//credentials/./nas"));
  // Rejects the empty path, the folder itself, other folders, subfolders, ".." escapes and
  // relative paths.
  for (const char* path : {"", "/etc/tarnwick/credentials", "/etc/tarnwick/credentials/",
                           "/root/.smbcredentials", "/etc/tarnwick/credentials/sub/nas",
                           "/etc/tarnwick/credentials/../passwd", "etc/tarnwick/credentials/nas"}) {
    EXPECT_FALSE(isOwnCIFSCredentialsFile(path)) << path;
  }
}

// A config whose default credentials file lies in the tool's own folder.
CIFSMountConfig configWithSecret(std::string file = "/etc/tarnwick/credentials/nas-media") {
  CIFSMountConfig config;
  config.server = "nas";
  config.share = "media";
  config.username = "bob";
  config.password = std::string(kPassword);
  config.domain = "HOME";
  config.credentialsFile = std::move(file);
  return config;
}

// The secret reaches root's shell through a pipe: no temporary file, nothing
// on a command line. The shell line itself is run for real on a scratch folder.
TEST(SaveCIFSCredentials, ThroughSudoTheSecretGoesThroughAPipe) {
  TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  TestApp t;
  auto saved = saveCIFSCredentials(t.app, configWithSecret());
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  ASSERT_EQ(t.runner->lines.size(), 1u);
  for (const std::string& line : t.runner->lines) {
    EXPECT_FALSE(contains(line, kPassword)) << line;
  }
  EXPECT_FALSE(contains(t.output(), kPassword));
  ASSERT_EQ(t.runner->inputs.size(), 1u);
  // The script gets "sh" as $0, then the byte count, the path and one more argument; the secret
  // travels only on standard input.
  const std::vector<std::string>& argv = t.runner->inputs[0].argv;
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(argv[0] + " " + argv[1] + " " + argv[2], "sudo sh -c");
  EXPECT_EQ(argv[6], "/etc/tarnwick/credentials/nas-media");
  const std::string text = t.runner->inputs[0].input;
  EXPECT_EQ(text, "username=bob\npassword=" + std::string(kPassword) + "\ndomain=HOME\n");
  // The byte count lets the script read exactly the secret's bytes.
  EXPECT_EQ(argv[5], std::to_string(text.size()));

  // What root's shell does with it: an older file (here readable by all) is
  // replaced whole by one of mode 0600 in a folder of root's alone, made
  // when it is not there.
  if (::geteuid() == 0) {
    OSCommandRunner real;
    TempDir dir;
    const std::string file = dir / "nas-media";
    writeFixture(file, "username=old\n", 0644);
    ASSERT_TRUE(real.runWithInput("sh", {"-c", argv[3], "sh", argv[5], file, argv[7]}, text));
    EXPECT_EQ(slurp(file), text);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(dir.path()), 0700);
    // A single entry proves that no temporary file is left behind after the replace.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    const std::string deeper = dir / "gone/nas-media";
    // A missing folder on the path is created with mode 0700.
    ASSERT_TRUE(real.runWithInput("sh", {"-c", argv[3], "sh", argv[5], deeper, argv[7]}, text));
    EXPECT_EQ(slurp(deeper), text);
    EXPECT_EQ(modeOf(dir / "gone"), 0700);
  }

  TestApp failing;
  failing.runner->failWith("sudo sh", Error::exited(1));
  saved = saveCIFSCredentials(failing.app, configWithSecret());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            "save credentials file /etc/tarnwick/credentials/nas-media: exit status 1");
}

// The foreign path is refused before anything runs.
TEST(SaveCIFSCredentials, RefusesFilesOfOthersAndNeedsSudo) {
  TestApp t;
  auto foreign = saveCIFSCredentials(t.app, configWithSecret("/root/.smbcredentials"));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(
      foreign.error().message(),
      "save credentials file /root/.smbcredentials: it is not in /etc/tarnwick/credentials, where tarnwick "
      "keeps its own credentials files");
  // Not root and no sudo: refused without running anything.
  TestApp noSudo("", {});
  auto saved = saveCIFSCredentials(noSudo.app, configWithSecret());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(
      contains(saved.error().message(), "administrator permission is needed and sudo is not available"));
  EXPECT_TRUE(t.runner->lines.empty());
  EXPECT_TRUE(noSudo.runner->lines.empty());
}

TEST(WriteRootOnlyFile, RootOwnedMode0600InAFolderClosedToOthers) {
  // Needs root, since the file must end up owned by root.
  REQUIRE_ROOT_OR_SKIP();
  TempDir dir;
  const std::string folder = dir / "tarnwick/credentials";
  const std::string path = folder + "/nas-media";
  ASSERT_TRUE(writeRootOnlyFile(path, "username=bob\npassword=old\n"));
  // An earlier file readable by others is replaced, not kept with its mode.
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(writeRootOnlyFile(path, "username=bob\npassword=new\n"));

  EXPECT_EQ(slurp(path), "username=bob\npassword=new\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(modeOf(folder), 0700u);
  // Only the last folder is closed to others; the parent it creates gets 0755.
  EXPECT_EQ(modeOf(dir / "tarnwick"), 0755u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            1);
}

TEST(LoadCIFSCredentials, ThroughSudoCapturedOrDirectlyAsRoot) {
  {
    TestApp t;
    // A CRLF line ending is tolerated, and an absent domain reads as empty.
    t.runner->outputText = "username=bob\r\npassword=" + std::string(kPassword) + "\n";
    auto creds = loadCIFSCredentials(t.app, "/etc/tarnwick/credentials/nas-media");
    ASSERT_TRUE(creds) << creds.error().message();
    EXPECT_EQ(*creds, (CIFSCredentials{"bob", std::string(kPassword), ""}));
    // The script prints the file only if it exists, so a missing file yields empty credentials
    // rather than an error.
    EXPECT_EQ(t.runner->lines,
              (std::vector<std::string>{"sudo sh -c if [ -e \"$1\" ]; then exec cat -- \"$1\"; fi sh "
                                        "/etc/tarnwick/credentials/nas-media"}));
    EXPECT_FALSE(contains(t.output(), kPassword));

    t.runner->failWith("sudo", Error::exited(1));
    auto failed = loadCIFSCredentials(t.app, "/etc/tarnwick/credentials/nas-media");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "read credentials file /etc/tarnwick/credentials/nas-media: exit status 1");
  }
  TempDir dir;
  writeFixture(dir / "creds", "username=amy\npassword=pw\ndomain=WORK\n", 0600);
  // Root reads the file directly, so nothing is run.
  TestApp root("", {}, true);
  auto creds = loadCIFSCredentials(root.app, dir / "creds");
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(*creds, (CIFSCredentials{"amy", "pw", "WORK"}));
  // A missing file gives empty credentials, as through sudo.
  auto missing = loadCIFSCredentials(root.app, dir / "missing");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, CIFSCredentials{});
  EXPECT_TRUE(root.runner->lines.empty());
}

TEST(RemoveCIFSCredentials, MissingFileCountsAsRemovedAndOnlyOwnFilesGo) {
  TestApp root("", {}, true);
  // A missing own file counts as removed.
  EXPECT_TRUE(removeCIFSCredentials(root.app, "/etc/tarnwick/credentials/never-written"));
  // A file outside the credentials folder is refused and left untouched.
  EXPECT_FALSE(removeCIFSCredentials(root.app, "/etc/passwd"));
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));

  TestApp t;
  EXPECT_TRUE(removeCIFSCredentials(t.app, "/etc/tarnwick/credentials/nas-media"));
  // Not root: removal goes through sudo rm -f, so a missing file does not fail.
  EXPECT_EQ(t.runner->lines, (std::vector<std::string>{"sudo rm -f -- /etc/tarnwick/credentials/nas-media"}));
}

}  // namespace
}  // namespace tarnwick
