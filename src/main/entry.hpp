#pragma once

#include <string>

#include "base/error.hpp"

namespace tarnwick {

// The whole program: options, App, run, exit status. main() only calls this.
int tarnwickMain(int argc, char** argv);

// The last line on standard error for an error that ends the program:
// "error: <message>\n", control characters shown as placeholders.
[[nodiscard]] std::string errorLine(const Error& err);

}  // namespace tarnwick
