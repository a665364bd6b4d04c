// The documents of `shares apply`: any text is read or refused without
// crashing, and a document that is read applies to a file either whole or not
// at all: a refusal leaves the file's text as it was, and what is applied
// stays one line per setting that testparm could read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/desired.hpp"
#include "formats/share_document.hpp"
#include "formats/smb_conf.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;
using namespace tarnwick;

constexpr std::string_view kFile =
    "# kept\n[global]\n   workgroup = W\n[docs]\n   path = /srv/docs\n[homes]\n   browseable = no\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto desired = parseShareDocument(input);
  if (!desired) {
    return 0;
  }
  for (const bool prune : {false, true}) {
    auto doc = parseConfig(kFile);
    check(doc.has_value(), "the fixture does not parse");
    const auto applied = applyDesiredShares(*doc, *desired, ParameterTable(), prune);
    const std::string after = doc->serializeKeeping(kFile);
    if (!applied) {
      check(after == kFile, "a refused document changed the file");
      continue;
    }
    check(after.starts_with("# kept\n[global]\n   workgroup = W\n"), "the global section changed");
    check(after.find("[homes]") != std::string::npos, "a prune removed [homes]");
    auto again = parseConfig(after);
    check(again.has_value(), "the result does not parse");
    check(again->sections.size() == doc->sections.size(), "a value spilled into a section header");
  }
  return 0;
}
