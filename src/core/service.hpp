#pragma once
// Samba's daemons as this system starts them: whether smbd (nmbd when NetBIOS
// is on, winbindd when the server is a domain member) starts at boot and runs
// now, and enabling them, through the root route like every change. A share
// that is written well serves nothing while smbd is off.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/root.hpp"
#include "formats/smb_conf.hpp"
#include "system/process.hpp"

namespace tarnwick {

// Where the service manager is.
struct ServiceScope {
  CommandRunner& runner;
  RootRoute& root;
  bool isRoot = false;
  std::string configPath;
  // Present when systemd runs this system.
  std::string systemdMarker = "/run/systemd/system";
  // systemctl --root: unit files of another tree, read and changed offline
  // (an image, or a private tree in the tests). Empty: this system's.
  std::string systemRoot;
};

// The daemons this configuration needs: smbd always, nmbd unless "disable
// netbios" is on, winbindd when "security" is ads or domain.
[[nodiscard]] std::vector<std::string> wantedDaemons(const Document& doc);
// Whether this configuration has NetBIOS (nmbd, ports 137-139).
[[nodiscard]] bool netbiosEnabled(const Document& doc);

enum class Running { Yes, No, Unknown };

struct DaemonState {
  std::string daemon;  // smbd, nmbd, winbindd
  std::string unit;  // the unit that starts it here: smbd.service (Debian), smb.service (Fedora); empty: none
  // systemctl is-enabled's word: enabled, disabled, masked, static, ...;
  // empty when there is no unit or no systemctl.
  std::string enabled;
  Running running = Running::Unknown;
  // How to start it where systemd does not run: "service smbd start", "smbd -D".
  std::string startCommand;

  [[nodiscard]] bool enabledAtBoot() const;
  [[nodiscard]] bool needsEnabling() const;
};

struct ServiceReport {
  bool systemd = false;    // systemd runs this system (or systemRoot is read)
  bool systemctl = false;  // systemctl is there to ask
  std::vector<DaemonState> daemons;

  // True when every daemon starts at boot and runs (or nothing tells).
  [[nodiscard]] bool healthy() const;
};

// Asks systemctl is-enabled and is-active for each daemon; without systemd
// running, reads Samba's pid files and names the start command.
[[nodiscard]] ServiceReport readServices(ServiceScope& scope, const Document& doc);

// The command lines that enable at boot (and start, where systemd runs) the
// daemons that need it: one `systemctl enable --now UNIT...`. Empty when
// nothing needs it or systemctl cannot.
[[nodiscard]] std::vector<std::vector<std::string>> enableCommands(const ServiceScope& scope,
                                                                   const ServiceReport& report);

// Runs enableCommands, with the user's own rights first and then through the
// root route.
[[nodiscard]] Result<void> enableServices(ServiceScope& scope, const ServiceReport& report);
// The same for command lines enableCommands gave earlier (shown to the user first).
[[nodiscard]] Result<void> runEnableCommands(ServiceScope& scope,
                                             const std::vector<std::vector<std::string>>& commands);

// One line per daemon for people: "smbd: enabled at boot, running".
[[nodiscard]] std::string daemonLine(const DaemonState& state, bool systemd);

}  // namespace tarnwick
