// Any smb.conf either fails with the line-too-long error or reads, writes,
// reads and writes again to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/edits.hpp"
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
  const tarnwick::Document original = *doc;
  for (const auto& section : original.shareSections()) {
    const tarnwick::ShareConfig cfg = tarnwick::shareFromSection(*section);
    tarnwick::Document one;
    one.sections.push_back(std::make_shared<tarnwick::Section>(*section));
    if (!tarnwick::applyPlan(
            one,
            tarnwick::Plan{{tarnwick::ShareEdit{section->name, tarnwick::recordEdits(cfg), {}, false, true}}},
            tarnwick::ParameterTable())) {
      continue;  // a name two sections share is refused, and that is all
    }
    tarnwick::Section built = *one.sections.at(0);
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
  // Writing back only what changed reads as the edited document does.
  auto kept = tarnwick::parseConfig(doc->serializeKeeping(input));
  tarnwick::fuzz::check(kept && kept->serialize() == edited, "the byte-keeping text reads as the edit");
  return 0;
}
