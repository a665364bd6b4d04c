// Samba's registry as a store: the fewest net conf calls for a change, what
// they refuse, what a failed step puts back, and the real net conf on a
// registry of the test's own.
#include "core/registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "support/fakes.hpp"
#include "system/capture.hpp"
#include "system/process.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// A parse failure is recorded through EXPECT, but an empty Document is still returned, so the test
// goes on.
Document parse(std::string_view text) {
  auto doc = parseConfig(text);
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : Document{};
}

// Writes each NetConfCall on one line: the arguments joined by spaces, then " <<" and the standard
// input, with newlines and tabs escaped. That keeps a whole call on one line of the expected text.
std::string callsText(const std::vector<NetConfCall>& calls) {
  std::vector<std::string> lines;
  for (const NetConfCall& call : calls) {
    std::string input = call.input.value_or("");
    for (auto [from, to] : {std::pair{"\n", "\\n"}, std::pair{"\t", "\\t"}}) {
      // The replacement is two characters long. Stepping by 2 continues the search just past the
      // inserted text.
      for (std::size_t at = 0; (at = input.find(from, at)) != std::string::npos; at += 2) {
        input.replace(at, 1, to);
      }
    }
    // An absent input (as opposed to an empty one) leaves out the "<<" part.
    lines.push_back(join(call.args, " ") + (call.input ? " <<" + input : ""));
  }
  return join(lines, "\n");
}

// This text serves both as the "before" document for call planning and as the fake registry's list
// output.
constexpr std::string_view kDocs =
    "[global]\n"
    "\tworkgroup = HOME\n"
    "\n"
    "[docs]\n"
    "\tpath = /srv/docs\n"
    "\tcomment = Team\n"
    "\tread only = no\n"
    "\n";

// One changed or removed value gives a single setparm or delparm. Several changes in one share
// give a single import of the whole share through /dev/stdin, which net conf applies in one
// transaction. A new share with one setting gets a setparm; a new share with more settings gets an
// import.
TEST(RegistryCalls, TheFewestCallsForEachChange) {
  struct Case {
    const char* what;
    std::string after;
    std::string calls;
  };
  const std::string docs = std::string(kDocs);
  const Case cases[] = {
      {"nothing changed", docs, ""},
      {"one value",
       "[global]\n\tworkgroup = HOME\n[docs]\n\tpath = /srv/docs\n\tcomment = Files\n\tread only = no\n",
       "setparm -- docs comment Files"},
      {"one setting gone", "[global]\n\tworkgroup = HOME\n[docs]\n\tpath = /srv/docs\n\tread only = no\n",
       "delparm -- docs comment"},
      {"two changes: one import, made in one transaction",
       "[global]\n\tworkgroup = HOME\n[docs]\n\tpath = /srv/docs\n\tread only = yes\n\tguest ok = no\n",
       "import -- /dev/stdin docs <<[docs]\\n\\tpath = /srv/docs\\n\\tread only = yes\\n\\tguest ok = no\\n"},
      {"a new share of one setting", docs + "[new]\n\tpath = /srv/new\n", "setparm -- new path /srv/new"},
      {"a new share of more", docs + "[new]\n\tpath = /srv/new\n\tcomment = x\n",
       "import -- /dev/stdin new <<[new]\\n\\tpath = /srv/new\\n\\tcomment = x\\n"},
      {"a share gone", "[global]\n\tworkgroup = HOME\n", "delshare -- docs"},
      {"another case of the name",
       "[global]\n\tworkgroup = HOME\n[Docs]\n\tpath = /srv/docs\n\tcomment = Team\n\tread only = no\n",
       "import -- /dev/stdin Docs <<[Docs]\\n\\tpath = /srv/docs\\n\\tcomment = Team\\n\\tread only = no\\n"},
      {"[global] like any section",
       "[global]\n\tworkgroup = WORK\n[docs]\n\tpath = /srv/docs\n\tcomment = "
       "Team\n\tread only = no\n",
       "setparm -- global workgroup WORK"},
      {"a value that begins with a dash stays one argument",
       "[global]\n\tworkgroup = HOME\n[docs]\n\tpath = /srv/docs\n\tcomment = -rf\n\tread only = no\n",
       "setparm -- docs comment -rf"},
      {"an include, which only an import writes",
       "[global]\n\tworkgroup = HOME\n[docs]\n\tpath = /srv/docs\n\tcomment = Team\n\tread only = no\n"
       "\tinclude = /etc/samba/docs.conf\n",
       "import -- /dev/stdin docs <<[docs]\\n\\tpath = /srv/docs\\n\\tcomment = Team\\n\\tread only = no\\n"
       "\\tinclude = /etc/samba/docs.conf\\n"},
      {"new shares first, removals last", "[global]\n\tworkgroup = HOME\n[other]\n\tpath = /srv/other\n",
       "setparm -- other path /srv/other\n"
       "delshare -- docs"},
  };
  for (const Case& c : cases) {
    auto calls = registryCalls(parse(kDocs), parse(c.after));
    ASSERT_TRUE(calls) << c.what << ": " << calls.error().message();
    EXPECT_EQ(callsText(*calls), c.calls) << c.what;
  }
}

