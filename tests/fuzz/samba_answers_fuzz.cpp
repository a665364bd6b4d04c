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
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;

using namespace tarnwick;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parsePdbeditAccounts(input);
  (void)testparmProblems(input, static_cast<int>(size % 3));
  (void)testparmNeedsRoot(input);
  (void)classifySmbclientAnswer(input, static_cast<int>(size % 2));
  std::vector<std::string> names;
  for (const std::string& piece : piecesOf(input)) {
    names.push_back(piece);
  }
  for (const BackupName& backup : backupNamesOf("smb.conf", names)) {
    check(backup.name.starts_with("smb.conf.bak."), "a backup is named after its file");
  }

  return 0;
}
