#pragma once

#include <string>

#include "app/app.hpp"
#include "base/error.hpp"

namespace tarnwick {

// The workflow chooser: "server", "client" or "quit".
[[nodiscard]] Result<std::string> chooseStartupWorkflow(App& app);

// The top-level loop: the workflow chooser, then one workflow, whose result is
// the program's.
[[nodiscard]] Result<void> runChosenWorkflow(App& app);

}  // namespace tarnwick
