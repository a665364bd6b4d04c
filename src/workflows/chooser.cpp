/*
 * Shows the startup menu of workflows and runs the chosen one. The loop repeats only when the menu
 * returns a value other than "quit", "server" or "client". Otherwise the workflow's result, or the
 * menu's error, is the program's.
 */
#include "workflows/chooser.hpp"

#include "workflows/client.hpp"
#include "workflows/server.hpp"

namespace tarnwick {

Result<std::string> chooseStartupWorkflow(App& app) {
  return app.chooseMenu("Choose A Workflow", "", {},
                        {
                            {"s", "server", "configure server shares", ""},
                            {"c", "client", "configure client mounts", ""},
                            {"q", "quit", "Quit", ""},
                        });
}

Result<void> runChosenWorkflow(App& app) {
  for (;;) {
    auto choice = chooseStartupWorkflow(app);
    if (!choice) {
      return fail(choice.error());
    }
    if (*choice == "quit") {
      return {};
    }
    if (*choice == "server") {
      return runServerWorkflow(app);
    }
    if (*choice == "client") {
      return setupClientMount(app);
    }
  }
}

}  // namespace tarnwick