// Each case starts from an empty registry, and the error message must name the cause. Control
// characters and a trailing backslash would be stored as something other than what the text says,
// so they are refused.
TEST(RegistryCalls, RefusesWhatNetConfWouldStoreAsSomethingElse) {
  struct Case {
    const char* what;
    std::string after;
    const char* says;
  };
  const Case cases[] = {
      {"a control character", "[docs]\n\tpath = /srv/docs\n\tcomment = a\x1b]0;x\n", "control characters"},
      {"a value that ends with a backslash", "[docs]\n\tpath = /srv/docs\n\tcomment = C:\\\n", "backslash"},
      {"an escape in a name",
       "[do\x1b"
       "cs]\n\tpath = /srv/docs\n",
       "control characters"},
  };
  for (const Case& c : cases) {
    auto calls = registryCalls(parse(""), parse(c.after));
    ASSERT_FALSE(calls) << c.what << ": " << callsText(*calls);
    EXPECT_NE(calls.error().message().find(c.says), std::string::npos)
        << c.what << ": " << calls.error().message();
  }
  // A section name containing "]" cannot come out of parseConfig, so the Document is built by
  // hand.
  Document bracket;
  bracket.sections.push_back(
      std::make_shared<Section>("do]cs", std::vector<Line>{parseLine("path = /srv/docs")}));
  auto named = registryCalls(parse(""), bracket);
  ASSERT_FALSE(named);
  EXPECT_NE(named.error().message().find("[ or ]"), std::string::npos) << named.error().message();
  // What was already there and stays as it was is none of the change's business.
  auto untouched = registryCalls(parse("[docs]\n\tcomment = C:\\\n"), parse("[docs]\n\tcomment = C:\\\n"));
  ASSERT_TRUE(untouched);
  EXPECT_TRUE(untouched->empty());
}

// Only [global] is read. Names and values compare without case or spaces ("configbackend"), and
// the last line wins, so "config backend = file" undoes an earlier "registry". A backend of
// registry outranks include = registry. Commented lines and a file path that merely ends in
// "registry" count for nothing.
TEST(RegistryUse, IsReadFromGlobalAsSambaReadsIt) {
  struct Case {
    const char* text;
    RegistryUse use;
  };
  const Case cases[] = {
      {"[global]\n  workgroup = X\n", RegistryUse::None},
      {"[global]\n  include = registry\n", RegistryUse::Include},
      {"[global]\n  Include = Registry\n", RegistryUse::Include},
      {"[global]\n  config backend = registry\n", RegistryUse::Backend},
      {"[global]\n  configbackend = registry\n  config backend = file\n", RegistryUse::None},
      {"[global]\n  include = registry\n  config backend = registry\n", RegistryUse::Backend},
      {"[global]\n  ; include = registry\n", RegistryUse::None},
      {"[docs]\n  include = registry\n", RegistryUse::None},
      {"[global]\n  include = /etc/samba/registry\n", RegistryUse::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registryUse(parse(c.text)), c.use) << c.text;
  }
}

