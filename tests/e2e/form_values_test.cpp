// Hostile and careless values typed into the share form of the real binary,
// judged by the real testparm on the saved file: Samba reads exactly what the
// user set, and a value it would read differently is refused and asked again.
#include <unistd.h>

#include <map>
#include <vector>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

// The fields of the share form, in the order it asks them.
const char* const kFields[] = {
    "Share name",        "Path",       "Comment", "Browseable (yes/no)", "Read only (yes/no)",
    "Guest ok (yes/no)", "Valid users"};

struct Row {
  std::string what;
  bool add = false;  // add a share, or else edit [Data], the first share
  std::string file;  // the shares of the file after [global]; {folder} is the share folder
  // What is typed into each field, in form order: "" keeps the default; every
  // answer but the last of a field is one the form must refuse and ask again.
  std::vector<std::vector<std::string>> typed;
  // section -> parameter -> what testparm reads after the save
  std::map<std::string, std::map<std::string, std::string>> reads;
};

std::string withFolder(std::string text, const std::string& folder) {
  constexpr std::string_view kMark = "{folder}";
  for (std::size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at)) {
    text.replace(at, kMark.size(), folder);
  }
  return text;
}

// testparm's value of one parameter of one section of the file.
std::string sambaReads(const std::filesystem::path& config, const std::string& section,
                       const std::string& parameter) {
  auto out = runCommand({"sh", "-c", "testparm -s --suppress-prompt \"$@\" 2>/dev/null", "sh",
                         "--section-name=" + section, "--parameter-name=" + parameter, config.string()});
  std::string value = out.output;
  while (!value.empty() && value.back() == '\n') {
    value.pop_back();
  }
  return value;
}

