/*
 * The server workflow entry point always fails, reporting server shares as not available yet.
 */
#include "app/app.hpp"

namespace tarnwick {

Result<void> runServerWorkflow(App&) {
  return fail("configuring server shares is not available in this version of tarnwick yet");
}

}  // namespace tarnwick
