// The harness itself, driven by small shell programs whose behaviour is known.
#include "harness.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "loopback_port.hpp"

namespace tarnwick::e2e {
namespace {

Options shell(std::string script, int rows = 10, int cols = 40) {
  Options options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  options.rows = rows;
  options.cols = cols;
  return options;
}

TEST(Harness, SeparatesStandardErrorAndReportsExitStatusAndModes) {
  Terminal term(shell("echo to-screen; echo to-stderr >&2; exit 3"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_TRUE(status->exited());
  EXPECT_EQ(status->code(), 3);
  EXPECT_GT(status->maxRssKb, 0);
  EXPECT_EQ(term.row(0), "to-screen");
  EXPECT_EQ(term.screenText().find("to-stderr"), std::string::npos);
  EXPECT_EQ(term.stderrText(), "to-stderr\n");
  EXPECT_FALSE(term.modesBefore().empty());
  EXPECT_NE(term.modesBefore(), "?");
  EXPECT_EQ(term.modesBefore(), term.modesAfter());
}

TEST(Harness, ReadsTheLiveModesInTheFormOfStty) {
  Terminal term(shell("echo started; read a; stty -echo; echo changed; read b"));
  ASSERT_TRUE(term.waitForText("started"));
  EXPECT_EQ(term.modesNow(), term.modesBefore());
  term.sendKey("enter");
  ASSERT_TRUE(term.waitForText("changed"));
  EXPECT_NE(term.modesNow(), term.modesBefore());
  EXPECT_EQ(term.modes().c_lflag & ECHO, 0u);
  term.sendKey("enter");
  ASSERT_TRUE(term.waitExit());
}

TEST(Harness, SeesModesLeftBroken) {
  Terminal term(shell("stty raw -echo"));
  ASSERT_TRUE(term.waitExit()) << term.dump();
  EXPECT_NE(term.modesBefore(), term.modesAfter());
}

TEST(Harness, ReadsColoursAndBold) {
  // 24-bit #ECE4D8 bold, then the 256-colour palette's grey 240, then plain.
  Terminal term(shell(R"(printf '\033[1;38;2;236;228;216mTitle\033[0m \033[38;5;240mgrey\033[0m plain\n')"));
  ASSERT_TRUE(term.waitForText("plain"));
  Cell title = term.cell(0, 0);
  EXPECT_EQ(title.text, "T");
  EXPECT_EQ(title.fg, hex("#ECE4D8"));
  EXPECT_TRUE(title.bold);
  EXPECT_EQ(title.bg, std::nullopt);
  EXPECT_EQ(term.cell(0, 6).fg, hex("#585858"));
  EXPECT_FALSE(term.cell(0, 6).bold);
  Cell plain = term.cell(0, 11);
  EXPECT_EQ(plain.text, "p");
  EXPECT_EQ(plain.fg, std::nullopt);
  EXPECT_FALSE(plain.bold);
}

TEST(Harness, FindsTextByCellColumnAcrossWideAndBoxCharacters) {
  Terminal term(shell("printf '╭──╮ 表x target\\n'"));
  ASSERT_TRUE(term.waitForText("target"));
  EXPECT_EQ(term.find("target"), (std::pair{0, 9}));
  EXPECT_EQ(term.find("x"), (std::pair{0, 7}));
  EXPECT_EQ(term.rowCells(0)[6], "");  // right half of the wide character
}

TEST(Harness, FollowsAlternateScreenAndCursorVisibility) {
  Terminal term(shell(
      R"(echo normal-text; printf '\033[?1049h\033[?25lALT'; read line; printf '\033[?25h\033[?1049l')"));
  ASSERT_TRUE(term.waitForText("ALT"));
  EXPECT_TRUE(term.altScreen());
  EXPECT_FALSE(term.cursorVisible());
  EXPECT_EQ(term.screenText().find("normal-text"), std::string::npos);
  term.sendKey("enter");
  ASSERT_TRUE(term.waitExit());
  EXPECT_FALSE(term.altScreen());
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.row(0), "normal-text");
  EXPECT_EQ(term.screenText().find("ALT"), std::string::npos);
}

TEST(Harness, ResizeReachesTheProgram) {
  // The shell is blocked in read when the resize comes: stty size must see the kernel's new size.
  Terminal term(shell("stty size; read line; stty size"));
  ASSERT_TRUE(term.waitForText("10 40"));
  term.resize(24, 60);
  EXPECT_EQ(term.rows(), 24);
  EXPECT_EQ(term.cols(), 60);
  term.sendKey("enter");
  EXPECT_TRUE(term.waitForText("24 60"));
}

TEST(Harness, SendsKeysAsATerminalDoes) {
  const int count = 12;
  Terminal term(shell("stty raw -echo; printf 'ready\\r\\n'; head -c " + std::to_string(count) +
                          " | od -An -tx1 | tr -s ' \\n' ' '; stty sane",
                      10, 80));
  ASSERT_TRUE(term.waitForText("ready"));  // keys sent before raw mode would be signals
  for (const char* key : {"up", "enter", "esc", "ctrl+c", "ctrl+j", "alt+x", "backspace", "tab", "q"}) {
    term.sendKey(key);
  }
  ASSERT_TRUE(term.waitExit()) << term.dump();
  EXPECT_EQ(term.row(1), " 1b 5b 41 0d 1b 03 0a 1b 78 7f 09 71");
}

TEST(Harness, KillsAndStopsTheProgramForReal) {
  Terminal term(shell("exec sleep 30"));
  // SIGTSTP with its default action stops only a process group that is not
  // orphaned: the harness starts the program as a shell's foreground job.
  term.kill(SIGTSTP);
  ASSERT_TRUE(term.waitStopped());
  term.kill(SIGCONT);
  term.kill(SIGTERM);
  auto status = term.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signaled());
  EXPECT_EQ(status->signal(), SIGTERM);
}

TEST(Harness, LeavesNoProcessBehind) {
  pid_t pid = -1;
  {
    Terminal term(shell("exec sleep 300"));
    pid = term.pid();
    ASSERT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(Harness, StartsFromACleanEnvironment) {
  Options options = shell("env | sort | tr '\\n' ' '", 10, 200);
  options.env["NO_COLOR"] = "1";
  Terminal term(options);
  ASSERT_TRUE(term.waitExit());
  std::string env = term.screenText();
  EXPECT_NE(env.find("NO_COLOR=1 "), std::string::npos) << env;
  EXPECT_NE(env.find("TERM=xterm-256color"), std::string::npos) << env;
  EXPECT_EQ(env.find("GTEST"), std::string::npos) << env;
  EXPECT_EQ(env.find("COLORTERM"), std::string::npos) << env;
}

TEST(Harness, RunsAsAnotherAccountWithItsOwnTerminal) {
  E2E_REQUIRE(geteuid() == 0, "running as another account needs root");
  Options options =
      shell("id -un; echo \"$HOME $USER\"; stty -g </dev/tty >/dev/null && echo tty-ok", 10, 60);
  options.user = "nobody";
  Terminal term(options);
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.dump();
  EXPECT_EQ(term.row(0), "nobody");
  EXPECT_EQ(term.row(1), "/nonexistent nobody");
  EXPECT_EQ(term.row(2), "tty-ok");
}

TEST(Harness, LetsSudoAskAnotherAccountForItsPasswordOnTheTerminal) {
  E2E_REQUIRE(geteuid() == 0, "running as another account needs root");
  E2E_REQUIRE(std::filesystem::exists("/usr/bin/sudo"), "sudo is not installed");
  Options options;
  options.program = "/usr/bin/sudo";
  options.args = {"-k", "true"};
  options.user = "nobody";
  Terminal term(options);
  ASSERT_TRUE(term.waitForText("[sudo] password for nobody"));
  term.sendKeys("not-the-password\n");
  ASSERT_TRUE(term.waitForText("Sorry, try again."));
  EXPECT_EQ(term.screenText().find("not-the-password"), std::string::npos) << "typed without echo";
}  // sudo is still asking: the harness ends it

// The ports for the tests' smbd: below the ephemeral range, where clients'
// ports are handed out; never one a server already has, and never one
// another test holds, though it would start from the same place.
TEST(LoopbackPortTest, GivesEachTestAFreePortBelowTheEphemeralOnes) {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  range >> low;
  // Something listens where this process would start: it is passed over.
  const int first = LoopbackPort::kFirst + static_cast<int>(::getpid() % LoopbackPort::kCount);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(first));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken =
      ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener, 1) == 0;
  std::set<int> ports;
  {
    LoopbackPort a;
    LoopbackPort b;
    LoopbackPort c;
    for (const LoopbackPort* each : {&a, &b, &c}) {
      EXPECT_GE(each->port(), LoopbackPort::kFirst);
      EXPECT_LT(each->port(), std::min(low, LoopbackPort::kFirst + LoopbackPort::kCount));
      if (taken) {
        EXPECT_NE(each->port(), first);
      }
      ports.insert(each->port());
    }
  }
  EXPECT_EQ(ports.size(), 3U) << "three claims held at once, three ports";
  ::close(listener);
  // Once the server and the claims are gone, the first place is free again.
  LoopbackPort again;
  if (taken) {
    EXPECT_EQ(again.port(), first);
  }
}

}  // namespace
}  // namespace tarnwick::e2e
