#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnwick {

// Reads a whole file. Errors read like "open /etc/fstab: no such file or
// directory" or "read /etc: is a directory" and keep their errno.
[[nodiscard]] Result<std::string> readFile(const std::string& path);

// Writes all of data to fd, waiting out EINTR and a non-blocking descriptor.
// A failure is the bare errno error; callers add the operation and path.
[[nodiscard]] Result<void> writeAll(int fd, std::string_view data);

}  // namespace tarnwick
