// The mount.cifs credentials text: any text is read without crashing, values
// read from it are written back as the same values, a file saved with CRLF line
// ends reads the same, and the values a mount can be saved with (one line each,
// a domain that buildFstabLine takes) come back unchanged, none spilling into
// another line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/fstab.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;

using namespace tarnwick;

// A value a one-line setting can hold: the reader takes a final carriage
// return as part of a CRLF line end.
bool isOneLine(std::string_view value) {
  return value.find('\n') == std::string_view::npos && !value.ends_with('\r');
}

CIFSMountConfig mountWith(const CIFSCredentials& creds) {
  CIFSMountConfig config;
  config.server = "nas";
  config.share = "media";
  config.mountPoint = "/mnt/media";
  config.username = creds.username;
  config.password = creds.password;
  config.domain = creds.domain;
  return config;
}

void checkWrittenBack(const CIFSCredentials& creds) {
  const auto text = buildCIFSCredentials(mountWith(creds));
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  check(text.ends_with('\n'), "the credentials text does not end its last line");
  check(lines == (creds.domain.empty() ? 2u : 3u), "a value spills into another line");
  check(parseCIFSCredentials(text) == creds, "the credentials text reads back as other values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as a credentials file.
  const auto creds = parseCIFSCredentials(input);
  for (const auto* value : {&creds.username, &creds.password, &creds.domain}) {
    check(value->find('\n') == std::string::npos, "a value read holds a line feed");
  }
  if (isOneLine(creds.username) && isOneLine(creds.password) && isOneLine(creds.domain)) {
    checkWrittenBack(creds);
  }
  if (input.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (const char c : input) {
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    check(parseCIFSCredentials(crlf) == creds, "CRLF line ends change the values");
  }

  // The input as user name, password and domain separated by NUL bytes.
  const auto first = input.find('\0');
  const auto second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  CIFSCredentials values;
  values.username = input.substr(0, first);
  if (first != std::string_view::npos) {
    values.password = input.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
  }
  if (second != std::string_view::npos) {
    values.domain = input.substr(second + 1);
  }
  if (isOneLine(values.username) && isOneLine(values.password) && buildFstabLine(mountWith(values))) {
    checkWrittenBack(values);
  }
  return 0;
}
