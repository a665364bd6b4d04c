// The reader of full_audit's lines in the journal's, syslog's and Samba's own
// log text: any text is read without crashing, every entry found is of the
// share asked for with an operation and a result as full_audit writes them,
// its line in the viewer carries no control character, the entries come out
// in the order of their times, and a filter keeps only entries it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/audit_log.hpp"
#include "formats/samba_params.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;
using namespace tarnwick;

bool visible(std::string_view line) {
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<AuditEntry> entries = parseAuditLines(input, "docs");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const AuditEntry& e = entries[i];
    check(sambaNamesEqual(e.share, "docs"), "an entry of another share");
    check(!e.operation.empty() && (e.result == "ok" || e.result.starts_with("fail")),
          "an entry full_audit would not write");
    check(visible(auditLine(e)), "a control character reaches the viewer");
    check(i == 0 || !(e.sortKey < entries[i - 1].sortKey), "entries out of the order of their times");
  }
  const std::vector<AuditEntry> some = filterAudit(entries, input.substr(0, std::min<std::size_t>(size, 8)));
  check(some.size() <= entries.size(), "a filter gives more than it was given");
  return 0;
}
