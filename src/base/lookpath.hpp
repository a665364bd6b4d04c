#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"

namespace tarnwick {

// Finds a program on the search path: its full path, or an error. An empty
// function means the service is absent.
using LookPathFunc = std::function<Result<std::string>(const std::string& name)>;

}  // namespace tarnwick
