#include "main/entry.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "commands/command_line.hpp"
#include "main/options.hpp"
#include "system/cache.hpp"
#include "workflows/chooser.hpp"

namespace tarnwick {

namespace {

void writeStderr(const std::string& text) {
  (void)writeAll(STDERR_FILENO, text);
}

}  // namespace

std::string errorLine(const Error& err) {
  // The message may carry names and paths from files other people wrote: their
  // control characters are shown as placeholders, as on the screen, so that
  // they cannot retitle or reprogram the administrator's terminal.
  return "error: " + visibleText(err.message()) + "\n";
}

int tarnwickMain(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "tarnwick";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Options options = parseOptions(program, args);
  if (options.exit) {
    (void)writeAll(options.messageToStdout ? STDOUT_FILENO : STDERR_FILENO, options.message);
    return options.exitStatus;
  }
  if (!options.command.empty()) {
    CliResult done = runCommandLine(program, options.configPath, options.command, realCliServices());
    (void)writeAll(STDOUT_FILENO, done.out);
    writeStderr(done.err);
    return done.status;
  }

  App app(Paths{.config = options.configPath, .cache = userCacheDir()}, realServices());
  auto result = runChosenWorkflow(app);
  app.flush();
  if (result) {
    return 0;
  }
  if (is(result.error(), kCancelled)) {
    writeStderr("cancelled\n");
  } else {
    writeStderr(errorLine(result.error()));
  }
  return 1;
}

}  // namespace tarnwick
