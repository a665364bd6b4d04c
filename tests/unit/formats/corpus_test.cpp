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
// spacing and re-indents the settings. The comments right above [print$] are
// that share's: no blank line comes between them and its header.
TEST(Corpus, DebianSampleKeepsItsSpacing) {
  auto original = readFile(std::string(TARNWICK_TEST_DATA) + "/smb/debian-sample.conf");
  ASSERT_TRUE(original.has_value());
  std::string want;
  bool inSection = false;
  for (std::size_t pos = 0; pos < original->size();) {
    std::size_t nl = original->find('\n', pos);
    std::string_view line(original->data() + pos, nl - pos);
    pos = nl + 1;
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

// Deleting any share of a real file takes out its header and its lines and
// nothing else, but the comment lines that stand right above the next header.
TEST(Corpus, DeletingAShareTakesOutItsOwnLinesAndNoOthers) {
  const auto isComment = [](std::string_view line) {
    const std::string_view text = trimView(line);
    return !text.empty() && (text.front() == '#' || text.front() == ';');
  };
  std::size_t deletions = 0;
  for (const auto& path : corpus()) {
    auto text = readFile(path.string());
    ASSERT_TRUE(text);
    auto doc = parseConfig(*text);
    if (!doc || path.filename() == "double-cr.conf") {
      continue;  // a line too long; line ends of two kinds, given back as the first
    }
    const std::vector<std::string_view> lines = splitLines(*text);
    // Where each section's header stands among the file's lines.
    std::vector<std::size_t> headers;
    std::size_t at = doc->preamble.size();
    for (const auto& section : doc->sections) {
      headers.push_back(at);
      at += 1;
      for (const Line& line : section->lines) {
        at += 1 + static_cast<std::size_t>(std::count(line.raw.view().begin(), line.raw.view().end(), '\n'));
      }
    }
    const std::size_t ends = text->ends_with('\n') ? lines.size() - 1 : lines.size();
    for (std::size_t i = 0; i < doc->sections.size(); ++i) {
      const std::string name = doc->sections[i]->name;
      if (doc->findSection(name) != doc->sections[i]) {
        continue;  // deleteSection takes the first of a name
      }
      SCOPED_TRACE(path.filename().string() + ": [" + name + "]");
      const bool last = i + 1 == doc->sections.size();
      const std::size_t end = last ? ends : headers[i + 1];
      std::size_t stay = end;
      while (!last && stay > headers[i] + 1 && isComment(lines[stay - 1])) {
        --stay;
      }
      std::vector<std::string> want(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(headers[i]));
      want.insert(want.end(), lines.begin() + static_cast<std::ptrdiff_t>(stay), lines.end());
      std::string expected = join(want, "\n");
      if (last && ends == lines.size() && headers[i] > 0) {
        expected += "\n";  // the line before it keeps the break it had
      }
      Document copy = *doc;
      ASSERT_TRUE(copy.deleteSection(name));
      EXPECT_EQ(copy.serializeKeeping(*text), expected);
      ++deletions;
    }
  }
  EXPECT_GT(deletions, 30U);
}

}  // namespace
}  // namespace tarnwick