// netCommand wraps the call in a shell script that prints standard output, the token, standard
// error, and the token followed by the exit status. The shell itself exits 0 even though the
// command exits 7. argv[0] is dropped because runCaptured takes the program name separately.
TEST(NetAnswer, TellsOutputErrorAndStatusApartThroughTheShell) {
  const std::string token = "tarnwick-net-test";
  auto ran = runCaptured("sh", [&] {
    std::vector<std::string> argv =
        netCommand(token, false, {"sh", "-c", "printf 'a\\n\\nb\\n'; echo 'refused: x' >&2; exit 7"});
    return std::vector<std::string>(argv.begin() + 1, argv.end());
  }());
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->status, 0) << ran->output;
  auto answer = parseNetAnswer(ran->output, token);
  ASSERT_TRUE(answer) << ran->output;
  EXPECT_EQ(answer->status, 7);
  EXPECT_EQ(answer->out, "a\n\nb\n");
  EXPECT_EQ(answer->err, "refused: x\n");
  // Output without the token marker cannot be split, so parseNetAnswer fails.
  EXPECT_FALSE(parseNetAnswer("a\nb\n", token)) << "no marker: nothing to read";
}

// Under include = registry, the registry's global lines are inserted at the include, and the
// file's later lines still follow them. Registry shares replace file shares of the same name
// (matched without case) and come after the file-only shares.
TEST(ServedConfiguration, TheRegistrysGlobalStandsAtTheIncludeAndItsSharesReplaceTheFiles) {
  const Document file = parse(
      "[global]\n"
      "    server string = file before\n"
      "    include = registry\n"
      "    workgroup = FILEWG\n"
      "[docs]\n"
      "    path = /srv/file\n"
      "[only]\n"
      "    path = /srv/only\n");
  const Document registry = parse(
      "[global]\n\tserver string = reg string\n\tworkgroup = REGWG\n"
      "[DOCS]\n\tpath = /srv/reg\n");
  // As testparm -s reads the same two (Samba 4.17): server string from the
  // registry, workgroup from the file's later line, [docs] the registry's alone.
  EXPECT_EQ(servedConfiguration(file, &registry, RegistryUse::Include).serialize(),
            "[global]\n"
            "    server string = file before\n"
            "    include = registry\n"
            "    server string = reg string\n"
            "    workgroup = REGWG\n"
            "    workgroup = FILEWG\n"
            "\n"
            "[only]\n"
            "    path = /srv/only\n"
            "\n"
            "[DOCS]\n"
            "    path = /srv/reg\n");
  // As the config backend, the registry alone is served. With no registry, the file is served
  // unchanged.
  EXPECT_EQ(servedConfiguration(file, &registry, RegistryUse::Backend).serialize(), registry.serialize());
  EXPECT_EQ(servedConfiguration(file, nullptr, RegistryUse::Include).serialize(), file.serialize());

  // globalSettingStore names the store whose line has the last word. "server string" comes from
  // the registry, whose line follows the file's earlier one. A setting set nowhere falls to the
  // file under Include and to the registry under Backend.
  EXPECT_EQ(globalSettingStore(file, &registry, RegistryUse::Include, "server string", ParameterTable()),
            StoreKind::Registry);
  EXPECT_EQ(globalSettingStore(file, &registry, RegistryUse::Include, "workgroup", ParameterTable()),
            StoreKind::File)
      << "the file's line after the include has the last word";
  EXPECT_EQ(globalSettingStore(file, &registry, RegistryUse::Include, "map to guest", ParameterTable()),
            StoreKind::File);
  EXPECT_EQ(globalSettingStore(file, &registry, RegistryUse::Backend, "map to guest", ParameterTable()),
            StoreKind::Registry);
}

// A net that answers by a script and records what it was asked: the words
// after "conf", with "scratch " in front for the registry of the check.
class FakeNet {
 public:
  // Holds the registry as list prints it. It is also the source of the share names that listshares
  // returns.
  std::string listText;
  // Each entry holds the words after "conf", with "scratch " in front when the call used a config
  // other than configPath.
  std::vector<std::string> calls;
  // Runs parallel to calls and holds each call's standard input, or "" when there was none.
  std::vector<std::string> inputs;
  // Answers one call: its exit status, what it prints and what it says on
  // standard error. Unset: success, and the list for list.
  std::function<int(const std::string& call, std::string& out, std::string& err)> answer;

