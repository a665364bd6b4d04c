/*
 * Exercises the shares commands (list, set, remove, apply) through runCommandLine on a temporary
 * smb.conf, checking exact output, the saved text, the backups and which helper programs ran. The
 * Cli fixture swaps lookPath, isRoot, now and run for fakes. lookPath finds only the names in
 * programs_. run records each program in calls_, answers testparm from the candidate file's
 * contents or from a data file, and can call onTestparm_ to change the config in the middle of a
 * command. Tests reach the command only through run, which prefixes "shares", and read the results
 * back with slurp and backups. A few tests replace services_.run to reach the real net tool or a
 * scripted sharesec.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/file.hpp"
#include "commands/command_line.hpp"
#include "support/command.hpp"
#include "support/fakes.hpp"
#include "system/capture.hpp"
#include "system/process.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file byte for byte; a file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates and writes exactly the given text, in binary mode so line endings stay as written.
void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The music share's folder is made inside the test's own folder.
std::string baseConfig(const std::string& dir) {
  // The comment line at the top is what later tests look for to prove that saves keep hand-written
  // text.
  return "; hand-written notes stay\n"
         "[global]\n"
         "   workgroup = WORKGROUP\n"
         "\n"
         "[music]\n"
         "    path = " +
         dir +
         "/music\n"
         "    read only = yes\n";
}

// A temporary folder with an smb.conf, and services whose programs are fakes:
// testparm judges by a word in the file, sudo is never there.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, which is why the template is a writable array
    // and not a literal.
    char tmpl[] = "/tmp/tarnwick-cli-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    config_ = dir_ + "/smb.conf";
    // kBase keeps the exact original text, so refusal tests can check that the file is
    // byte-for-byte unchanged.
    kBase = baseConfig(dir_);
    fs::create_directory(dir_ + "/music");
    spit(config_, kBase);
    // Only names in programs_ are found; tests clear it or add to it to model tools that are
    // missing or installed.
    services_.lookPath = [this](const std::string& name) -> Result<std::string> {
      if (programs_.contains(name)) {
        return "/usr/bin/" + name;
      }
      return fail("exec: " + name + ": executable file not found in $PATH");
    };
    // Always root, so the command never needs the sudo path.
    services_.isRoot = [] { return true; };
    services_.now = [] { return std::time_t{1741943102}; };  // 2025-03-14 09:05:02 UTC
    services_.run = [this](const std::string& name,
                           const std::vector<std::string>& given) -> Result<Captured> {
      // testparm's messages come through sh, which prints its exit status last.
      const bool wrapped = name == "sh" && given.size() > 3 && given[3] == "testparm";
      const std::string program = wrapped ? "testparm" : name;
      // For a wrapped call the arguments start after the program name; for any other call they are
      // taken whole.
      const std::vector<std::string> args(wrapped ? given.begin() + 4 : given.begin(), given.end());
      calls_.push_back(program);
      // Three arguments mean a verdict on a candidate file, whose path is the third; a file
      // holding BAD anywhere is rejected.
      if (program == "testparm" && args.size() == 3) {
        // The hook runs before the candidate is read, so it can rewrite the real config between
        // the command's read and its save.
        if (onTestparm_) {
          onTestparm_();
        }
        bool bad = slurp(args[2]).find("BAD") != std::string::npos;
        std::string said = bad ? "Load smb config files from x\nvalue is not good!\nError loading services.\n"
                               : "Loaded services file OK.\n";
        // The exit status is always 0; the verdict is carried in the trailing tarnwick-status
        // line, 1 when BAD was found.
        return Captured{0, said + "\ntarnwick-status:" + (bad ? "1" : "0") + "\n"};
      }
      // Any other testparm call is the request for the parameter table, answered from the stored
      // testparm output.
      if (program == "testparm") {
        return Captured{0, slurp(std::string(TARNWICK_TEST_DATA) + "/testparm/show-all-parameters-4.17.txt")};
      }
      // Any program not handled above fails with status 1, so a stray call shows up as an error.
      return Captured{1, "unexpected program"};
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every call goes through the shares command with the fixture's config and fake services.
  CliResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "shares");
    return runCommandLine("tarnwick", config_, args, services_);
  }

  // Only names starting "smb.conf.bak." count, so a registry backup named
  // "smb.conf.registry.bak..." is never listed here.
  std::vector<std::string> backups() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with("smb.conf.bak.")) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  std::string dir_;
  std::string config_;
  std::string kBase;
  // Starts with testparm alone; with it the command checks keys against Samba's table and
  // candidates against testparm.
  std::set<std::string> programs_ = {"testparm"};
  // Holds the unwrapped program name of each fake run, in order.
  std::vector<std::string> calls_;
  // Empty by default; the concurrent-write test sets it to play another program saving the file.
  std::function<void()> onTestparm_;
  CliServices services_;
};

// The first set adds the share, writes one backup and reports both; an equal second set is a no-op
// with no new backup.
TEST_F(Cli, SetTwiceChangesOnceAndSaysSo) {
  CliResult first =
      run({"set", "docs", "--path", dir_, "--comment", "Team docs", "--valid-users", "root", "--json"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Without --diff the diff field is empty, and the backup name comes from the fixed clock in
  // services_.now.
  EXPECT_EQ(
      first.out,
      "{\"changed\": true, \"diff\": \"\", \"backup\": \"" + config_ +
          ".bak.20250314T090502Z\", \"messages\": [\"Share \\\"docs\\\" added.\", \"Config written to " +
          config_ + "\", \"Backup saved to " + config_ + ".bak.20250314T090502Z\"]}\n");
  // The backup holds the file as it was before the save.
  EXPECT_EQ(slurp(config_.substr(0) + ".bak.20250314T090502Z"), kBase);
  const std::string saved = slurp(config_);
  EXPECT_NE(saved.find("; hand-written notes stay\n"), std::string::npos);
  // A new share gets browseable yes, read only no and guest ok no written out, after the options
  // that were given.
  EXPECT_NE(saved.find("[docs]\n    path = " + dir_ +
                       "\n    comment = Team docs\n    browseable = yes\n    read only = "
                       "no\n    guest ok = no\n    valid users = root\n"),
            std::string::npos)
      << saved;
  // testparm judged the candidate.
  EXPECT_EQ(calls_, std::vector<std::string>{"testparm"});

  // A trailing slash on the path and blanks around the comment are normalized away, so this asks
  // for exactly what is already saved.
  CliResult second = run(
      {"set", "docs", "--path", dir_ + "/", "--comment", " Team docs ", "--valid-users", "root", "--json"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "{\"changed\": false, \"diff\": \"\", \"messages\": []}\n");
  EXPECT_EQ(slurp(config_), saved);
  EXPECT_EQ(backups().size(), 1U);

  // Without --json a no-op says so in one line.
  CliResult text = run({"set", "docs", "--path", dir_});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "Share \"docs\" is already as asked; nothing changed.\n");
}

// A name that holds a blank is written in quotes, which Samba reads as one name.
TEST_F(Cli, AGroupWithABlankInItsNameIsWrittenQuoted) {
  // A semicolon separates names; the name holding a blank is written back quoted, and the names
  // are joined with ", ".
  ASSERT_EQ(run({"set", "docs", "--path", dir_, "--valid-users", "root;\"@EXAMPLE\\Domain Users\""}).status,
            0);
  EXPECT_NE(slurp(config_).find("    valid users = root, \"@EXAMPLE\\Domain Users\"\n"), std::string::npos)
      << slurp(config_);
  // Blank-separated input with the same quoted name parses to the same list, so nothing changes.
  EXPECT_EQ(run({"set", "docs", "--valid-users", "root \"@EXAMPLE\\Domain Users\""}).out,
            "Share \"docs\" is already as asked; nothing changed.\n");
}

TEST_F(Cli, CheckChangesNothingAndDiffShowsTheChange) {
  // --check with --diff prints the unified diff of the planned file without touching it.
  CliResult checked = run({"set", "music", "--read-only", "no", "--check", "--diff"});
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out,
            "Something would change (check only: nothing was changed).\n"
            "Share \"music\" would be updated.\n"
            "--- " +
                config_ + "\n+++ " + config_ +
                "\n"
                "@@ -4,4 +4,4 @@\n"
                " \n"
                " [music]\n"
                "     path = " +
                dir_ +
                "/music\n"
                "-    read only = yes\n"
                "+    read only = no\n");
  // A check writes neither the file nor a backup.
  EXPECT_EQ(slurp(config_), kBase);
  EXPECT_TRUE(backups().empty());

  // The name is matched without regard to case, and the message echoes it as typed.
  CliResult removal = run({"remove", "MUSIC", "--check", "--json"});
  ASSERT_EQ(removal.status, 0);
  EXPECT_EQ(
      removal.out,
      "{\"changed\": true, \"diff\": \"\", \"messages\": [\"Share \\\"MUSIC\\\" would be removed.\"]}\n");
  EXPECT_EQ(slurp(config_), kBase);
}

TEST_F(Cli, RemoveTakesEverySectionOfTheNameAndThenNothing) {
  // Two sections with the same name in different case, with an unrelated share between them.
  spit(config_, kBase + "\n[other]\n    path = /srv/other\n\n[Music]\n    comment = second\n");
  CliResult removed = run({"remove", "music"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find("Share \"music\" removed."), std::string::npos);
  const std::string saved = slurp(config_);
  // Searching for "usic" catches both [music] and [Music], so this proves that both were removed.
  EXPECT_EQ(saved.find("usic"), std::string::npos) << saved;
  EXPECT_NE(saved.find("[other]"), std::string::npos);

  // With nothing left to remove, even --diff yields an empty diff and no change.
  CliResult again = run({"remove", "music", "--json", "--diff"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "{\"changed\": false, \"diff\": \"\", \"messages\": []}\n");
  EXPECT_EQ(slurp(config_), saved);
}

TEST_F(Cli, SynonymsThatWouldOverrideTheNewValueGo) {
  // guest ok and public are two names for one setting, as is writeable for the inverse of read
  // only; the last line is only a comment.
  spit(config_,
       "[data]\n"
       "    path = /srv/data\n"
       "    guest ok = yes\n"
       "    public = yes\n"
       "    writeable = no\n"
       "    ; public = yes\n");
  // The path in the file does not exist, so the set is refused with status 1 before anything is
  // saved.
  CliResult done = run({"set", "data", "--guest-ok", "no", "--read-only", "no"});
  ASSERT_EQ(done.status, 1) << "the folder /srv/data is missing: " << done.out;
  EXPECT_NE(done.err.find("add --create-folder"), std::string::npos) << done.err;
  EXPECT_NE(slurp(config_).find("public = yes"), std::string::npos) << "nothing saved after a refusal";

  // "/srv/data" is 9 characters; it is swapped for the test folder so the path check passes.
  spit(config_, slurp(config_).replace(slurp(config_).find("/srv/data"), 9, dir_));
  done = run({"set", "data", "--guest-ok", "no", "--read-only", "no"});
  ASSERT_EQ(done.status, 0) << done.err;
  // Each synonym that would override the new value is dropped, the asked values are written under
  // their main names, and the commented line stays.
  EXPECT_EQ(slurp(config_),
            "[data]\n"
            "    path = " +
                dir_ +
                "\n"
                "    guest ok = no\n"
                "    read only = no\n"
                "    ; public = yes\n");
  // Already as Samba reads it: nothing to do.
  CliResult list = run({"list", "--json"});
  // list reports the values as Samba reads them, defaults included, with the share stored in the
  // file.
  EXPECT_EQ(list.out,
            "{\"changed\": false, \"diff\": \"\", \"shares\": [{\"name\": \"data\", \"path\": \"" + dir_ +
                "\", \"comment\": \"\", \"browseable\": true, \"read_only\": false, \"guest_ok\": false, "
                "\"valid_users\": [], \"store\": \"file\", \"acl\": [], \"default_acl\": [], "
                "\"windows_permissions\": false, \"share_access\": null}]}\n");
  // writable=yes means the same as the saved read only = no, so the set changes nothing.
  EXPECT_EQ(run({"set", "data", "--set", "writable=yes", "--json"}).out,
            "{\"changed\": false, \"diff\": \"\", \"messages\": []}\n");
}

TEST_F(Cli, SetAndUnsetReachOtherSettingsThroughSambasTable) {
  CliResult done = run(
      {"set", "music", "--set", "create mask=0640", "--set", "Write List = alice", "--unset", "readonly"});
  ASSERT_EQ(done.status, 0) << done.err;
  const std::string saved = slurp(config_);
  EXPECT_NE(saved.find("    create mask = 0640\n    write list = alice\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("read only"), std::string::npos) << saved;
}

TEST_F(Cli, RefusesHostileOrUnknownValuesAndSavesNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string complaint;
  };
  // Status 1 marks a value refused after parsing; status 2 marks a usage error found while reading
  // the arguments.
  const Case cases[] = {
      {{"set", "a]b", "--path", "/srv/x"}, 1, "cannot hold [ or ]"},
      {{"set", "[x", "--path", "/srv/x"}, 1, "cannot hold [ or ]"},
      {{"set", "Global", "--path", "/srv/x"}, 1, "reserved"},
      {{"set", "x\ny", "--path", "/srv/x"}, 1, "control characters"},
      {{"set", "new", "--path", "srv/x"}, 1, "not absolute"},
      {{"set", "new"}, 1, "needs --path"},
      {{"set", "music", "--comment", "a\n[global]\nx = y"}, 1, "line break"},
      {{"set", "music", "--comment", "ends \\"}, 1, "backslash"},
      {{"set", "music", "--valid-users", "alice -rf"}, 1, "begins with \"-\""},
      {{"set", "music", "--browseable", "maybe"}, 1, "takes yes or no"},
      {{"set", "music", "--set", "bogus thing=1"}, 1, "Samba has no setting"},
      {{"set", "music", "--set", "read only=perhaps"}, 1, "not a yes/no value"},
      {{"set", "music", "--set", "workgroup=X"}, 1, "server-wide"},
      {{"set", "music", "--set", "comment=x\ny"}, 1, "line break"},
      {{"set", "music", "--unset", "#x"}, 1, "comment"},
      {{"set", "music", "--comment", "BAD"},
       1,
       "testparm rejects the changed file (value is not good!; Error loading"},
      {{"set"}, 2, "exactly one share NAME"},
      {{"set", "a", "b"}, 2, "exactly one share NAME"},
      {{"set", "music", "--set", "novalue"}, 2, "KEY=VALUE"},
      {{"set", "music", "--bogus"}, 2, "not defined"},
      {{"set", "music", "--path"}, 2, "needs an argument"},
      {{"remove", "music", "--path", "/x"}, 2, "does not go with shares remove"},
      {{"list", "music"}, 2, "takes no name"},
      {{"frobnicate"},
       2,
       "unknown shares command \"frobnicate\": the commands are list, set, remove and apply"},
      {{"lst"}, 2, "unknown shares command \"lst\""},
      {{}, 2, "needs a command"},
  };
  // Each refusal must name its reason, carry no terminal escape character, and leave the file
  // exactly as it was.
  for (const Case& c : cases) {
    CliResult got = run(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(got.status, c.status) << label << got.err;
    EXPECT_NE(got.err.find(c.complaint), std::string::npos) << label << "\n" << got.err;
    EXPECT_EQ(got.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(slurp(config_), kBase) << label;
  }
  // No refusal ever produced a backup.
  EXPECT_TRUE(backups().empty());
  // With --json the error is one object too.
  CliResult json = run({"set", "a]b", "--path", "/srv/x", "--json"});
  // With --json the refusal is still one object with changed false; only its first 47 characters
  // are compared.
  EXPECT_EQ(json.out.substr(0, 47), "{\"changed\": false, \"diff\": \"\", \"error\": \"refusi");
}

TEST_F(Cli, AFileTestparmAlreadyRejectsIsStillSaved) {
  // The fake testparm rejects any file holding BAD, so it rejects the original file as well as the
  // candidate.
  spit(config_, kBase + "    ; BAD already\n");
  CliResult done = run({"set", "music", "--comment", "Songs"});
  ASSERT_EQ(done.status, 0) << done.err;
  // Since the file was already rejected before the change, the save goes ahead with only a
  // warning.
  EXPECT_NE(done.err.find("warning: testparm already rejects"), std::string::npos) << done.err;
  EXPECT_NE(slurp(config_).find("comment = Songs"), std::string::npos);
}

TEST_F(Cli, ConfigAfterTheCommandCounts) {
  // The path given to runCommandLine names a file that does not exist; -config after the
  // subcommand wins, so the real file is listed.
  CliResult listed =
      runCommandLine("tarnwick", dir_ + "/elsewhere.conf", {"shares", "list", "-config", config_}, services_);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("[music]"), std::string::npos);
}

TEST_F(Cli, WithoutTestparmKeysAreTakenAsTypedWithAWarning) {
  // With no programs found, neither the key check nor the candidate check can run.
  programs_.clear();
  CliResult done = run({"set", "music", "--set", "vfs objects=acl_xattr", "--set", "public=yes"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find("warning: testparm is not installed"), std::string::npos) << done.err;
  // No program was run at all.
  EXPECT_TRUE(calls_.empty());
  // The record's synonyms are still known: public is written as guest ok.
  EXPECT_NE(slurp(config_).find("    vfs objects = acl_xattr\n    guest ok = yes\n"), std::string::npos)
      << slurp(config_);
}

// Another save that lands between the reading and the writing is never
// written over: the command plans again on the new text and saves both
// changes; a plan the new text refuses is refused as it would be on a first
// run; a file that keeps changing ends the command with nothing saved.
TEST_F(Cli, AFileChangedBetweenReadAndWriteIsPlannedAgainOnTheNewText) {
  // The other program's addition, used as the text it saves in the middle of most cases.
  const std::string added = "\n[added]\n    path = /elsewhere\n";
  const std::string docPath = dir_ + "/shares.yml";
  spit(docPath, "shares:\n  - name: music\n    path: " + dir_ + "/music\n    comment: Songs\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // With always set, each testparm run first rewrites the file with a different text, so the
    // file never holds still.
    bool always;           // the other program writes before every testparm run
    std::string theirs;    // what it writes
    std::string expected;  // the file afterwards
    std::string error;     // empty: exit 0
  };
  const std::vector<Case> cases{
      {"set",
       {"set", "music", "--comment", "Songs", "--json"},
       false,
       kBase + added,
       kBase + "    comment = Songs\n" + added,
       ""},
      {"apply",
       {"apply", docPath, "--json"},
       false,
       kBase + added,
       kBase + "    comment = Songs\n" + added,
       ""},
      {"remove",
       {"remove", "music"},
       false,
       kBase + added,
       "; hand-written notes stay\n[global]\n   "
       "workgroup = WORKGROUP\n" +
           added,
       ""},
      {"the share now twice",
       {"set", "music", "--comment", "Songs"},
       false,
       kBase + "[MUSIC]\n",
       kBase + "[MUSIC]\n",
       "share \"music\" appears 2 times"},
      {"always changing",
       {"set", "music", "--comment", "Songs", "--json"},
       true,
       "",
       "",
       "changed 10 times while I was saving it; nothing was saved: run the command again"},
  };
  // Each case starts from the base file and no backups, so one case's leftovers cannot satisfy the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit(config_, kBase);
    for (const auto& b : backups()) {
      fs::remove(b);
    }
    int writes = 0;
    std::string last;
    // The hook plays the other program: it writes once on the first testparm run, or on every run
    // when always is set.
    onTestparm_ = [&] {
      if (c.always || writes == 0) {
        // The counter makes each write differ, so the command sees a new text every time.
        last = c.always ? kBase + "; change " + std::to_string(writes) + "\n" : c.theirs;
        spit(config_, last);
      }
      ++writes;
    };
    CliResult done = run(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(done.status, 0) << done.err;
      EXPECT_EQ(slurp(config_), c.expected);
      // On success there is exactly one backup, taken of the other program's text that the second
      // plan started from.
      ASSERT_EQ(backups().size(), 1u);
      EXPECT_EQ(slurp(backups()[0]), c.theirs) << "the backup holds the other program's text";
    } else {
      EXPECT_EQ(done.status, 1);
      EXPECT_NE(done.err.find(c.error), std::string::npos) << done.err;
      // After a refusal the file holds whatever the other program last wrote, and no backup was
      // made.
      EXPECT_EQ(slurp(config_), c.always ? last : c.expected);
      EXPECT_TRUE(backups().empty());
    }
  }
}

TEST_F(Cli, FoldersAreMadeOnlyWhenAsked) {
  const std::string folder = dir_ + "/new/share";
  // A missing folder is refused unless --create-folder is given.
  CliResult refused = run({"set", "new", "--path", folder});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("does not exist; add --create-folder"), std::string::npos) << refused.err;
  EXPECT_EQ(slurp(config_), kBase);

  // With --check, even --create-folder makes nothing.
  CliResult checked = run({"set", "new", "--path", folder, "--create-folder", "--check", "--json"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_FALSE(fs::exists(folder));

  // The new share is writable by default, and guest ok is added, which gives the permission case
  // checked below.
  CliResult made =
      run({"set", "new", "--path", folder, "--create-folder", "--apply-permissions", "--guest-ok", "yes"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(fs::is_directory(folder));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Masking with 07777 keeps the sticky, setuid and setgid bits along with the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 01777U)
      << "a writable guest share's folder: sticky, so no one deletes another's files";
  // Repeating the request finds the folder already as wanted.
  EXPECT_EQ(run({"set", "new", "--path", folder, "--create-folder", "--apply-permissions", "--json"}).out,
            "{\"changed\": false, \"diff\": \"\", \"messages\": []}\n");
  ::chmod(folder.c_str(), 0700);
  EXPECT_NE(run({"set", "new", "--apply-permissions", "--json"}).out.find("\"changed\": true"),
            std::string::npos);

  // A folder Samba names at sign-in is not made, even when asked.
  const std::string perUser = dir_ + "/profiles/%U";
  // %U is a Samba substitution, so the path is saved as given but no folder is made.
  CliResult named = run({"set", "profiles", "--path", perUser, "--create-folder", "--apply-permissions"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("is named by Samba at sign-in"), std::string::npos) << named.out;
  EXPECT_FALSE(fs::exists(dir_ + "/profiles"));
  EXPECT_NE(slurp(config_).find("path = " + perUser), std::string::npos);

  // A folder that other accounts share is never changed, nor is a folder
  // reached through a link the share names in its place.
  const std::string sticky = dir_ + "/drop";
  ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(sticky.c_str(), (dir_ + "/link").c_str()), 0);
  for (const std::string& path : {sticky, dir_ + "/link"}) {
    CliResult left = run({"set", "drop", "--path", path, "--apply-permissions"});
    ASSERT_EQ(left.status, 0) << left.err;
    // The message names the folder the link resolves to, not the link itself.
    EXPECT_NE(
        left.out.find("I left " + sticky + " as it is: it is a sticky folder that other accounts share."),
        std::string::npos)
        << left.out;
    ASSERT_EQ(::stat(sticky.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777U);
  }
}

TEST_F(Cli, ListShowsSharesAsSambaReadsThem) {
  // Samba's synonyms directory, public and write ok, with a valid users list mixing a comma and a
  // blank.
  spit(config_, kBase +
                    "[pub]\n    directory = /srv/pub\n    public = yes\n    write ok = yes\n    valid users "
                    "= a, b c\n");
  CliResult text = run({"list"});
  ASSERT_EQ(text.status, 0);
  // list prints the main names, fills in defaults and splits "a, b c" into three users.
  EXPECT_EQ(text.out,
            "[music]\n    path = " + dir_ +
                "/music\n    browseable = yes\n    read only = yes\n    guest ok = no\n"
                "[pub]\n    path = /srv/pub\n    browseable = yes\n    read only = no\n    guest ok = yes\n"
                "    valid users = a, b, c\n");
  CliResult missing =
      runCommandLine("tarnwick", dir_ + "/none.conf", {"shares", "list", "--json"}, services_);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("\"error\": \"read config: open"), std::string::npos) << missing.out;
}

// The file apply works on: the special sections a prune leaves alone, a share
// to change, one to remove.
std::string applyBase(const std::string& dir) {
  // homes and printers are special sections that a prune leaves alone; old is the share the
  // document will not name.
  return baseConfig(dir) +
         "\n[homes]\n    browseable = no\n\n[printers]\n    path = /var/tmp\n\n[old]\n    path = /srv/old\n";
}

TEST_F(Cli, ApplyConvergesInOneSaveAndThenChangesNothing) {
  spit(config_, applyBase(dir_));
  const std::string doc = dir_ + "/shares.yml";
  // MUSIC in the document matches the file's [music] without regard to case; create mask is quoted
  // so YAML keeps it as text.
  spit(doc,
       "shares:\n"
       "  - name: docs\n"
       "    path: " +
           dir_ +
           "/docs\n"
           "    comment: Team documents\n"
           "    valid_users: [root]\n"
           "    settings:\n"
           "      create mask: \"0660\"\n"
           "      hosts allow: [127.0.0.1, 10.0.0.0/8]\n"
           "    create_folder: true\n"
           "  - name: MUSIC\n"
           "    read_only: false\n");
  // The dry run lists docs as added, music as changed and old as removed, with the special
  // sections left out.
  CliResult checked = run({"apply", doc, "--prune", "--check", "--json"});
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(
      checked.out.find("\"shares\": [{\"name\": \"docs\", \"result\": \"added\"}, {\"name\": \"music\", "
                       "\"result\": \"changed\"}, {\"name\": \"old\", \"result\": \"removed\"}]"),
      std::string::npos)
      << checked.out;
  // The dry run wrote nothing and made no folder.
  EXPECT_EQ(slurp(config_), applyBase(dir_));
  EXPECT_FALSE(fs::exists(dir_ + "/docs"));

  calls_.clear();
  CliResult done = run({"apply", doc, "--prune", "--diff"});
  ASSERT_EQ(done.status, 0) << done.err;
  // One look at Samba's table, one verdict on the whole new file, one backup.
  EXPECT_EQ(calls_, (std::vector<std::string>{"testparm", "testparm"}));
  EXPECT_EQ(backups().size(), 1U);
  EXPECT_TRUE(fs::is_directory(dir_ + "/docs"));
  EXPECT_NE(done.out.find("Share \"docs\" added.\nShare \"music\" changed.\nShare \"old\" removed.\n"),
            std::string::npos)
      << done.out;
  // The summary counts come before the diff that --diff adds.
  EXPECT_NE(done.out.find("1 added, 1 changed, 0 unchanged, 1 removed.\n--- "), std::string::npos)
      << done.out;
  const std::string saved = slurp(config_);
  EXPECT_NE(saved.find("    read only = no\n"), std::string::npos) << saved;
  // A YAML list for hosts allow is written joined with ", ".
  EXPECT_NE(saved.find("[docs]\n    path = " + dir_ +
                       "/docs\n    comment = Team documents\n    browseable = yes\n    read only = no\n"
                       "    guest ok = no\n    valid users = root\n    create mask = 0660\n"
                       "    hosts allow = 127.0.0.1, 10.0.0.0/8\n"),
            std::string::npos)
      << saved;
  for (const char* kept : {"[global]", "[homes]", "[printers]", "; hand-written notes stay"}) {
    EXPECT_NE(saved.find(kept), std::string::npos) << kept;
  }
  EXPECT_EQ(saved.find("[old]"), std::string::npos);

  // A second apply finds every share unchanged, writes nothing and keeps the single backup.
  CliResult again = run({"apply", doc, "--prune", "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(
      again.out,
      "{\"changed\": false, \"diff\": \"\", \"shares\": [{\"name\": \"docs\", \"result\": \"unchanged\"}, "
      "{\"name\": \"music\", \"result\": \"unchanged\"}], \"messages\": []}\n");
  EXPECT_EQ(slurp(config_), saved);
  EXPECT_EQ(backups().size(), 1U);
  // Without --prune a share the document leaves out stays, and a setting given as null goes.
  spit(doc, "{\"shares\": [{\"name\": \"docs\", \"settings\": {\"hosts allow\": null}}]}");
  CliResult json = run({"apply", doc});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(slurp(config_).find("hosts allow"), std::string::npos);
  EXPECT_NE(slurp(config_).find("[music]"), std::string::npos);
}

// A document with one error anywhere is refused whole: nothing is written,
// and the refusal names the share and the field.
TEST_F(Cli, ApplyRefusesAWholeDocumentWithAnError) {
  // twice and Twice are one share in two sections, which an apply that names it must refuse.
  spit(config_, kBase + "\n[twice]\n    path = /a\n[Twice]\n    comment = b\n");
  const std::string before = slurp(config_);
  const std::string good = "shares:\n  - name: new\n    path: /srv/new\n";
  // Every document first adds a valid share, so each refusal proves that the whole document is
  // refused, not just the bad entry.
  const std::pair<std::string, std::string> cases[] = {
      {good + "  - name: music\n    settings:\n      create mask: 0660\n",
       "line 6: share \"music\": settings \"create mask\": YAML reads 0660 as the number 432"},
      {good + "  - name: music\n    settings:\n      bogus thing: x\n",
       "share \"music\": settings \"bogus thing\": Samba has no setting"},
      {good + "  - name: music\n    settings:\n      \"comment = x\": y\n", "cannot hold ="},
      {good + "  - name: music\n    settings:\n      read only: perhaps\n", "not a yes/no value"},
      {good + "  - name: music\n    settings:\n      workgroup: X\n", "server-wide"},
      {good + "  - name: music\n    comment: \"a\\n[global]\"\n", "share \"music\": comment: "},
      {good + "  - name: music\n    path: srv/x\n", "share \"music\": path: \"srv/x\" is not absolute"},
      {good + "  - name: music\n    valid_users: [\"-rf\"]\n", "valid_users"},
      {good + "  - name: music\n    read_only: false\n    settings:\n      writeable: no\n", "at once"},
      {good + "  - name: fresh\n    comment: no folder\n",
       "share \"fresh\" does not exist yet: a new share needs a path"},
      {good + "  - name: twice\n    comment: x\n", "share \"twice\" appears 2 times in the file"},
      {good + "  - name: \"a]b\"\n    path: /srv\n", "cannot hold [ or ]"},
      {good + "  - name: music\n    comment: BAD\n", "testparm rejects the changed file"},
      {good + "  - name: music\n    path: " + dir_ + "/missing\n", "add --create-folder"},
      {good + "  - name: music\n    acl: [\"u:ro:ot:rwx\"]\n",
       "line 4: share \"music\": acl: refusing the ACL entry \"u:ro:ot:rwx\": it has too many parts"},
      {good + "  - name: music\n    default_acl: [\"g:tarnwick-nosuch:rwx\"]\n",
       "default_acl: refusing the ACL entry \"g:tarnwick-nosuch:rwx\": there is no group named"},
      {good + "  - name: music\n    share_access: [\"tarnwick-nosuch:READ\"]\n",
       "share_access: refusing the share access entry \"tarnwick-nosuch:READ\": there is no account named"},
      {good + "  - name: music\n    acl_inside: true\n", "acl_inside needs acl or default_acl"},
  };
  const std::string doc = dir_ + "/shares.yml";
  // The file must stay the same after each case, with the added share included.
  for (const auto& [text, said] : cases) {
    spit(doc, text);
    CliResult got = run({"apply", doc});
    EXPECT_EQ(got.status, 1) << text;
    EXPECT_NE(got.err.find(said), std::string::npos) << text << "\n" << got.err;
    EXPECT_EQ(slurp(config_), before) << text;
  }
  EXPECT_TRUE(backups().empty());
  // A missing document and a device are refused with their reasons; the following calls are usage
  // errors with status 2.
  EXPECT_NE(run({"apply", dir_ + "/none.yml"}).err.find("open " + dir_ + "/none.yml"), std::string::npos);
  EXPECT_NE(run({"apply", "/dev/zero"}).err.find("not a regular file"), std::string::npos);
  EXPECT_EQ(run({"apply"}).status, 2);
  EXPECT_EQ(run({"apply", doc, "--path", "/x"}).status, 2);
  EXPECT_EQ(run({"set", "music", "--prune"}).status, 2);
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// A FIFO or a device given as the file would block the command or fill the
// memory: only a regular file is read.
TEST_F(Cli, OnlyARegularFileIsRead) {
  const std::string fifo = dir_ + "/fifo.conf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO, a device and a directory are each refused before anything is read, with status 1.
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir_}) {
    CliResult listed = runCommandLine("tarnwick", path, {"shares", "list"}, services_);
    EXPECT_EQ(listed.status, 1) << path;
    EXPECT_NE(listed.err.find("error: read config: "), std::string::npos) << listed.err;
  }
  // Opening a FIFO for reading would block, so the refusal must come first, and it says why.
  EXPECT_NE(runCommandLine("tarnwick", fifo, {"shares", "list"}, services_).err.find("not a regular file"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// A value Samba runs as a command is written only when asked for by name.
TEST_F(Cli, SettingsThatRunCommandsNeedAllowCommands) {
  // A command setting, a magic script and an include all need --allow-commands.
  for (const char* set :
       {"root preexec=/usr/local/bin/x", "magic script=run.sh", "include=/tmp/other.conf"}) {
    CliResult refused = run({"set", "music", "--set", set});
    EXPECT_EQ(refused.status, 1) << set;
    EXPECT_NE(refused.err.find("add --allow-commands"), std::string::npos) << refused.err;
    EXPECT_EQ(slurp(config_), kBase);
  }
  CliResult allowed = run({"set", "music", "--set", "root preexec=/usr/local/bin/x", "--allow-commands"});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(slurp(config_).find("root preexec = /usr/local/bin/x"), std::string::npos);
  // Taking such a setting out needs no flag.
  EXPECT_EQ(run({"set", "music", "--unset", "root preexec"}).status, 0) << "removing one needs no flag";
}

// shares apply is held to the same rule, whatever name the document uses.
TEST_F(Cli, ApplyWritesSettingsThatRunCommandsOnlyWithAllowCommands) {
  const std::string doc = dir_ + "/shares.yml";
  // exec is one of Samba's names for a command setting, and it is caught even under that name.
  spit(doc, "shares:\n  - name: music\n    settings:\n      exec: /usr/local/bin/x\n");
  CliResult refused = run({"apply", doc});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("share \"music\": settings \"exec\": Samba runs this setting as a command"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(slurp(config_), kBase);
  CliResult allowed = run({"apply", doc, "--allow-commands"});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(slurp(config_).find("exec = /usr/local/bin/x"), std::string::npos) << slurp(config_);
}

// The real net conf on a registry in the test's folder: each share is changed
// where it lives, a new one where --store says, and list says which is where.
TEST_F(Cli, RegistrySharesAreListedChangedAndRemovedWhereTheyLive) {
  // The real net tool is needed; requireRootTests turns a missing tool into a failure instead of a
  // skip.
  if (!execLookPath("net")) {
    if (requireRootTests()) {
      FAIL() << "net (samba-common-bin) is required";
    }
    GTEST_SKIP() << "needs net (samba-common-bin)";
  }
  programs_.insert("net");
  // The fixture's fake is kept: sh calls that name net go to the real program, and everything else
  // still reaches the fake.
  const auto fake = services_.run;
  services_.run = [fake](const std::string& name, const std::vector<std::string>& args) -> Result<Captured> {
    if (name == "sh" && std::ranges::find(args, "net") != args.end()) {
      return runCaptured(name, args);
    }
    return fake(name, args);
  };
  services_.runWithInput = [](const std::string& name, const std::vector<std::string>& args,
                              std::string_view input) { return runCapturedWithInput(name, args, input); };
  // Every state directory points into the test folder, so net conf keeps its registry there;
  // include = registry makes Samba serve registry shares too.
  const std::string global = "[global]\n    state directory = " + dir_ + "\n    private dir = " + dir_ +
                             "\n    lock directory = " + dir_ + "\n    cache directory = " + dir_ +
                             "\n    pid directory = " + dir_ + "\n    include = registry\n";
  spit(config_, global + "[music]\n    path = " + dir_ + "/music\n");
  // Reads the registry back through net conf list, with stderr dropped, so the comparisons see
  // only the listing.
  const auto registry = [&] {
    return runCommand({"net", "-s", config_, "conf", "list"}, "", support::Stderr::Dropped).output;
  };

  // --store registry puts the new share in the registry and leaves smb.conf untouched.
  CliResult added = run({"set", "docs", "--path", dir_, "--comment", "Team docs", "--store", "registry"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("Share \"docs\" added in Samba's registry."), std::string::npos) << added.out;
  EXPECT_NE(registry().find("[docs]\n\tpath = " + dir_ + "\n\tcomment = Team docs\n"), std::string::npos)
      << registry();
  EXPECT_EQ(slurp(config_), global + "[music]\n    path = " + dir_ + "/music\n")
      << "smb.conf stays as it was";
  // The registry gets its own backup, named from the fixed clock.
  EXPECT_TRUE(fs::exists(config_ + ".registry.bak.20250314T090502Z"));

  // list marks each share with where it is stored and whether it is served.
  CliResult listed = run({"list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(
      listed.out.find("\"name\": \"music\", \"path\": \"" + dir_ +
                      "/music\", \"comment\": \"\", \"browseable\": true, \"read_only\": true, "
                      "\"guest_ok\": false, \"valid_users\": [], \"store\": \"file\", \"served\": true, "),
      std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("\"store\": \"registry\", \"served\": true, "), std::string::npos) << listed.out;
  EXPECT_NE(run({"list"}).out.find("[docs]  ; in Samba's registry\n"), std::string::npos);

  // Where it lives, without being told.
  CliResult changed = run({"set", "docs", "--comment", "-rf", "--read-only", "yes"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_NE(registry().find("\tcomment = -rf\n"), std::string::npos) << registry();
  // A share kept in the file cannot be moved into the registry by naming a store.
  CliResult elsewhere = run({"set", "music", "--comment", "x", "--store", "registry"});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_NE(elsewhere.err.find("share \"music\" is kept in " + config_ + ", not in Samba's registry"),
            std::string::npos)
      << elsewhere.err;
  // The line break is refused by the command's own checks, before net conf is run.
  CliResult refused = run({"set", "docs", "--comment", "a\nb"});
  EXPECT_EQ(refused.status, 1) << "a line break is refused before net conf sees it";

  // A new share in the registry from a document, and the prune reaches both stores.
  spit(dir_ + "/shares.yml",
       "shares:\n  - name: music\n    path: " + dir_ + "/music\n  - name: fresh\n    path: " + dir_ + "\n");
  // music stays in the file, fresh is added to the registry, and the prune removes docs from the
  // registry.
  CliResult applied = run({"apply", dir_ + "/shares.yml", "--prune", "--store", "registry", "--json"});
  ASSERT_EQ(applied.status, 0) << applied.err << applied.out;
  EXPECT_NE(applied.out.find("{\"name\": \"fresh\", \"result\": \"added\"}"), std::string::npos)
      << applied.out;
  EXPECT_NE(applied.out.find("{\"name\": \"docs\", \"result\": \"removed\"}"), std::string::npos)
      << applied.out;
  EXPECT_EQ(registry().find("[docs]"), std::string::npos) << registry();
  EXPECT_NE(registry().find("[fresh]"), std::string::npos) << registry();
  EXPECT_NE(slurp(config_).find("[music]"), std::string::npos);

  // Removing the last registry share leaves net conf with an empty listing.
  CliResult removed = run({"remove", "fresh"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find("Share \"fresh\" removed from Samba's registry."), std::string::npos)
      << removed.out;
  EXPECT_EQ(registry(), "");
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// The protection switches as fields of a share, planned as set plans its
// flags and saved in the same one save: the retention rule is shown (with
// --check only shown: /etc/tmpfiles.d is the machine's here), the modules
// start from the document's own vfs objects, and a switch the folder cannot
// take refuses the whole document, naming the share and the field.
TEST_F(Cli, ApplyTakesTheProtectionSwitchesAsFieldsOfAShare) {
  // A folder named in snapshot form under the share, for previous_versions to find.
  fs::create_directories(dir_ + "/music/@GMT-2026.01.02-03.04.05");
  const std::string doc = dir_ + "/shares.yml";
  // Three protection switches together, plus the document's own vfs objects that the new modules
  // must keep.
  spit(doc,
       "shares:\n  - name: music\n    previous_versions: true\n    recycle_bin: 14\n    audit: true\n"
       "    settings:\n      vfs objects: catia fruit\n");
  // With a retention time, the rule file under /etc/tmpfiles.d is only shown, since --check writes
  // nothing there.
  CliResult checked = run({"apply", doc, "--check", "--diff"});
  ASSERT_EQ(checked.status, 0) << checked.err;
  const std::string rule = "/etc/tmpfiles.d/tarnwick-recycle-music.conf";
  EXPECT_NE(checked.out.find("Would write " + rule + ":\n  # Written by tarnwick"), std::string::npos)
      << checked.out;
  // The retention line removes recycled files after 14 days, the recycle_bin value given.
  EXPECT_NE(checked.out.find("  e " + dir_ + "/music/.recycle - - - aM:14d\n"), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("Samba will offer 1 previous version of the files in " + dir_ + "/music"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("+++ " + rule + "\n"), std::string::npos) << checked.out;
  // The new modules come first, followed by catia and fruit from the document.
  EXPECT_NE(checked.out.find("+    vfs objects = full_audit shadow_copy2 recycle catia fruit\n"),
            std::string::npos)
      << checked.out;
  // Neither the config nor the rule was written.
  EXPECT_EQ(slurp(config_), kBase);
  EXPECT_FALSE(fs::exists(rule));

  // Kept for ever: no rule to write, so the save can be made here.
  spit(doc, "shares:\n  - name: music\n    previous_versions: true\n    recycle_bin: 0\n");
  CliResult done = run({"apply", doc, "--json"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.out.find("{\"name\": \"music\", \"result\": \"changed\"}"), std::string::npos) << done.out;
  const std::string saved = slurp(config_);
  for (const std::string& line : std::vector<std::string>{
           "    vfs objects = shadow_copy2 recycle\n", "    shadow:snapdir = " + dir_ + "/music\n",
           "    recycle:repository = .recycle\n", "    recycle:keeptree = yes\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
  }
  EXPECT_EQ(backups().size(), 1U);
  CliResult again = run({"apply", doc, "--json"});
  // A second apply of the same document changes nothing.
  EXPECT_NE(again.out.find("{\"changed\": false,"), std::string::npos) << again.out;
  EXPECT_EQ(slurp(config_), saved);

  // No snapshots in the new share's folder.
  spit(doc, "shares:\n  - name: docs\n    path: " + dir_ + "\n    previous_versions: true\n");
  // The test folder itself holds no snapshot folder, so the new share's previous_versions is
  // refused.
  CliResult none = run({"apply", doc});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("line 2: share \"docs\": previous_versions: I found no snapshots for " + dir_),
            std::string::npos)
      << none.err;
  EXPECT_EQ(slurp(config_), saved);
}

// The folder's ACL and who may connect: every entry checked (its account
// known) before the file is read, said with --check, never run then.
TEST_F(Cli, AclAndShareAccessAreCheckedFirstAndToldWithCheck) {
  // getxattr with a null buffer only asks for a size; EOPNOTSUPP means the file system has no
  // POSIX ACLs, while any other error still lets the test run.
  if (::getxattr((dir_ + "/music").c_str(), "system.posix_acl_access", nullptr, 0) < 0 &&
      errno == EOPNOTSUPP) {
    GTEST_SKIP() << "this file system keeps no ACLs";
  }
  // setfacl is made findable so the refusals below come from checking the entries, not from a
  // missing tool.
  programs_.insert("setfacl");
  const struct {
    std::vector<std::string> flags;
    int status;
    std::string said;
  } refused[] = {
      {{"--acl", "u:ro\not:rwx"},
       1,
       "--acl: refusing the ACL entry \"u:ro\\not:rwx\": a name cannot hold a line break"},
      {{"--acl", "u:ro,ot:rwx"}, 1, "a comma ends an entry"},
      {{"--acl", "u:tarnwick-nosuch:rwx"}, 1, "there is no account named \"tarnwick-nosuch\""},
      {{"--default-acl", "m::rwx"}, 1, "the mask is worked out"},
      {{"--share-access", "ro,ot:READ"}, 1, "--share-access: refusing the share access entry \"ro\""},
      {{"--share-access", "root:WRITE"}, 1, "the rights are READ, CHANGE or FULL"},
      {{"--windows-permissions", "maybe"}, 1, "--windows-permissions takes on or off"},
      {{"--acl-inside"}, 2, "--acl-inside needs --acl or --default-acl"},
  };
  // The flags are added to `set music`; status 2 marks --acl-inside given without the flags it
  // depends on.
  for (const auto& c : refused) {
    std::vector<std::string> args = {"set", "music"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    CliResult got = run(args);
    EXPECT_EQ(got.status, c.status) << c.flags.back();
    EXPECT_NE(got.err.find(c.said), std::string::npos) << got.err;
  }
  EXPECT_EQ(slurp(config_), kBase);
  // Every entry was checked, and refused, before any program ran.
  EXPECT_TRUE(calls_.empty()) << "nothing ran before the entries were checked";

  // The default entries are read as the same rights for new files; the `o::---` entry comes out as
  // nothing for everyone else.
  CliResult checked = run({"set", "music", "--acl", "g:root:rwx", "--default-acl", "g:root:rwx,o::---",
                           "--acl-inside", "--check"});
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("Would set the ACL of " + dir_ +
                             "/music:\n  Group root may read and write; new "
                             "files: the same.\n  New files: everyone else may do nothing.\n"),
            std::string::npos)
      << checked.out;
  // The fake records setfacl under sh, so no sh call means setfacl never ran.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "sh"), 0) << "setfacl never runs with --check";

  // Without setfacl the command says so and changes nothing.
  programs_.erase("setfacl");
  CliResult missing = run({"set", "music", "--acl", "g:root:rwx"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("The acl tools are not installed (Debian's acl package)"), std::string::npos)
      << missing.err;
  EXPECT_EQ(slurp(config_), kBase);
}

TEST_F(Cli, WindowsPermissionsJoinTheModulesAndShareAccessIsReadOnlyWhenKept) {
  // A global section whose state directory is the test folder, followed by the music share.
  spit(config_, "[global]\n   state directory = " + dir_ + "\n" + kBase.substr(kBase.find("[music]")));
  CliResult on = run({"set", "music", "--set", "vfs objects=recycle", "--set", "inherit permissions=yes",
                      "--windows-permissions", "on"});
  ASSERT_EQ(on.status, 0) << on.err;
  const std::string saved = slurp(config_);
  // acl_xattr is appended after the modules already asked for, and map acl inherit is turned on
  // with it.
  EXPECT_NE(saved.find("    vfs objects = recycle acl_xattr\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("    map acl inherit = yes\n"), std::string::npos) << saved;
  EXPECT_NE(on.out.find("managed from Windows"), std::string::npos) << on.out;
  // inherit permissions = yes is saved, but with a warning.
  EXPECT_NE(on.err.find("warning: inherit permissions = yes copies"), std::string::npos) << on.err;
  EXPECT_NE(run({"set", "music", "--windows-permissions", "on"}).out.find("already as asked"),
            std::string::npos);

  // No share has a list of its own while share_info.tdb is not there: sharesec is not run.
  programs_.insert("sharesec");
  calls_.clear();
  CliResult listed = run({"list", "--json"});
  EXPECT_NE(listed.out.find("\"windows_permissions\": true, \"share_access\": [\"Everyone:FULL\"]"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "sharesec"), 0);
  // Once the file exists, list asks sharesec for every share's list, and the replaced fake checks
  // the exact arguments.
  spit(dir_ + "/share_info.tdb", "");
  services_.run = [this](const std::string& name, const std::vector<std::string>& args) -> Result<Captured> {
    calls_.push_back(name);
    EXPECT_EQ(args, (std::vector<std::string>{"-s", config_, "--view-all"}));
    return Captured{0,
                    "[music]\nREVISION:1\nACL:S-1-22-2-0:ALLOWED/0x0/CHANGE\nACL:S-1-1-0:ALLOWED/0x0/READ\n"};
  };
  listed = run({"list", "--json"});
  EXPECT_NE(listed.out.find("\"share_access\": [\"@root:CHANGE\", \"Everyone:READ\"]"), std::string::npos)
      << listed.out;
}

// A share removed takes its own access list with it, read before the save and
// removed after it; a share whose list is everyone's (no list of its own) runs
// no removal, --check only says it, and what fails is said.
TEST_F(Cli, RemovingAShareRemovesItsOwnShareAccessAndSaysSo) {
  // music and open are both shares, and the state directory points at the test folder, where
  // share_info.tdb is made.
  const std::string file = "[global]\n   state directory = " + dir_ + "\n" +
                           kBase.substr(kBase.find("[music]")) + "[open]\n    path = " + dir_ + "\n";
  spit(config_, file);
  spit(dir_ + "/share_info.tdb", "");
  programs_.insert("sharesec");
  std::vector<std::vector<std::string>> sharesec;
  int deleteStatus = 0;
  int viewStatus = 0;
  // Calls other than sharesec get a passing testparm reply; sharesec --view-all returns a list for
  // each share, and a delete answers with deleteStatus.
  services_.run = [&](const std::string& name, const std::vector<std::string>& args) -> Result<Captured> {
    if (name != "sharesec") {
      return Captured{0, "Loaded services file OK.\n\ntarnwick-status:0\n"};
    }
    sharesec.push_back(args);
    if (args[2] == "--view-all") {
      return Captured{viewStatus,
                      "[music]\nREVISION:1\nACL:S-1-1-0:ALLOWED/0x0/READ\n\n[open]\nREVISION:1\n"
                      "ACL:S-1-1-0:ALLOWED/0x0/FULL\n"};
    }
    return Captured{deleteStatus,
                    deleteStatus == 0 ? "" : "Failed to delete security descriptor for share [music]\n"};
  };
  // The exact delete command expected for music; `--` keeps the share name from being read as an
  // option.
  const std::vector<std::string> removal = {"-s", config_, "--delete", "--force", "--", "music"};

  // A check reads the list and names what would go, but runs no delete and changes no file.
  CliResult checked = run({"remove", "music", "--check"});
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("Would remove the share access of \"music\" with the share (Everyone:READ)"),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(std::count(sharesec.begin(), sharesec.end(), removal), 0);
  EXPECT_EQ(slurp(config_), file);

  CliResult open = run({"remove", "open"});
  ASSERT_EQ(open.status, 0) << open.err;
  EXPECT_EQ(open.out.find("Share access"), std::string::npos) << open.out;
  // open's list counts as no list of its own, so the last sharesec call is the view and not a
  // delete.
  EXPECT_EQ(sharesec.back()[2], "--view-all") << "no removal for a list that is everyone's";

  CliResult removed = run({"remove", "music", "--json"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(
      removed.out.find("\"Share access of \\\"music\\\" removed with the share (it was Everyone:READ)\""),
      std::string::npos)
      << removed.out;
  // The delete runs after the save that took the share out of the file.
  EXPECT_EQ(sharesec.back(), removal) << "after the save, which took the share out of the file";
  EXPECT_EQ(slurp(config_).find("[music]"), std::string::npos);

  // A removal that fails is an error, though the share is gone; a list that
  // cannot be read is a warning, and the share goes all the same.
  spit(config_, file);
  // A failed delete gives status 1, though the share is already gone from the file.
  deleteStatus = 255;
  CliResult failed = run({"remove", "music"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("share \"music\" was removed, but not its share access (Everyone:READ)"),
            std::string::npos)
      << failed.err;
  spit(config_, file);
  // A list that cannot be read gives only a warning; the share is removed and the exit status
  // stays 0.
  viewStatus = 1;
  CliResult unread = run({"remove", "music"});
  EXPECT_EQ(unread.status, 0) << unread.err;
  EXPECT_NE(unread.err.find("warning: I couldn't read the share access of share \"music\""),
            std::string::npos)
      << unread.err;
  EXPECT_EQ(slurp(config_).find("[music]"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::test
