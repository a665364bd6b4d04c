// Any smb.conf either fails with the line-too-long error or reads, writes,
// reads and writes again to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parser/document.hpp"
#include "parser/share.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto doc = tarnwick::ParseConfig(input);
  if (!doc) {
    if (!tarnwick::is(doc.error(), tarnwick::ErrLineTooLong)) {
      std::abort();
    }
    return 0;
  }
  std::string once = doc->Serialize();
  auto again = tarnwick::ParseConfig(once);
  if (!again || again->Serialize() != once) {
    std::abort();
  }
  // Reading and rebuilding every share must keep the document writable and stable too.
  for (const auto& section : doc->ShareSections()) {
    auto built = tarnwick::BuildShareSection(section.get(), tarnwick::ShareFromSection(*section));
    doc->UpsertSection(std::move(built));
  }
  std::string edited = doc->Serialize();
  auto reread = tarnwick::ParseConfig(edited);
  if (!reread || reread->Serialize() != edited) {
    std::abort();
  }
  return 0;
}
