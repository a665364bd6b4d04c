#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnwick {

// Reads a whole file. Errors read like "open /etc/fstab: no such file or
// directory" or "read /etc: is a directory" and keep their errno.
[[nodiscard]] Result<std::string> readFile(const std::string& path);

// The largest configuration file read: far above any real smb.conf or fstab,
// far below what would exhaust memory.
inline constexpr std::size_t kMaxConfigFile = std::size_t{256} << 20;

// Reads a whole file that must be a regular file (a FIFO, a device or a
// folder is refused without blocking) of at most maxBytes. Without
// followLinks, a symbolic link is refused too.
[[nodiscard]] Result<std::string> readRegularFile(const std::string& path,
                                                  std::size_t maxBytes = kMaxConfigFile,
                                                  bool followLinks = true);

// Writes all of data to fd, waiting out EINTR and a non-blocking descriptor.
// A failure is the bare errno error; callers add the operation and path.
[[nodiscard]] Result<void> writeAll(int fd, std::string_view data);

}  // namespace tarnwick
