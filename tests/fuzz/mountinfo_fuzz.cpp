// The mountinfo reader: any text is read without crashing, and every mount
// point it returns is the kernel's escaped field resolved, so a line written
// back with the escapes reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/mountinfo.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;
using namespace tarnwick;

// The kernel's own escaping of a mountinfo field.
std::string escapeField(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto u = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + ((u >> 6) & 7));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto mounts = parseMountInfo(input);
  for (const auto& m : mounts) {
    check(!m.fsType.empty(), "a mount without a type");
    (void)mountStateOf(mounts, m.mountPoint);
  }
  // The input as one mount folder, written as the kernel writes it.
  const std::string folder(input.substr(0, input.find('\0')));
  if (!folder.empty()) {
    const std::string line =
        "1 0 0:1 / " + escapeField(folder) + " rw - cifs " + escapeField(folder) + " rw\n";
    const auto back = parseMountInfo(line);
    check(back.size() == 1, "an escaped line is not one mount");
    check(back[0].mountPoint == folder, "the folder does not read back");
    check(back[0].source == folder, "the source does not read back");
  }
  return 0;
}
