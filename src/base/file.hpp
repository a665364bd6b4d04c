#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnwick {

// Reads a whole file. Errors read like "open /etc/fstab: no such file or
// directory" or "read /etc: is a directory" and keep their errno.
[[nodiscard]] Result<std::string> readFile(const std::string& path);

}  // namespace tarnwick
