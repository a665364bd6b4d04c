// Both doors, one core: the same edit made through the dialogues and through
// the shares commands gives the same document; the commands change only the
// lines they must, and a second run changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/file.hpp"
#include "base/text.hpp"
#include "commands/command_line.hpp"
#include "formats/unified_diff.hpp"
#include "support/fakes.hpp"
#include "workflows/share_settings.hpp"
#include "workflows/shares.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The result is the stream's state after the write, so a failed open or write gives false.
bool writeText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Each answer is followed by '\r', so an empty field sends '\r' alone.
std::string answers(std::initializer_list<std::string_view> fields) {
  std::string keys;
  for (auto field : fields) {
    keys += field;
    keys += '\r';
  }
  return keys;
}

// The key of a share's row in the share chooser.
std::string rowOf(const std::string& text, const std::string& share) {
  // The text is parsed again here just to read the share chooser's rows, and the result is used
  // without a check.
  auto doc = parseConfig(text);
  for (const auto& row : shareMenuOptions(*doc)) {
    if (row.value == share) {
      return row.key;
    }
  }
  // An unknown share fails the test but still returns an empty key, so the case table can be
  // built.
  ADD_FAILURE() << "no row for " << share;
  return "";
}

struct DoorCase {
  const char* what;
  std::string fixture;
  // The dialogue operation and the keys that answer it.
  std::function<Result<void>(App&, Document&)> dialogue;
  std::string keys;
  std::vector<std::string> command;  // after "shares"
  int linesRemoved;                  // lines of the file the command takes out or rewrites
};

