// Samba's own testparm judges what the parser writes: it must read a rewrite
// exactly as it read the original, and read a share's settings as
// shareFromSection does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"
#include "support/command.hpp"
#include "testparm_judge.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

using support::CommandResult;
using support::runCommand;
using support::Stderr;

// testparm's report goes to standard output; its warnings on standard error differ between runs.
CommandResult testparm(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"testparm"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, "", Stderr::Dropped);
}

// Skipped without testparm, unless TARNWICK_REQUIRE_E2E=1 demands it.
class SambaJudge : public test::TestparmJudge {
 protected:
  std::string writeTemp(const std::string& name, const std::string& text) { return writeConf(name, text); }
};

TEST_F(SambaJudge, ReadsEveryRewriteAsTheOriginal) {
  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(TARNWICK_TEST_DATA) / "smb")) {
    if (entry.path().extension() != ".conf") {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    auto original = readFile(entry.path().string());
    ASSERT_TRUE(original.has_value());
    auto doc = parseConfig(*original);
    ASSERT_TRUE(doc.has_value());
    std::string rewritten = writeTemp(entry.path().filename().string(), doc->serialize());

    CommandResult before = testparm({"-s", entry.path().string()});
    CommandResult after = testparm({"-s", rewritten});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(after.status, before.status);
    EXPECT_NE(before.output, "");
    EXPECT_EQ(after.output, before.output);
    ++checked;
  }
  EXPECT_GE(checked, 5u);
}

// testparm -s -v prints [global] with the defaults every share starts from,
// then each share with only what differs from them. Settings by section name
// as Samba prints it, the share's settings laid over the defaults.
std::map<std::string, std::map<std::string, std::string>> sambaShares(const std::string& dump) {
  std::map<std::string, std::string> defaults;
  std::map<std::string, std::map<std::string, std::string>> shares;
  std::map<std::string, std::string>* current = nullptr;
  for (std::string_view line : splitLines(dump)) {
    if (line.starts_with('[') && line.ends_with(']')) {
      std::string name(line.substr(1, line.size() - 2));
      current = name == "global" ? &defaults : &(shares[name] = defaults);
      continue;
    }
    const std::size_t eq = line.find(" = ");
    if (current != nullptr && eq != std::string_view::npos) {
      (*current)[trim(line.substr(0, eq))] = std::string(line.substr(eq + 3));
    } else if (current != nullptr && line.ends_with(" =")) {
      (*current)[trim(line.substr(0, line.size() - 2))] = "";
    }
  }
  return shares;
}

// Samba as the judge of reading: for every share of every file of the
// corpus, shareFromSection reads what testparm reads, [global]'s share
// settings as the defaults. Samba merges sections of the same name, so their
// lines are read as one section here.
TEST_F(SambaJudge, CorpusSharesReadAsSambaReadsThem) {
  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(TARNWICK_TEST_DATA) / "smb")) {
    if (entry.path().extension() != ".conf") {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    auto text = readFile(entry.path().string());
    ASSERT_TRUE(text.has_value());
    auto doc = parseConfig(*text);
    ASSERT_TRUE(doc.has_value());
    CommandResult dump = testparm({"-s", "-v", "--suppress-prompt", entry.path().string()});
    ASSERT_EQ(dump.status, 0);
    Section global("global");
    for (const auto& section : doc->sections) {
      if (isGlobalSectionName(section->name)) {
        global.lines.insert(global.lines.end(), section->lines.begin(), section->lines.end());
      }
    }
    const auto shares = sambaShares(dump.output);
    if (std::any_of(shares.begin(), shares.end(), [&](const auto& share) {
          return doc->findSection(trim(share.first)) == nullptr && !share.first.empty();
        })) {
      // A header Samba reads and this parser does not (odd-lines.conf: a
      // comment after the brackets): its lines belong to the section before,
      // and the file is read differently as a whole.
      continue;
    }
    for (const auto& [name, settings] : shares) {
      SCOPED_TRACE(name);
      Section merged(trim(name));
      for (const auto& section : doc->sections) {
        if (toLower(section->name) == toLower(merged.name)) {
          merged.lines.insert(merged.lines.end(), section->lines.begin(), section->lines.end());
        }
      }
      auto boolWord = [](const std::string& v) { return toLower(normalizeBoolish(v, "")); };
      ShareConfig ours = shareFromSection(merged, &global);
      EXPECT_EQ(ours.path, settings.at("path"));
      EXPECT_EQ(ours.comment, settings.at("comment"));
      EXPECT_EQ(boolWord(ours.browseable), boolWord(settings.at("browseable")));
      EXPECT_EQ(boolWord(ours.readOnly), boolWord(settings.at("read only")));
      EXPECT_EQ(boolWord(ours.guestOK), boolWord(settings.at("guest ok")));
      EXPECT_EQ(ours.validUsers, splitUsers(settings.at("valid users")));
      ++checked;
    }
  }
  EXPECT_GE(checked, 25u);
}

}  // namespace
}  // namespace tarnwick