  // The returned runner captures this, so the FakeNet must outlive every store built from it.
  ProgramRun run() {
    return [this](const std::vector<std::string>& argv,
                  std::optional<std::string_view> input) -> Result<std::string> {
      // sh -c SCRIPT sh TOKEN MODE net -s CONF conf VERB ...
      const std::string& token = argv.at(4);
      // Any config path that does not start with configPath counts as the check's own registry,
      // wherever its folder is.
      const bool scratch = !argv.at(8).starts_with(configPath);
      std::vector<std::string> words(argv.begin() + 10, argv.end());
      const std::string call = (scratch ? "scratch " : "") + join(words, " ");
      calls.push_back(call);
      inputs.push_back(input ? std::string(*input) : "");
      std::string out;
      std::string err;
      int status = 0;
      if (answer) {
        status = answer(call, out, err);
      } else if (call == "list") {
        out = listText;
      }
      // listshares is answered from the section names in listText, unless the script has already
      // given output or a failure.
      if (call == "listshares" && out.empty() && status == 0) {
        for (const auto& section : parse(listText).sections) {
          out += section->name + "\n";
        }
      }
      // Builds the reply in the marker format that parseNetAnswer splits: output, token, error,
      // then token and status.
      return out + "\n" + token + "\n" + err + "\n" + token + " " + std::to_string(status);
    };
  }
  // This must be set before the runner is used, because every call is sorted into real or scratch
  // against it.
  std::string configPath;
};

// Every request for root is refused, so a store in these tests must reach net without going
// through this route.
class NeverRoot : public RootRoute {
 public:
  Result<void> permit(const RootAsk&) override { return fail(kRootDeclined); }
  Result<std::string> run(const std::vector<std::string>&) override { return fail("no root here"); }
};

class RegistryFake : public ::testing::Test {
 protected:
  // The fake's configPath is the test's smb.conf, so calls that name it are recorded as real. The
  // listed registry starts out as kDocs.
  void SetUp() override {
    config_ = dir_ / "smb.conf";
    writeFixture(config_, "[global]\n\tinclude = registry\n");
    net_.configPath = config_;
    net_.listText = std::string(kDocs);
  }
  // The predicate says yes, matching what RegistryReal's geteuid check reports for root. The fixed
  // clock makes the backup name predictable, and the path lookup finds only net.
  RegistryStore store() {
    return RegistryStore(
        config_, root_, [] { return true; }, [] { return std::time_t{1765000000}; }, net_.run(),
        fakeLookPath({"net"}));
  }
  // Keeps only the calls made against the real registry, dropping the check's own.
  std::vector<std::string> realCalls() const {
    std::vector<std::string> out;
    for (const auto& c : net_.calls) {
      if (!c.starts_with("scratch ")) {
        out.push_back(c);
      }
    }
    return out;
  }

  TempDir dir_;
  std::string config_;
  FakeNet net_;
  NeverRoot root_;
};

