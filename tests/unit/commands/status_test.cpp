/*
 * Runs the status command through runCommandLine with every outside effect faked by lambdas in the
 * fixture, so each test sets a few fields, calls status and then reads the exit status, the output
 * and the recorded command lines. The fake run answers by matching words in the command line:
 * testparm gets the temp folder, smbcontrol gets a failing status, sudo's probe follows
 * sudoWorks_, and smbstatus gets json_ plus trailing message and status lines. smbdRuns writes or
 * removes a pid file naming this test process. The tests cover text and JSON output, an empty or
 * stopped server, the sudo route for an ordinary account, and bad input.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/file.hpp"
#include "base/text.hpp"
#include "commands/command_line.hpp"
#include "formats/json.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// `tarnwick status` with fake programs: smbstatus answers what the test sets,
// smbd's pid file names this process while smbd "runs", sudo -n works when
// the test allows it. Every command line is recorded.
class Status : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnwick-status-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place, and dir_ copies the result so the stack buffer
    // can go.
    dir_ = ::mkdtemp(tmpl);
    services_.lookPath = [this](const std::string& name) -> Result<std::string> {
      if (name == "sudo") {
        return "/usr/bin/sudo";
      }
      return fail("exec: " + name + ": executable file not found in $PATH");
    };
    services_.isRoot = [this] { return root_; };
    services_.now = [] { return std::time_t{1741943102}; };
    // Each call is recorded as one space-joined line before it is answered, so tests can compare
    // exact command lines, including the last one.
    services_.run = [this](const std::string& name,
                           const std::vector<std::string>& args) -> Result<Captured> {
      std::vector<std::string> argv{name};
      argv.insert(argv.end(), args.begin(), args.end());
      calls_.push_back(join(argv, " "));
      const auto has = [&](const std::string& word) {
        return std::find(argv.begin(), argv.end(), word) != argv.end();
      };
      if (has("testparm")) {
        return Captured{0, dir_ + "\n"};
      }
      if (has("smbcontrol")) {
        return Captured{0, "\ntarnwick-status:1\n"};  // no smbd answers a ping
      }
      // Order matters: the sudo checks come before the plain smbstatus check, so smbstatus run
      // through sudo gets json_ bare, with no messages or status lines.
      if (name == "sudo" && has("true")) {
        return Captured{sudoWorks_ ? 0 : 1, ""};
      }
      if (name == "sudo" && has("smbstatus")) {
        return Captured{0, json_};
      }
      if (has("smbstatus")) {
        // With root_ false and needsRoot_ true the answer is a bare version object, the refusal
        // text and status 1; a nonzero smbstatusStatus_ overrides that status, for example 127.
        const bool refused = !root_ && needsRoot_;
        return Captured{0, (refused ? std::string("{\"version\": \"4.17\"}") : json_) +
                               "\ntarnwick-messages:" + (refused ? "smbstatus only works as root!" : "") +
                               "\ntarnwick-status:" +
                               std::to_string(smbstatusStatus_ ? smbstatusStatus_
                                              : refused        ? 1
                                                               : 0) +
                               "\n"};
      }
      return Captured{0, ""};
    };
    // Every test starts with smbd running.
    smbdRuns(true);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void smbdRuns(bool runs) {
    if (runs) {
      // The pid file names this process, which is alive for as long as the test runs.
      std::ofstream(dir_ + "/smbd.pid") << ::getpid() << "\n";
    } else {
      fs::remove(dir_ + "/smbd.pid");
    }
  }
  CliResult status(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "status");
    // The config path points into dir_, where no smb.conf is ever written.
    return runCommandLine("tarnwick", dir_ + "/smb.conf", args, services_);
  }
  static std::string fixture() {
    return *readFile(std::string(TARNWICK_TEST_DATA) + "/smbstatus/one_session_4.17.json");
  }

  std::string dir_;
  CliServices services_;
  std::vector<std::string> calls_;
  // The default answer has no sessions, share connections or open files.
  std::string json_ = R"({"version": "4.17.12", "sessions": {}, "tcons": {}, "open_files": {}})";
  bool root_ = true;
  bool needsRoot_ = true;
  bool sudoWorks_ = false;
  int smbstatusStatus_ = 0;
};

TEST_F(Status, ListsTheSessionItsShareAndOpenFileAsTextAndJson) {
  json_ = fixture();
  CliResult text = status();
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "tester (tester) from 127.0.0.1  SMB3_11  encryption -  signing partial(AES-128-GMAC)\n"
            "  share docs  since 2026-12-17T13:53:28.566318+00:00\n"
            "  open hello.txt  in docs  access R  no oplock\n");
  // The JSON output is parsed back rather than compared as text, and its shares list is read from
  // the same session fixture.
  CliResult json = status({"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  Result<JsonValue> value = parseJson(json.out);
  ASSERT_TRUE(value) << json.out;
  const JsonValue& session = value->find("sessions")->items.at(0);
  EXPECT_EQ(session.find("user")->text, "tester");
  EXPECT_EQ(session.find("address")->text, "127.0.0.1");
  EXPECT_EQ(value->find("open_files")->items.at(0).find("path")->text, "hello.txt");
  EXPECT_EQ(value->find("shares")->items.at(0).find("share")->text, "docs");
}

TEST_F(Status, NobodyConnectedIsSuccessAndNoSmbdIsAnError) {
  CliResult nobody = status();
  EXPECT_EQ(nobody.status, 0);
  EXPECT_EQ(nobody.out, "Nobody is connected.\n");
  EXPECT_EQ(
      status({"--json"}).out,
      "{\"version\": \"4.17.12\", \"sessions\": [], \"shares\": [], \"open_files\": [], \"locks\": []}\n");

  // With no pid file the command fails before smbstatus; under --json the error goes to standard
  // output as a JSON object.
  smbdRuns(false);
  CliResult down = status();
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.out, "");
  EXPECT_EQ(down.err, "error: smbd is not running\n");
  CliResult downJson = status({"--json"});
  EXPECT_EQ(downJson.status, 1);
  EXPECT_EQ(downJson.out, "{\"error\": \"smbd is not running\"}\n");
}

TEST_F(Status, AnOrdinaryAccountReadsThroughPasswordlessSudoOnly) {
  root_ = false;
  json_ = fixture();
  CliResult refused = status();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(
      refused.err,
      "error: administrator permission is needed and sudo asks for a password; run me as root, or allow "
      "this account passwordless sudo (sudo -n)\n");

  // With passwordless sudo the same fixture is read through sudo -n, wrapped in sh -c so that
  // smbstatus's standard error is thrown away.
  sudoWorks_ = true;
  CliResult through = status();
  EXPECT_EQ(through.status, 0) << through.err;
  EXPECT_TRUE(through.out.starts_with("tester (tester) from 127.0.0.1")) << through.out;
  EXPECT_EQ(calls_.back(),
            "sudo -n sh -c exec \"$@\" 2>/dev/null sh smbstatus -s " + dir_ + "/smb.conf --json");

  // smbd down: no password is asked for a list that must be empty.
  calls_.clear();
  smbdRuns(false);
  EXPECT_EQ(status().err, "error: smbd is not running\n");
  // No call may go through sudo once smbd is down.
  for (const std::string& call : calls_) {
    EXPECT_FALSE(call.starts_with("sudo")) << call;
  }
}

TEST_F(Status, MissingOrOldSmbstatusAndBadArguments) {
  // Exit status 127 from smbstatus is reported as the package not being installed.
  smbstatusStatus_ = 127;
  EXPECT_EQ(status().err,
            "error: smbstatus is not installed (it comes with Samba's server package, samba)\n");
  smbstatusStatus_ = 0;
  // An answer that is not JSON fails at its first byte.
  json_ = "smbstatus only works as root!";
  CliResult garbled = status();
  EXPECT_EQ(garbled.status, 1);
  EXPECT_TRUE(garbled.err.starts_with("error: read smbstatus --json: malformed JSON at byte 0"))
      << garbled.err;

  CliResult bad = status({"--all"});
  // An unknown argument exits with 2 rather than 1, and the message points to --help.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "error: status takes no argument \"--all\"\nRun tarnwick status --help for the usage.\n");
  EXPECT_EQ(status({"--help"}).status, 0);
}

}  // namespace
}  // namespace tarnwick::test
