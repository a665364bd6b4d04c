// A terminating signal while testparm checks a save: the program ends by the
// signal, and leaves neither testparm running nor the copy it was checking.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {
namespace {

// Stands in for testparm on PATH: the check of a save writes its pid and
// sleeps (as one process, so the pid is the one to look for); everything
// else is the real testparm.
constexpr std::string_view kSlowTestparm =
    "#!/bin/sh\n"
    "case \" $* \" in\n"
    "  *' --suppress-prompt '*) echo $$ > \"$TW_TESTPARM_PID\"; exec sleep 120 ;;\n"
    "esac\n"
    "exec /usr/bin/testparm \"$@\"\n";

bool running(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(Signals, SigtermWhileTestparmChecksASaveEndsItAndRemovesTheCopy) {
  E2E_REQUIRE(havePrograms({"testparm"}), "needs testparm (package samba-common-bin)");
  ScratchDir root("tarnwick-signals-e2e");
  const auto bin = root.path() / "bin";
  const auto tmp = root.path() / "tmp";
  std::filesystem::create_directory(bin);
  std::filesystem::create_directory(tmp);
  writeText(bin / "testparm", kSlowTestparm);
  std::filesystem::permissions(bin / "testparm", std::filesystem::perms(0755));
  const auto config = root.path() / "smb.conf";
  const std::string before = "[global]\n   workgroup = TARNWICK\n";
  writeText(config, before);
  const auto pidFile = root.path() / "testparm.pid";

  // Both doors: the command and the full-screen dialogue.
  struct Door {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Terminal&)> keys;  // up to the save
  };
  const std::vector<Door> doors{
      {"command", {"-config", config.string(), "shares", "set", "docs", "--path", root.path().string()}, {}},
      {"dialogue",
       {"-config", config.string()},
       [&](Terminal& term) {
         ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
         ASSERT_TRUE(press(term, "Server Share Editor", "a"));
         ASSERT_TRUE(answer(term, "Share name", "Data"));
         ASSERT_TRUE(answer(term, "Path", root.path().string()));
         for (const char* kept : {"Comment", "Browseable", "Read only", "Guest ok", "Valid users"}) {
           ASSERT_TRUE(press(term, kept, "\r"));
         }
         ASSERT_TRUE(press(term, "Data -> " + root.path().string(), "w"));
       }},
  };
  for (const Door& door : doors) {
    SCOPED_TRACE(door.name);
    std::filesystem::remove(pidFile);
    Options options;
    options.args = door.args;
    options.env["PATH"] = bin.string() + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    options.env["TMPDIR"] = tmp.string();
    options.env["TW_TESTPARM_PID"] = pidFile.string();
    Terminal term(options);
    if (door.keys) {
      ASSERT_NO_FATAL_FAILURE(door.keys(term));
    }
    ASSERT_TRUE(term.waitUntil([&] { return !readText(pidFile).empty(); }, "testparm to start"))
        << term.dump();
    const pid_t testparm = std::stoi(readText(pidFile));
    ASSERT_TRUE(running(testparm));
    ASSERT_FALSE(std::filesystem::is_empty(tmp)) << "the copy is there while testparm runs";

    ASSERT_EQ(::kill(term.pid(), SIGTERM), 0);
    auto exit = term.waitExit();
    ASSERT_TRUE(exit) << term.dump();
    EXPECT_EQ(exit->signal(), SIGTERM) << exit->describe();
    EXPECT_FALSE(running(testparm)) << "testparm " << testparm << " still runs";
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the copy is left in " << tmp;
    EXPECT_EQ(readText(config), before);
  }
}

}  // namespace
}  // namespace tarnwick::e2e