// write first replays the change on a scratch registry. It then lists again to compare against the
// read, lists the shares, and only then imports into the real registry. The backup name ends in
// the fixed clock's time in UTC, holds the registry as it was read, and is readable by its owner
// alone.
TEST_F(RegistryFake, AChangeIsCheckedInARegistryOfItsOwnThenMadeAfterTheBackup) {
  RegistryStore registry = store();
  auto read = registry.read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, kDocs);
  const std::string after = std::string(kDocs) + "[new]\n\tpath = /srv/new\n\tcomment = New\n";
  auto saved = registry.write(*read, after);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(join(net_.calls, "\n"),
            "list\n"
            "scratch import -- /dev/stdin new\n"
            "list\n"
            "listshares\n"
            "import -- /dev/stdin new");
  EXPECT_EQ(net_.inputs.back(), "[new]\n\tpath = /srv/new\n\tcomment = New\n");
  EXPECT_EQ(saved->backup, config_ + ".registry.bak.20251206T054640Z");
  EXPECT_EQ(readRegularFile(saved->backup).value_or(""), kDocs);
  struct stat st{};
  ASSERT_EQ(::stat(saved->backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST_F(RegistryFake, SambasRefusalInTheCheckIsShownWordForWordAndTheRegistryIsNotTouched) {
  // The import fails with only a generic code on standard output. The test expects the error to
  // carry the words that the scratch setparm of the single value gives on standard error.
  net_.answer = [&](const std::string& call, std::string& out, std::string& err) {
    if (call == "list") {
      out = net_.listText;
    }
    if (call == "scratch import -- /dev/stdin docs") {
      out = "error importing service docs: SBC_ERR_INVALID_PARAM\n";
      return 255;
    }
    if (call == "scratch setparm -- docs read only maybe") {
      err = "invalid value 'maybe' given for parameter 'read only'\n";
      return 255;
    }
    return 0;
  };
  RegistryStore registry = store();
  auto read = registry.read();
  ASSERT_TRUE(read);
  auto saved =
      registry.write(*read, "[global]\n\tworkgroup = HOME\n[docs]\n\tpath = /srv/d\n\tread only = maybe\n");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(is(saved.error(), kRegistryRefuses));
  EXPECT_NE(saved.error().message().find("invalid value 'maybe' given for parameter 'read only'"),
            std::string::npos)
      << saved.error().message();
  // With the refusal caught in the scratch registry, the real one only ever sees the first list,
  // and no backup file is made.
  EXPECT_EQ(join(realCalls(), "\n"), "list") << "nothing but the first reading reached the registry";
  EXPECT_FALSE(fs::exists(config_ + ".registry.bak.20251206T054640Z"));
}

TEST_F(RegistryFake, AChangeMadeAfterTheReadIsNeverOverwritten) {
  RegistryStore registry = store();
  auto read = registry.read();
  ASSERT_TRUE(read);
  // Another writer adds a share after the read, so the list taken before writing no longer matches
  // what was read.
  net_.listText += "[theirs]\n\tpath = /srv/theirs\n";
  auto saved = registry.write(*read, "[global]\n\tworkgroup = HOME\n");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(is(saved.error(), kChangedMeanwhile));
  // The last real call is that comparing list, so nothing is written once the difference is seen.
  EXPECT_EQ(realCalls().back(), "list");
}

// The change rewrites global, adds [new] and deletes [docs]. Since removals come last, the
// delshare fails after the other steps have landed.
TEST_F(RegistryFake, AStepThatFailsPutsBackWhatTheStepsBeforeItChanged) {
  net_.answer = [&](const std::string& call, std::string& out, std::string& err) {
    if (call == "list") {
      out = net_.listText;
    }
    if (call == "delshare -- docs") {
      err = "Error deleting share docs: SBC_ERR_BADFILE\n";
      return 255;
    }
    return 0;
  };
  RegistryStore registry = store();
  auto read = registry.read();
  ASSERT_TRUE(read);
  auto saved = registry.write(*read, "[global]\n\tworkgroup = WORK\n[new]\n\tpath = /srv/new\n");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(is(saved.error(), kRegistryRefuses));
  EXPECT_NE(saved.error().message().find("SBC_ERR_BADFILE"), std::string::npos) << saved.error().message();
  EXPECT_NE(saved.error().message().find("I put the registry back as it was"), std::string::npos)
      << saved.error().message();
  const std::vector<std::string> calls = realCalls();
  ASSERT_GE(calls.size(), 4U);
  // The undo runs in reverse: [docs] is imported back, [new] is deleted, [global] is imported with
  // its old text, and a list follows.
  EXPECT_EQ(join(std::vector<std::string>(calls.end() - 4, calls.end()), "\n"),
            "import -- /dev/stdin docs\n"
            "delshare -- new\n"
            "import -- /dev/stdin global\n"
            "list");
  // The input just before the final list is the global import, which carries the workgroup as it
  // was read.
  EXPECT_EQ(net_.inputs[net_.inputs.size() - 2], "[global]\n\tworkgroup = HOME\n");
}

// The real net conf, on a registry in a folder of the test's own.
class RegistryReal : public ::testing::Test {
 protected:
  // Without net the test is skipped, or failed when requireRootTests asks for it. Every state,
  // private, lock, cache and pid directory points into dir_, so net conf's registry lives there.
  // TMPDIR is redirected so the check's scratch folders land in tmp_.
  void SetUp() override {
    if (!execLookPath("net")) {
      if (requireRootTests()) {
        FAIL() << "net (samba-common-bin) is required";
      }
      GTEST_SKIP() << "needs net (samba-common-bin)";
    }
    config_ = dir_ / "smb.conf";
    writeFixture(config_, "[global]\n\tstate directory = " + dir_.path() +
                              "\n\tprivate dir = " + dir_.path() + "\n\tlock directory = " + dir_.path() +
                              "\n\tcache directory = " + dir_.path() + "\n\tpid directory = " + dir_.path() +
                              "\n\tinclude = registry\n");
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  // TMPDIR is unset, not restored to any earlier value.
  void TearDown() override { ::unsetenv("TMPDIR"); }
  RegistryStore store() {
    // The clock moves on by one for each call, so two writes in one test get distinct backup
    // names. A non-zero exit from the runner becomes an error rather than output.
    return RegistryStore(
        config_, root_, [] { return ::geteuid() == 0; }, [this] { return now_++; },
        [](const std::vector<std::string>& argv,
           std::optional<std::string_view> input) -> Result<std::string> {
          auto ran =
              runCapturedWithInput(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), input);
          if (!ran) {
            return fail(ran.error());
          }
          if (ran->status != 0) {
            return fail(Error::exited(ran->status));
          }
          return ran->output;
        },
        execLookPath);
  }

  TempDir dir_;
  TempDir tmp_;
  std::string config_;
  NeverRoot root_;
  std::time_t now_ = 1765000000;
};

TEST_F(RegistryReal, ChangesLandAndARefusedValueChangesNothing) {
  RegistryStore registry = store();
  auto empty = registry.read();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->text, "");
  // The value "-rf = yes" both starts with a dash and contains "=". It must come back unchanged.
  auto added = registry.write(*empty,
                              "[docs]\n\tpath = /srv/docs\n\tcomment = -rf = yes\n\tread only = no\n"
                              "[one]\n\tpath = /srv/one\n");
  ASSERT_TRUE(added) << added.error().message();
  auto read = registry.read();
  ASSERT_TRUE(read);
  // The read-back text ends each share with a blank line, unlike the text that was written.
  EXPECT_EQ(read->text,
            "[docs]\n\tpath = /srv/docs\n\tcomment = -rf = yes\n\tread only = no\n\n"
            "[one]\n\tpath = /srv/one\n\n");
  // The registry started empty, so the first backup is an empty file.
  EXPECT_EQ(readRegularFile(added->backup).value_or("?"), "") << "the backup holds the registry before";

  struct Refusal {
    const char* setting;
    const char* words;
  };
  // Each refusal puts one bad line into [docs]: an invalid boolean, a global-only setting, and an
  // unknown name. Samba's own words must appear in the error.
  const Refusal refusals[] = {
      {"read only = maybe", "invalid value 'maybe' given for parameter 'read only'"},
      {"workgroup = HOME", "Global parameter 'workgroup' not allowed in service definition"},
      {"no such setting = 1", "Unknown parameter encountered: \"no such setting\""},
  };
  for (const Refusal& r : refusals) {
    auto refused = registry.write(*read, "[docs]\n\tpath = /srv/docs\n\tcomment = x\n\t" +
                                             std::string(r.setting) + "\n[one]\n\tpath = /srv/one\n");
    ASSERT_FALSE(refused) << r.setting;
    EXPECT_TRUE(is(refused.error(), kRegistryRefuses)) << refused.error().message();
    EXPECT_NE(refused.error().message().find(r.words), std::string::npos) << refused.error().message();
    auto after = registry.read();
    ASSERT_TRUE(after);
    // After each refusal, the registry still reads as it did before the write.
    EXPECT_EQ(after->text, read->text) << r.setting;
  }

  // This change removes [one] and changes one comment.
  auto removed = registry.write(*read, "[docs]\n\tpath = /srv/docs\n\tcomment = Team\n\tread only = no\n");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(readRegularFile(removed->backup).value_or("?"), read->text);
  auto last = registry.read();
  ASSERT_TRUE(last);
  // The changed value goes by setparm, and the registry lists it after the values left untouched,
  // so "comment" moves to the end.
  EXPECT_EQ(last->text, "[docs]\n\tpath = /srv/docs\n\tread only = no\n\tcomment = Team\n\n");
  // The check's scratch registry is removed along with its folder, which leaves tmp_ empty.
  EXPECT_TRUE(fs::is_empty(tmp_.path())) << "the registry of the check goes with its folder";
}

}  // namespace
}  // namespace tarnwick::test
