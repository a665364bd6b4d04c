/*
 * The client mount entry point always fails, reporting the feature as not available yet.
 */
#include "app/app.hpp"

namespace tarnwick {

Result<void> setupClientMount(App&) {
  return fail("configuring client mounts is not available in this version of tarnwick yet");
}

}  // namespace tarnwick
