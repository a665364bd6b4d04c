// Runs one operation of the app unit with the real services, as the program
// would, and reports like the entry point: "error: ..." on standard error and
// status 1. Usage:
//   privilege_driver write-config PATH TEXT
//   privilege_driver write-fstab PATH TEXT
//   privilege_driver create-user NAME
//   privilege_driver create-folder PATH
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "formats/smb_conf.hpp"
#include "workflows/accounts.hpp"
#include "workflows/folders.hpp"
#include "workflows/save.hpp"

namespace {

using namespace tarnwick;

Result<void> runOperation(App& app, const std::string& operation, int argc, char** argv) {
  if (operation == "write-config" && argc == 4) {
    app.configPath = argv[2];
    Result<Document> doc = parseConfig(argv[3]);
    if (!doc) {
      return fail(doc.error());
    }
    return writeConfig(app, *doc);
  }
  if (operation == "write-fstab" && argc == 4) {
    app.fstabPath = argv[2];
    return writeFstabContents(app, argv[3]);
  }
  if (operation == "create-user" && argc == 3) {
    return createUser(app, argv[2]);
  }
  if (operation == "create-folder" && argc == 3) {
    return createDirectory(app, argv[2]);
  }
  return fail(
      "usage: privilege_driver write-config|write-fstab PATH TEXT | create-user NAME | create-folder PATH");
}

}  // namespace

int main(int argc, char** argv) {
  App app(Paths{}, realServices());
  Result<void> result = runOperation(app, argc > 1 ? argv[1] : "", argc, argv);
  app.flush();
  if (!result) {
    std::fputs(fmt::format("error: {}\n", result.error().message()).c_str(), stderr);
    return 1;
  }
  return 0;
}
