#include "workflows/reload.hpp"

#include "app/privilege.hpp"
#include "base/text.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {

Result<void> offerReload(App& app) {
  app.println("");
  if (!smbdRunning(app.runner(), app.configPath)) {
    app.println("Samba (smbd) is not running, so the new settings take effect when it starts.");
    app.printf("You can start it with: {}\n", smbdStartCommand(app.systemdMarker));
    return {};
  }
  std::vector<std::string> args = smbcontrolConfigArgs(app.configPath);
  args.insert(args.end(), {"smbd", "reload-config"});
  Result<bool> reload = app.confirm("Reload Samba now so the new settings take effect", true);
  if (!reload) {
    return fail(reload.error());
  }
  if (!*reload) {
    app.printf("Samba keeps its old settings until it reloads. You can do that later with: smbcontrol {}\n",
               join(args, " "));
    return {};
  }
  Result<void> done =
      runPrivilegedOrLocal(app, "smbcontrol", args, "Reloading Samba needs administrator permission.");
  if (!done) {
    if (is(done.error(), kCancelled)) {
      return done;
    }
    app.printf("I couldn't reload Samba: {}\n", done.error().message());
    app.printf("The new settings are saved in {} and take effect when Samba reloads or restarts.\n",
               app.configPath);
    return {};
  }
  app.println("Samba reloaded its settings.");
  return {};
}

}  // namespace tarnwick
