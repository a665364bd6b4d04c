#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "app/app.hpp"
#include "base/file.hpp"
#include "main/entry.hpp"
#include "support/scratch.hpp"

namespace tarnwick {
namespace {

TEST(OSCommandRunner, ReportsHowTheChildEnded) {
  OSCommandRunner runner;
  EXPECT_TRUE(runner.run("true", {}));

  auto failed = runner.run("sh", {"-c", "exit 1"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "exit status 1");

  auto killed = runner.run("sh", {"-c", "kill -KILL $$"});
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().message(), "signal: killed");

  auto missing = runner.run("tarnwick-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "exec: \"tarnwick-no-such-program\": executable file not found in $PATH");
}

TEST(OSCommandRunner, ChildGetsDefaultInterruptsAndOutputCanBeCaptured) {
  OSCommandRunner runner;
  // An interrupt reaches the child even though tarnwick ignores it meanwhile.
  auto interrupted = runner.run("sh", {"-c", "kill -INT $$; sleep 5"});
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().message(), "signal: interrupt");

  auto out = runner.output("printf", {"%s\\n", "secret text"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "secret text\n");
  EXPECT_FALSE(runner.output("false", {}));

  // The parent's own dispositions come back after the run.
  struct sigaction now{};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);
}

TEST(OSCommandRunner, InputReachesTheChildThroughAPipeAndAnEarlyEndIsNoSignal) {
  OSCommandRunner runner;
  const test::TempDir dir;
  const std::string file = dir / "got";
  const std::string secret = "password=  pa ss  \n";
  ASSERT_TRUE(runner.runWithInput("sh", {"-c", "[ -p /dev/stdin ] && cat > \"$1\"", "sh", file}, secret));
  EXPECT_EQ(readFile(file).value_or(""), secret);
  EXPECT_EQ(runner.outputWithInput("cat", {}, secret).value_or(""), secret);

  // More than a pipe holds, to a child that never reads it: the child's own
  // end is what is reported, and this process is not ended by SIGPIPE.
  const std::string big(1 << 20, 'x');
  auto failed = runner.runWithInput("sh", {"-c", "exit 3"}, big);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "exit status 3");
  auto unread = runner.runWithInput("true", {}, big);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(), "write to true: broken pipe");
}

TEST(ExecLookPath, SearchesPathAndChecksSlashNames) {
  auto sh = execLookPath("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->back(), 'h');
  EXPECT_TRUE(execLookPath("/bin/sh"));
  EXPECT_FALSE(execLookPath("/etc/passwd"));  // not executable
  EXPECT_FALSE(execLookPath("tarnwick-no-such-program"));
}

TEST(RealUserManager, KnowsRootAndNotTheUnknown) {
  RealUserManager users;
  EXPECT_TRUE(users.userExists("root"));
  EXPECT_FALSE(users.userExists(""));
  EXPECT_FALSE(users.userExists("tarnwick-no-such-user"));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST(ErrorLine, ShowsControlCharactersAsPlaceholders) {
  // A share path holding an OSC sequence would retitle the terminal.
  Error err = Error::wrap("check share \"x\" path /srv/\x1b]0;owned\x07", Error("not a directory"));
  EXPECT_EQ(errorLine(err), "error: check share \"x\" path /srv/␛]0;owned␇: not a directory\n");
}

}  // namespace
}  // namespace tarnwick
