// The `tarnwick mounts` commands of the real binary in a private mount
// namespace whose /etc is a copy (so /etc/fstab and /etc/tarnwick are the
// copy's), checked with systemd's own fstab generator. This machine's kernel
// has no CIFS, so nothing is mounted for real.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {
namespace {

constexpr std::string_view kPassword = "Mnt-e2e-s3cret";
constexpr std::string_view kOtherLines =
    "# /etc/fstab: static file system information.\n"
    "proc /proc proc defaults 0 0\n";
constexpr const char* kGenerator = "/lib/systemd/system-generators/systemd-fstab-generator";

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

class MountsBox : public Sandbox {
 public:
  explicit MountsBox(std::string_view fstab) : Sandbox("tarnwick-mounts-e2e"), copied_(bindEtcCopy()) {
    writeText(etc() / "fstab", fstab);
  }
  [[nodiscard]] bool ready() const { return copied_; }
  [[nodiscard]] std::filesystem::path fstab() const { return etc() / "fstab"; }
  [[nodiscard]] std::filesystem::path credentials(std::string_view name) const {
    return etc() / "tarnwick/credentials" / name;
  }

  // `tarnwick mounts ARGS...` in the namespace, with input on its standard
  // input; with readOnlyFstab, /etc/fstab alone is a read-only mount there, so
  // that saving it fails while the credentials folder stays writable.
  [[nodiscard]] CommandResult mounts(const std::vector<std::string>& args, const std::string& input = "",
                                     bool readOnlyFstab = false) const {
    const std::string script = "mount --bind \"$1\" /etc && " + etcBound() +
                               (readOnlyFstab ? "mount --bind /etc/fstab /etc/fstab && "
                                                "mount -o remount,ro,bind /etc/fstab && shift && exec \"$@\""
                                              : "shift && exec \"$@\"");
    std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private",       "/bin/sh", "-c",
                                  script,    "sh",      etc().string(),  TARNWICK_BINARY, "mounts"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, input);
  }

 private:
  bool copied_;
};

#define REQUIRE_BOX(box)                                                                     \
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount for a private /etc"); \
  ASSERT_TRUE((box).ready())

