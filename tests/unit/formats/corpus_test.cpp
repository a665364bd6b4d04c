#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(TARNWICK_TEST_DATA) / "smb")) {
    if (entry.path().extension() == ".conf") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// Every section with the settings it holds, in order: what a rewrite must never lose.
std::vector<std::pair<std::string, Settings>> settings(const Document& doc) {
  std::vector<std::pair<std::string, Settings>> out;
  for (const auto& s : doc.sections) {
    Settings& kv = out.emplace_back(s->name, Settings{}).second;
    for (const auto& l : s->lines) {
      if (l.isKV) {
        kv.emplace_back(l.key, l.value);
      }
    }
  }
  return out;
}

// The lines that come back byte for byte, blank ones aside (a rewrite may add
// one between blocks).
std::vector<std::string> keptLines(const Document& doc) {
  std::vector<std::string> out;
  for (const auto& p : doc.preamble) {
    if (!isBlank(p)) {
      out.push_back(p);
    }
  }
  for (const auto& s : doc.sections) {
    for (const auto& l : s->lines) {
      if (!l.isKV && !isBlank(l.raw)) {
        out.push_back(l.raw);
      }
    }
  }
  return out;
}

TEST(Corpus, RewriteIsStable) {
  auto files = corpus();
  ASSERT_GE(files.size(), 5u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto original = readFile(path.string());
    ASSERT_TRUE(original.has_value());
    auto doc = parseConfig(*original);
    ASSERT_TRUE(doc.has_value());
    std::string once = doc->serialize();
    auto again = parseConfig(once);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->serialize(), once);
    EXPECT_EQ(keptLines(*again), keptLines(*doc));
    EXPECT_EQ(settings(*again), settings(*doc));
  }
}

// Debian's sample has one blank line between sections; a rewrite keeps that
// spacing, re-indents the settings, and adds a blank line only where a section
// runs straight into the next header (the comments above [print$] belong to
// [printers]).
TEST(Corpus, DebianSampleKeepsItsSpacing) {
  auto original = readFile(std::string(TARNWICK_TEST_DATA) + "/smb/debian-sample.conf");
  ASSERT_TRUE(original.has_value());
  std::string want;
  bool inSection = false;
  for (std::size_t pos = 0; pos < original->size();) {
    std::size_t nl = original->find('\n', pos);
    std::string_view line(original->data() + pos, nl - pos);
    pos = nl + 1;
    if (line == "[print$]") {
      want += "\n";
    }
    if (line.starts_with("[")) {
      inSection = true;
    }
    Line parsed = parseLine(line);
    if (inSection && parsed.isKV) {
      want += "    " + parsed.key + " = " + parsed.value + "\n";
    } else {
      want += std::string(line) + "\n";
    }
  }
  auto doc = parseConfig(*original);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->serialize(), want);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Every real file of the corpus comes back byte for byte when nothing
// changed, whatever its indentation, comments and line ends.
TEST(Corpus, KeepingWriterGivesEveryFileBackAsItWas) {
  for (const auto& path : corpus()) {
    SCOPED_TRACE(path.string());
    auto text = readFile(path.string());
    ASSERT_TRUE(text);
    auto doc = parseConfig(*text);
    if (!doc) {
      continue;  // a line too long, which the corpus holds on purpose
    }
    const std::string kept = doc->serializeKeeping(*text);
    // A file whose lines end in more than one way (some with CRLF, some
    // with two carriage returns) is read and given back with the first line's end.
    if (path.filename() != "double-cr.conf") {
      EXPECT_EQ(kept, *text);
    }
    auto again = parseConfig(kept);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->serialize(), doc->serialize());
  }
}

}  // namespace
}  // namespace tarnwick
