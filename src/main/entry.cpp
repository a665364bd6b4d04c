#include "main/entry.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "main/options.hpp"

namespace tarnwick {

namespace {

void writeAll(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) {
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void writeStderr(const std::string& text) {
  writeAll(STDERR_FILENO, text);
}

}  // namespace

int tarnwickMain(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "tarnwick";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Options options = parseOptions(program, args);
  if (options.exit) {
    writeAll(options.messageToStdout ? STDOUT_FILENO : STDERR_FILENO, options.message);
    return options.exitStatus;
  }

  auto app = NewApp(options.configPath, std::make_shared<RealUserManager>(),
                    std::make_shared<OSCommandRunner>(), execLookPath);
  auto result = app->Run();
  app->flush();
  if (result) {
    return 0;
  }
  if (is(result.error(), ErrCancelled)) {
    writeStderr("cancelled\n");
  } else {
    writeStderr("error: " + result.error().message() + "\n");
  }
  return 1;
}

}  // namespace tarnwick