TEST(MountsCommands, SetWritesTheLineThenARootOnlyFileAndASecondSetChangesNothing) {
  MountsBox box(kOtherLines);
  REQUIRE_BOX(box);
  E2E_REQUIRE(::access(kGenerator, X_OK) == 0, "needs systemd-fstab-generator (package systemd)");
  const std::vector<std::string> args{
      "set",         "//127.0.0.1/media", "/mnt/tw-media", "--username", "alice", "--password-stdin",
      "--automount", "--nofail",          "--seal",        "--uid",      "0",     "--json"};
  auto first = box.mounts(args, std::string(kPassword) + "\n");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(contains(first.output, "{\"changed\": true")) << first.output;

  const std::string line =
      "//127.0.0.1/media /mnt/tw-media cifs credentials=/etc/tarnwick/credentials/127.0.0.1-media,"
      "iocharset=utf8,uid=0,vers=3.1.1,seal,rw,nofail,_netdev,x-systemd.automount,x-systemd.idle-timeout=60,"
      "x-systemd.mount-timeout=30 0 0";
  EXPECT_EQ(readText(box.fstab()), std::string(kOtherLines) + line + "\n");
  const std::string credentials = box.credentials("127.0.0.1-media");
  EXPECT_EQ(readText(credentials), "username=alice\npassword=" + std::string(kPassword) + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(credentials.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat(box.credentials("").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The same request again: neither the line nor the file changes, and no backup is made.
  const std::size_t backups = backupsOf(box.fstab()).size();
  auto second = box.mounts(args, std::string(kPassword) + "\n");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output, "{\"changed\": false, \"diff\": \"\", \"messages\": []}\n");
  EXPECT_EQ(backupsOf(box.fstab()).size(), backups);
  // A new password alone rewrites only the credentials file.
  auto newPassword = box.mounts(args, "other-pw\n");
  ASSERT_EQ(newPassword.status, 0) << newPassword.output;
  EXPECT_EQ(readText(box.fstab()), std::string(kOtherLines) + line + "\n");
  EXPECT_EQ(readText(credentials), "username=alice\npassword=other-pw\n");

  // systemd reads the line as meant: an automount unit with the idle timeout,
  // wanted (not required) by remote-fs.target, and a mount unit with the
  // mount timeout, nofail and _netdev.
  const std::filesystem::path units = box.path("units");
  std::filesystem::create_directory(units);
  auto generated = runCommand({"env", "SYSTEMD_FSTAB=" + box.fstab().string(), kGenerator, units.string(),
                               units.string(), units.string()});
  ASSERT_EQ(generated.status, 0) << generated.output;
  const std::string automount = readText(units / "mnt-tw\\x2dmedia.automount");
  EXPECT_TRUE(contains(automount, "Where=/mnt/tw-media")) << automount;
  EXPECT_TRUE(contains(automount, "TimeoutIdleSec=1min")) << automount;
  EXPECT_TRUE(std::filesystem::exists(units / "remote-fs.target.wants" / "mnt-tw\\x2dmedia.automount"));
  const std::string mount = readText(units / "mnt-tw\\x2dmedia.mount");
  EXPECT_TRUE(contains(mount, "What=//127.0.0.1/media")) << mount;
  EXPECT_TRUE(contains(mount, "TimeoutSec=30s")) << mount;
  EXPECT_TRUE(contains(mount, ",nofail,_netdev,")) << mount;
  EXPECT_FALSE(contains(mount, kPassword));

  // The password is in the credentials file and nowhere else the program wrote.
  for (auto it = std::filesystem::recursive_directory_iterator(box.root());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path() == box.etc()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      EXPECT_FALSE(contains(readText(it->path()), "other-pw")) << it->path();
    }
  }
  for (const auto& backup : backupsOf(box.fstab())) {
    EXPECT_FALSE(contains(readText(backup), kPassword)) << backup;
  }
  for (const auto& said : {first.output, second.output, newPassword.output}) {
    EXPECT_FALSE(contains(said, kPassword));
  }
}

// A change whose fstab save fails keeps the credentials file that works, byte
// for byte: the new password is written only after the line is saved.
TEST(MountsCommands, AFailedFstabSaveLeavesTheOldCredentialsFile) {
  MountsBox box(kOtherLines);
  REQUIRE_BOX(box);
  const std::vector<std::string> args{"set",   "//127.0.0.1/media", "/mnt/tw-media", "--username",
                                      "alice", "--password-stdin",  "--uid",         "0"};
  auto first = box.mounts(args, std::string(kPassword) + "\n");
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string credentials = box.credentials("127.0.0.1-media");
  const std::string fstab = readText(box.fstab());
  const std::string working = readText(credentials);

  std::vector<std::string> changed = args;
  changed.emplace_back("--seal");
  auto failed = box.mounts(changed, "new-pw\n", true);
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_TRUE(contains(failed.output, "read-only file system")) << failed.output;
  EXPECT_EQ(readText(box.fstab()), fstab);
  EXPECT_EQ(readText(credentials), working);
}

TEST(MountsCommands, AHandWrittenSmb3LineIsListedAndEditedWithItsOtherOptionsKept) {
  const std::string handWritten =
      "//nas/media  /mnt/media  smb3  credentials=/root/.smb-media,cache=loose,x-gvfs-show,actimeo=30,"
      "noserverino,vers=3.0  0  0";
  MountsBox box(std::string(kOtherLines) + handWritten + "\n# the end\n");
  REQUIRE_BOX(box);
  auto listed = box.mounts({"list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_TRUE(contains(listed.output,
                       "\"type\": \"smb3\", \"options\": [\"credentials=/root/.smb-media\", \"cache=loose\", "
                       "\"x-gvfs-show\", \"actimeo=30\", \"noserverino\", \"vers=3.0\"]"))
      << listed.output;
  EXPECT_TRUE(contains(listed.output, "\"vers\": \"3.0\""));

  // Read-only, and the user's own credentials file in /root is left alone: the
  // mount gets a file of tarnwick's own with a new password.
  auto set = box.mounts(
      {"set", "//nas/media", "/mnt/media", "--read-only", "--username", "bob", "--password-stdin", "--diff"},
      "pw\n");
  ASSERT_EQ(set.status, 0) << set.output;
  const std::string edited =
      "//nas/media /mnt/media smb3 "
      "credentials=/etc/tarnwick/credentials/nas-media,iocharset=utf8,vers=3.0,ro,"
      "cache=loose,x-gvfs-show,actimeo=30,noserverino 0 0";
  EXPECT_EQ(readText(box.fstab()), std::string(kOtherLines) + edited + "\n# the end\n");
  EXPECT_TRUE(contains(set.output, "-" + handWritten)) << set.output;
  EXPECT_TRUE(contains(set.output, "+" + edited)) << set.output;

  auto removed = box.mounts({"remove", "/mnt/media/", "--json"});
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(readText(box.fstab()), std::string(kOtherLines) + "# the end\n");
  EXPECT_FALSE(std::filesystem::exists(box.credentials("nas-media")));
  auto again = box.mounts({"remove", "/mnt/media"});
  EXPECT_EQ(again.output, "There is no mount on that folder; nothing changed.\n");
}

// An ordinary account with passwordless sudo (in the copy of /etc only): the
// fstab line goes through sudo -n, the credentials file through root's shell
// reading a pipe. Every program started, traced with its arguments and
// environment, never sees the password.
TEST(MountsCommands, AnOrdinaryAccountsPasswordReachesNoArgumentAndNoEnvironment) {
  E2E_REQUIRE(havePrograms({"strace", "sudo", "setpriv", "useradd", "userdel"}),
              "needs strace, sudo and setpriv");
  ScopedAccount user(uniqueName("twcmd"));
  ASSERT_TRUE(user.createServiceAccount());
  MountsBox box(kOtherLines);  // copied after the account exists
  REQUIRE_BOX(box);
  const std::filesystem::path rule = box.etc() / "sudoers.d" / "tarnwick-mounts-e2e";
  writeText(rule, user.name() + " ALL=(ALL:ALL) NOPASSWD: ALL\n");
  std::filesystem::permissions(rule, std::filesystem::perms(0440));
  const std::string trace = box.path("trace").string();
  auto set = runCommand({"strace",
                         "-f",
                         "-qq",
                         "-v",
                         "-s",
                         "4096",
                         "-e",
                         "trace=execve",
                         "-o",
                         trace,
                         "unshare",
                         "--mount",
                         "--propagation",
                         "private",
                         "/bin/sh",
                         "-c",
                         "mount --bind \"$1\" /etc && " + box.etcBound() + "shift && exec \"$@\"",
                         "sh",
                         box.etc().string(),
                         "setpriv",
                         "--reuid=" + user.name(),
                         "--regid=" + user.name(),
                         "--init-groups",
                         TARNWICK_BINARY,
                         "mounts",
                         "set",
                         "//nas/media",
                         "/mnt/tw-media",
                         "--username",
                         "alice",
                         "--password-stdin",
                         "--no-automount"},
                        std::string(kPassword) + "\n");
  ASSERT_EQ(set.status, 0) << set.output;
  const std::string traced = readText(trace);
  EXPECT_TRUE(contains(traced, "\"sudo\", \"-n\", \"sh\", \"-c\"")) << "the root step was not traced";
  EXPECT_FALSE(contains(traced, kPassword)) << "the password reached an argument or the environment";
  EXPECT_EQ(readText(box.credentials("nas-media")),
            "username=alice\npassword=" + std::string(kPassword) + "\n");
  EXPECT_TRUE(contains(readText(box.fstab()), "//nas/media /mnt/tw-media cifs credentials="));
  EXPECT_FALSE(contains(readText(box.fstab()), kPassword));
}

TEST(MountsCommands, APasswordOnTheCommandLineIsRefusedBeforeAnythingIsRead) {
  MountsBox box(kOtherLines);
  REQUIRE_BOX(box);
  auto refused = box.mounts({"set", "//nas/x", "/mnt/x", "--username", "a", "--password", "hunter2"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(contains(refused.output, "--password-stdin")) << refused.output;
  EXPECT_EQ(readText(box.fstab()), kOtherLines);
}

}  // namespace
}  // namespace tarnwick::e2e
