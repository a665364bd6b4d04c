// Who is connected, against a real smbd on the loopback interface: a guest
// smbclient holds a file open, `status --json` lists it as smbstatus does, the
// Connections screen shows it and disconnects it, and deleting a share that a
// client has connected offers to close it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

// smbclient reading its commands from a FIFO that the test holds open, so the
// session and what it opened stay until the test says otherwise. Stopped by
// its pid.
class HeldClient {
 public:
  HeldClient(const SambaSandbox& sandbox, const std::string& share, const std::string& name)
      : fifo_(sandbox.root() / (name + ".fifo")), log_(sandbox.root() / (name + ".out")) {
    ::mkfifo(fifo_.c_str(), 0600);
    // Read and write: opening does not wait for the reader, and the FIFO
    // never reads as ended while the test holds it.
    writer_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      int in = ::open(fifo_.c_str(), O_RDONLY);
      int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      const std::string service = "//127.0.0.1/" + share;
      const std::string port = std::to_string(sandbox.port());
      ::execlp("smbclient", "smbclient", service.c_str(), "-p", port.c_str(), "-N", "-s",
               sandbox.config().c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~HeldClient() {
    close();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HeldClient(const HeldClient&) = delete;
  HeldClient& operator=(const HeldClient&) = delete;

  void send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(writer_, text.data(), text.size());
  }
  // Ends its input; true once it has exited (within ten seconds).
  bool finish() {
    close();
    for (int i = 0; i < 200 && !exited_; ++i) {
      exited_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return exited_;
  }
  [[nodiscard]] std::string said() const { return readText(log_); }

 private:
  void close() {
    if (writer_ >= 0) {
      ::close(writer_);
      writer_ = -1;
    }
  }
  std::filesystem::path fifo_;
  std::filesystem::path log_;
  int writer_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
};

std::string smbstatusJson(const SambaSandbox& sandbox) {
  return runCommand({"smbstatus", "-s", sandbox.config().string(), "--json"}, "", support::Stderr::Dropped)
      .output;
}

// Waits until smbstatus's answer holds (or no longer holds) the text.
testing::AssertionResult waitForStatus(const SambaSandbox& sandbox, const std::string& text, bool present) {
  std::string last;
  for (int i = 0; i < 100; ++i) {
    last = smbstatusJson(sandbox);
    if ((last.find(text) != std::string::npos) == present) {
      return testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return testing::AssertionFailure() << "smbstatus " << (present ? "never listed " : "still lists ") << text
                                     << ":\n"
                                     << last;
}

// A sandbox on the fixed port with two guest shares, one holding a file.
void shareFolders(SambaSandbox& sandbox) {
  for (const char* name : {"docs", "media"}) {
    const auto folder = sandbox.root() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
  }
  writeText(sandbox.root() / "docs" / "report.txt", "quarterly numbers\n");
  writeText(sandbox.config(), sandbox.globalSection() + "    map to guest = Bad User\n\n[docs]\n    path = " +
                                  (sandbox.root() / "docs").string() +
                                  "\n    guest ok = yes\n    read only = no\n\n[media]\n    path = " +
                                  (sandbox.root() / "media").string() + "\n    guest ok = yes\n");
}

bool peersPresent() {
  return havePrograms({"unshare", "smbd", "smbclient", "smbstatus", "smbcontrol", "testparm"});
}

TEST(ConnectionsE2E, StatusListsTheOpenFileAndTheScreenDisconnectsIt) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: smbd's state and a private mount namespace");
  E2E_REQUIRE(peersPresent(), "needs util-linux (unshare) and samba, smbclient");
  SambaSandbox sandbox;
  shareFolders(sandbox);
  SmbServer server(sandbox);
  ASSERT_TRUE(server.waitReady()) << readText(sandbox.root() / "smbd.out");

  HeldClient client(sandbox, "docs", "client");
  client.send("open report.txt");
  ASSERT_TRUE(waitForStatus(sandbox, "report.txt", true)) << client.said();

  // The command: the same session as smbstatus, with user, address and file.
  auto status = runCommand({TARNWICK_BINARY, "-config", sandbox.config().string(), "status", "--json"});
  ASSERT_EQ(status.status, 0) << status.output;
  const std::string raw = smbstatusJson(sandbox);
  const std::size_t idAt = raw.find("\"session_id\": \"");
  ASSERT_NE(idAt, std::string::npos) << raw;
  const std::string sessionId = raw.substr(idAt + 15, raw.find('"', idAt + 15) - idAt - 15);
  EXPECT_NE(status.output.find("\"id\": \"" + sessionId + "\""), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("\"user\": \"nobody\""), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("\"address\": \"127.0.0.1\""), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("\"path\": \"report.txt\", \"share\": \"docs\""), std::string::npos)
      << status.output;

  // The screen: the whole list in the viewer, the session, then its file,
  // then Disconnect.
  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "n"));
  ASSERT_TRUE(term.waitForText("nobody from 127.0.0.1")) << term.dump();
  ASSERT_TRUE(press(term, "Read the whole list", "l"));
  ASSERT_TRUE(term.waitForText("report.txt  in docs")) << term.dump();
  EXPECT_TRUE(term.find("1. nobody from 127.0.0.1")) << term.dump();
  ASSERT_TRUE(press(term, "q back", "q"));
  ASSERT_TRUE(term.waitForTextGone("q back")) << term.dump();
  ASSERT_TRUE(press(term, "1 session, 1 open file", "1"));
  ASSERT_TRUE(term.waitForText("report.txt  in docs")) << term.dump();
  ASSERT_TRUE(press(term, "Disconnect this client", "d"));
  ASSERT_TRUE(term.waitForText("still has 1 file open")) << term.dump();
  ASSERT_TRUE(press(term, "Disconnect this client", "y"));
  ASSERT_TRUE(term.waitForText("Nobody is connected.")) << term.dump();
  EXPECT_TRUE(waitForStatus(sandbox, sessionId, false));

  // The client meets the closed connection at its next command.
  client.send("ls");
  ASSERT_TRUE(client.finish());
  EXPECT_NE(client.said().find("NT_STATUS_CONNECTION_DISCONNECTED"), std::string::npos) << client.said();

  ASSERT_TRUE(press(term, "Nobody is connected.", "b"));
  ASSERT_TRUE(press(term, "Server Share Editor", "q"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();
}

TEST(ConnectionsE2E, DeletingAConnectedShareOffersToCloseIt) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: smbd's state and a private mount namespace");
  E2E_REQUIRE(peersPresent(), "needs util-linux (unshare) and samba, smbclient");
  SambaSandbox sandbox;
  shareFolders(sandbox);
  SmbServer server(sandbox);
  ASSERT_TRUE(server.waitReady()) << readText(sandbox.root() / "smbd.out");

  HeldClient client(sandbox, "media", "client");
  client.send("ls");
  ASSERT_TRUE(waitForStatus(sandbox, "\"service\": \"media\"", true)) << client.said();

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "d"));
  ASSERT_TRUE(press(term, "Choose A Share", "2"));
  ASSERT_TRUE(press(term, "Delete share \"media\"", "y"));
  ASSERT_TRUE(press(term, "Server Share Editor", "w"));
  ASSERT_TRUE(press(term, "Reload Samba now", "y"));
  ASSERT_TRUE(term.waitForText("nobody from 127.0.0.1")) << term.dump();
  ASSERT_TRUE(press(term, "Close this share's connections", "y"));
  ASSERT_TRUE(term.waitForText("Changes Written")) << term.dump();
  // The save's report says what became of the clients too.
  EXPECT_TRUE(term.waitForText("Closed the connections to \"media\".")) << term.dump();
  term.sendKeys("q");
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText() << term.dump();
  EXPECT_TRUE(waitForStatus(sandbox, "\"service\": \"media\"", false));
  EXPECT_EQ(readText(sandbox.config()).find("[media]"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::e2e