TEST(FormValuesE2E, SambaReadsWhatTheUserSet) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace over /etc/samba");
  E2E_REQUIRE(havePrograms({"unshare", "testparm"}), "needs util-linux and samba");
  const Row rows[] = {
      {"a comment ending in a backslash would swallow the next line",
       false,
       "[Data]\n   path = {folder}\n   comment = old\n   valid users = root\n",
       {{""}, {""}, {"Team files C:\\", "Team files"}, {""}, {""}, {""}, {""}},
       {{"Data", {{"comment", "Team files"}, {"valid users", "root"}}}}},
      {"a name with ] would merge into another share",
       true,
       "[sec]\n   path = {folder}\n   valid users = root\n",
       {{"sec]", "global]", "pub"}, {"{folder}"}, {""}, {""}, {""}, {"y"}, {""}},
       {{"sec", {{"valid users", "root"}, {"guest ok", "No"}}}, {"pub", {{"guest ok", "Yes"}}}}},
      {"y, n, on and refused words in yes/no fields",
       false,
       "[Data]\n   path = {folder}\n",
       {{""}, {""}, {""}, {"n"}, {"maybe", "on"}, {"Y"}, {""}},
       {{"Data", {{"browseable", "No"}, {"read only", "Yes"}, {"guest ok", "Yes"}}}}},
      {"a later synonym no longer overrides what the form sets",
       false,
       "[Data]\n   path = {folder}\n   guest ok = no\n   public = yes\n   read only = yes\n   writeable = "
       "yes\n",
       {{""}, {""}, {""}, {""}, {"yes"}, {"no"}, {""}},
       {{"Data", {{"read only", "Yes"}, {"guest ok", "No"}}}}},
      {"a value held only under a synonym is set",
       false,
       "[Data]\n   path = {folder}\n   public = no\n   writable = no\n",
       {{""}, {""}, {""}, {""}, {"no"}, {"yes"}, {""}},
       {{"Data", {{"read only", "No"}, {"guest ok", "Yes"}}}}},
      {"groups and substitutions are no accounts to create",
       true,
       "",
       {{"team"}, {"{folder}"}, {""}, {""}, {""}, {""}, {"@staff, +unix, %S"}},
       {{"team", {{"valid users", "@staff +unix %S"}}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SambaSandbox sandbox;
    const std::string folder = (sandbox.root() / "data").string();
    std::filesystem::create_directories(folder);
    writeText(sandbox.config(), sandbox.globalSection() + "\n" + withFolder(row.file, folder));

    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    if (row.add) {
      ASSERT_TRUE(press(term, "Server Share Editor", "a"));
    } else {
      ASSERT_TRUE(press(term, "Server Share Editor", "e"));
      ASSERT_TRUE(press(term, "Choose A Share", "1"));
    }
    for (std::size_t field = 0; field < std::size(kFields); ++field) {
      const auto& answers = row.typed[field];
      for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(answer(term, kFields[field], withFolder(answers[i], folder))) << term.dump();
        // A refused answer brings the same question back once the warning is out.
        ASSERT_TRUE(term.waitForQuiet());
      }
    }
    // Back in the menu: write, and leave the folder as it is when asked.
    ASSERT_TRUE(term.waitForQuiet());
    term.replyToEvery("Adjust this folder now", "n");
    ASSERT_TRUE(press(term, "Server Share Editor", "w")) << term.dump();
    ASSERT_TRUE(press(term, "Changes Written", "q")) << term.dump();
    auto status = term.waitExit();
    ASSERT_TRUE(status) << term.dump();
    EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();

    auto parm = runCommand({"testparm", "-s", "--suppress-prompt", sandbox.config().string()});
    EXPECT_EQ(parm.status, 0) << parm.output;
    for (const auto& [section, parameters] : row.reads) {
      for (const auto& [parameter, value] : parameters) {
        EXPECT_EQ(sambaReads(sandbox.config(), section, parameter), value)
            << "[" << section << "] " << parameter << "\n"
            << readText(sandbox.config());
      }
    }
  }
}

// A file testparm rejects already is saved over only when the user says so;
// the default keeps the edits in the menu and the file as it was.
TEST(FormValuesE2E, AFileSambaRejectsAlreadyIsSavedOverOnlyOnRequest) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace over /etc/samba");
  E2E_REQUIRE(havePrograms({"unshare", "testparm"}), "needs util-linux and samba");
  SambaSandbox sandbox;
  const std::string folder = (sandbox.root() / "data").string();
  std::filesystem::create_directories(folder);
  const std::string before = sandbox.globalSection() + "\n[Data]\n   path = " + folder +
                             "\n\n[Broken]\n   path = " + folder + "\n   guest ok = maybe\n";
  writeText(sandbox.config(), before);

  Terminal term(sandbox.programOptions());
  term.replyToEvery("Adjust this folder now", "n");
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "e"));
  ASSERT_TRUE(press(term, "Choose A Share", "1"));
  for (const char* field : kFields) {
    ASSERT_TRUE(answer(term, field, std::string_view(field) == "Comment" ? "Team files" : "")) << term.dump();
  }
  ASSERT_TRUE(term.waitForQuiet());
  ASSERT_TRUE(press(term, "Server Share Editor", "w")) << term.dump();
  ASSERT_TRUE(press(term, "Save anyway", "\r")) << term.dump();
  ASSERT_TRUE(term.waitForQuiet());
  EXPECT_EQ(readText(sandbox.config()), before);
  EXPECT_TRUE(sandbox.backups().empty());

  ASSERT_TRUE(press(term, "Server Share Editor", "w")) << term.dump();
  ASSERT_TRUE(waitForWritten(term, "Save anyway", timesWritten(term, "Save anyway") + 1)) << term.dump();
  ASSERT_TRUE(press(term, "Save anyway", "y")) << term.dump();
  ASSERT_TRUE(press(term, "Changes Written", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  // testparm reads nothing of a file it rejects: the text must hold the edit.
  EXPECT_NE(readText(sandbox.config()).find("    comment = Team files\n"), std::string::npos)
      << readText(sandbox.config());
  EXPECT_NE(normalScreenText(term).find("already rejects"), std::string::npos) << normalScreenText(term);
}

}  // namespace
}  // namespace tarnwick::e2e
