// What Samba's tools answer and the diff shown before a restore: any text is
// read without crashing, and a diff applied to the old text gives the new one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/backups.hpp"
#include "formats/samba_tools.hpp"
#include "formats/text_diff.hpp"

namespace {

using namespace tarnwick;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

// The text split after each "\n" (a last piece without one kept as it is).
std::vector<std::string> piecesOf(std::string_view text) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t len = end == std::string_view::npos ? text.size() : end + 1;
    pieces.emplace_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return pieces;
}

// Applies a unified diff as patch would, trusting its line numbers.
std::string applyDiff(std::string_view oldText, const std::vector<std::string>& diff) {
  const std::vector<std::string> old = piecesOf(oldText);
  std::string out;
  std::size_t next = 0;      // the next old line not yet copied
  bool lastWritten = false;  // the line before a "no newline" mark went to out
  for (std::size_t i = 2; i < diff.size(); ++i) {
    const std::string& line = diff[i];
    if (line.starts_with("@@ -")) {
      std::size_t start = std::strtoul(line.c_str() + 4, nullptr, 10);
      const std::size_t comma = line.find(',');
      const std::size_t space = line.find(' ', 4);
      const bool empty = comma != std::string::npos && comma < space && line[comma + 1] == '0';
      std::size_t first = empty ? start : (start == 0 ? 0 : start - 1);
      while (next < first && next < old.size()) {
        out += old[next++];
      }
      lastWritten = false;
    } else if (line == "\\ No newline at end of file") {
      if (lastWritten && !out.empty() && out.back() == '\n') {
        out.pop_back();
      }
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '-')) {
      ++next;
      if (line[0] == ' ') {
        out += line.substr(1) + "\n";
      }
      lastWritten = line[0] == ' ';
    } else if (!line.empty() && line[0] == '+') {
      out += line.substr(1) + "\n";
      lastWritten = true;
    }
  }
  while (next < old.size()) {
    out += old[next++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parsePdbeditAccounts(input);
  (void)testparmProblems(input, static_cast<int>(size % 3));
  (void)classifySmbclientAnswer(input, static_cast<int>(size % 2));
  std::vector<std::string> names;
  for (const std::string& piece : piecesOf(input)) {
    names.push_back(piece);
  }
  for (const BackupName& backup : backupNamesOf("smb.conf", names)) {
    check(backup.name.starts_with("smb.conf.bak."), "a backup is named after its file");
  }

  // The input's two halves, at the first NUL byte or in the middle.
  const std::size_t cut = input.find('\0') != std::string_view::npos ? input.find('\0') : input.size() / 2;
  const std::string_view before = input.substr(0, cut);
  const std::string_view after = input.substr(cut < input.size() ? cut + 1 : cut);
  const std::vector<std::string> diff = unifiedDiff(before, after, "a", "b");
  check(diff.empty() == (before == after), "only equal texts give no diff");
  if (!diff.empty()) {
    check(applyDiff(before, diff) == after, "the diff turns the old text into the new one");
  }
  return 0;
}