class Doors : public ::testing::Test {
 protected:
  // mkdtemp makes a fresh directory for each test. TearDown removes it with everything the
  // commands wrote there.
  void SetUp() override {
    char tmpl[] = "/tmp/tarnwick-doors-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    config_ = dir_ + "/smb.conf";
    // No program is ever found and any run returns status 1, so the shares commands must do their
    // work without outside programs. The clock is fixed, so every run sees the same time.
    services_.lookPath = [](const std::string& name) -> Result<std::string> {
      return fail("exec: " + name + ": executable file not found in $PATH");
    };
    services_.isRoot = [] { return true; };
    services_.now = [] { return std::time_t{1741943102}; };
    services_.run = [](const std::string& program, const std::vector<std::string>&) -> Result<Captured> {
      return Captured{1, program + " is not expected"};
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  std::string config_;
  CliServices services_;
};

TEST_F(Doors, TheSamePlanGivesTheSameDocument) {
  const std::string debian = readFile(std::string(TARNWICK_TEST_DATA) + "/smb/debian-sample.conf").value();
  // The sections [docs] and [Docs] are one share under two spellings.
  const std::string twice =
      "; two sections of one share, which both doors leave alone\n"
      "[global]\n\tworkgroup = HOME\n\n[docs]\n  path = /tmp\n[Docs]\n  comment = second\n\n"
      "[music]\n\tpath = /tmp\n\tcomment = songs\n";
  const auto add = [](App& app, Document& doc) { return addShare(app, doc); };
  const auto edit = [](App& app, Document& doc) { return editShare(app, doc); };
  const auto remove = [](App& app, Document& doc) { return deleteShare(app, doc); };
  // Builds a dialogue that changes one key of one share, using an empty parameter table.
  const auto setting = [](std::string share, std::string key) {
    return [share, key](App& app, Document& doc) {
      return changeSetting(app, doc, share, ParameterTable(), ParameterScope::Share, key);
    };
  };
  // Each case pairs a dialogue with the command that should make the same edit. Adding a share
  // rewrites no existing line, so the count is 0. The inverse synonym writeable must land on the
  // read only line, as the last test of this file also shows.
  const std::vector<DoorCase> cases = {
      {"add a share to Debian's file",
       debian,
       add,
       answers({"docs", dir_, "Team docs", "", "", "", "root"}),
       {"set", "docs", "--path", dir_, "--comment", "Team docs", "--valid-users", "root"},
       0},
      {"one setting of a share with a three-space indent",
       debian,
       setting("printers", "comment"),
       answers({"Printers here"}),
       {"set", "printers", "--comment", "Printers here"},
       1},
      {"an inverse synonym",
       debian,
       setting("print$", "writeable"),
       answers({"yes"}),
       {"set", "print$", "--set", "writeable=yes"},
       1},
      {"remove a share", debian, remove, rowOf(debian, "homes") + "y", {"remove", "homes"}, 44},
      // The two comment lines above [print$] are that share's: they stay.
      {"remove the share above a comment",
       debian,
       remove,
       rowOf(debian, "printers") + "y",
       {"remove", "printers"},
       9},
      {"edit every field of a share",
       twice,
       edit,
       rowOf(twice, "music") + answers({"", dir_, "tunes", "no", "yes", "", ""}),
       {"set", "music", "--path", dir_, "--comment", "tunes", "--browseable", "no", "--read-only", "yes",
        "--guest-ok", "no"},
       2},
      {"add next to a share named twice",
       twice,
       add,
       answers({"new", dir_, "", "", "", "", ""}),
       {"set", "new", "--path", dir_},
       0},
  };
  for (const DoorCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestApp t(c.keys, {});
    // root must exist as an account, since the cases name it in valid users.
    t.users->accounts = {"root"};
    auto doc = parseConfig(c.fixture);
    ASSERT_TRUE(doc);
    // The dialogue edits the parsed document in memory only. The command below edits the same
    // fixture on disk.
    auto done = c.dialogue(t.app, *doc);
    ASSERT_TRUE(done) << done.error().message();

    ASSERT_TRUE(writeText(config_, c.fixture));
    std::vector<std::string> args{"shares"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    CliResult first = runCommandLine("tarnwick", config_, args, services_);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string written = slurp(config_);
    auto read = parseConfig(written);
    ASSERT_TRUE(read);
    // Both doors must give the same document, compared through the serialized text.
    EXPECT_EQ(read->serialize(), doc->serialize());

    int removed = 0;
    const std::string diff = unifiedDiff(c.fixture, written, "a", "b");
    // Counts the diff's removed lines, leaving out the "---" header. Since a rewritten line shows
    // as one removal and one addition, this is how many lines the command took out or rewrote;
    // every other line must be left byte for byte.
    for (std::string_view line : splitLines(diff)) {
      removed += line.starts_with("-") && !line.starts_with("---") ? 1 : 0;
    }
    EXPECT_EQ(removed, c.linesRemoved) << diff;

    // The same command run again must report no change in JSON and leave the file byte for byte as
    // the first run wrote it.
    args.push_back("--json");
    CliResult second = runCommandLine("tarnwick", config_, args, services_);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(second.out.starts_with("{\"changed\": false")) << second.out;
    EXPECT_EQ(slurp(config_), written);
    std::size_t backups = 0;
    // Only the first run saved, so exactly one backup must exist. Every file is deleted here so
    // the next case starts with an empty directory.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      backups += entry.path().filename().string().starts_with("smb.conf.bak.") ? 1 : 0;
      fs::remove(entry.path());
    }
    EXPECT_EQ(backups, 1U) << "one save, one backup";
  }
}

// Flags that name one setting twice are one edit when they agree and a usage
// error when they do not; either way a second run is no change.
TEST_F(Doors, FlagsNamingOneSettingAgreeOrAreRefused) {
  ASSERT_TRUE(writeText(config_, "[data]\n\tpath = /tmp\n\tread only = yes\n"));
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "shares");
    return runCommandLine("tarnwick", config_, args, services_);
  };
  // read only and writeable name one setting as inverses, so these two flags disagree. The run
  // ends with status 2 and leaves the file untouched.
  CliResult both = run({"set", "data", "--set", "read only=no", "--set", "writeable=no"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("read only = no and writeable = no"), std::string::npos) << both.err;
  EXPECT_EQ(slurp(config_), "[data]\n\tpath = /tmp\n\tread only = yes\n");

  // All three flags mean read only = no, so they make one edit. It is written under the name read
  // only and keeps the line's tab indent.
  CliResult agree =
      run({"set", "data", "--read-only", "no", "--set", "writeable=yes", "--set", "writable=true"});
  ASSERT_EQ(agree.status, 0) << agree.err;
  EXPECT_EQ(slurp(config_), "[data]\n\tpath = /tmp\n\tread only = no\n");
  EXPECT_EQ(run({"set", "data", "--read-only", "no", "--set", "writeable=yes"}).out,
            "Share \"data\" is already as asked; nothing changed.\n");
}

}  // namespace
}  // namespace tarnwick::test
