// Any smb.conf either fails with the line-too-long error or reads, writes,
// reads and writes again to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/share.hpp"
#include "formats/smb_conf.hpp"
#include "property.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto doc = tarnwick::parseConfig(input);
  if (!doc) {
    if (!tarnwick::is(doc.error(), tarnwick::kLineTooLong)) {
      std::abort();
    }
    return 0;
  }
  std::string once = doc->serialize();
  auto again = tarnwick::parseConfig(once);
  if (!again || again->serialize() != once) {
    std::abort();
  }
  // Reading and rebuilding every share must keep the document writable and
  // stable too, and the rebuilt share must read as the record set it: no line
  // under another name may override what was written.
  for (const auto& section : doc->shareSections()) {
    const tarnwick::ShareConfig cfg = tarnwick::shareFromSection(*section);
    auto built = tarnwick::buildShareSection(section.get(), cfg);
    const tarnwick::ShareConfig read = tarnwick::shareFromSection(built);
    tarnwick::fuzz::check(read.path == cfg.path && read.comment == cfg.comment &&
                              read.validUsers == cfg.validUsers &&
                              read.browseable == tarnwick::normalizeBoolish(cfg.browseable, "yes") &&
                              read.readOnly == tarnwick::normalizeBoolish(cfg.readOnly, "no") &&
                              read.guestOK == tarnwick::normalizeBoolish(cfg.guestOK, "no"),
                          "a rebuilt share reads as its record");
    doc->upsertSection(std::move(built));
  }
  std::string edited = doc->serialize();
  auto reread = tarnwick::parseConfig(edited);
  if (!reread || reread->serialize() != edited) {
    std::abort();
  }
  return 0;
}
