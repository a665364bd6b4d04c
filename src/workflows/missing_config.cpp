/*
 * Tells the user Samba's configuration file is missing, finds a package-manager install plan, and
 * installs Samba only after the user agrees. It then re-reads the file from app.configPath and
 * returns the parsed document.
 */
#include "workflows/missing_config.hpp"

#include <vector>

#include "system/install_plan.hpp"

namespace tarnwick {

Result<Document> handleMissingConfig(App& app) {
  app.println("");
  app.println("Samba is not set up yet on this computer.");
  app.printf("I couldn't find the Samba config file at {}.\n", app.configPath);

  const bool root = app.isRoot();
  std::optional<InstallPlan> plan = detectSambaInstallPlan(app.lookPathFunc(), root);
  if (!plan) {
    app.println("I also couldn't find a supported package manager automatically.");
    app.println("Install the Samba server package for your Linux distribution, then run this tool again.");
    return fail(kNotExist);
  }

  app.println("");
  app.printf("I found {} and can try to install the Samba server for you.\n", plan->managerName);
  app.printf("This would run: {}\n", plan->displayCommand());
  app.println("You may be asked for your administrator password.");

  auto install = app.confirm("Samba was not detected on this system. \nInstall Samba server now?", true);
  // A cancel of the question passes through unchanged, not as not-exist.
  if (!install) {
    return fail(install.error());
  }
  // A No gives the same not-exist error as having no package manager.
  if (!*install) {
    return fail(kNotExist);
  }

  // The plan's command is the program first, then its arguments, so it must not be empty; for
  // {"a","b","c"} this runs a with b and c.
  const std::vector<std::string> args(plan->command.begin() + 1, plan->command.end());
  if (auto ran = app.runner().run(plan->command.front(), args); !ran) {
    return fail(Error::wrap(fmt::format("install Samba with {}", plan->managerName), ran.error()));
  }

  // The file is parsed again from app.configPath, so a package that puts it elsewhere ends in the
  // error below.
  auto doc = parseConfigFile(app.configPath);
  if (!doc) {
    return fail(
        Error::wrap(fmt::format("Samba installation finished, but the config file is still missing at {}",
                                app.configPath),
                    doc.error()));
  }
  app.println("Samba was installed and the config file is now available.");
  return doc;
}

}  // namespace tarnwick
