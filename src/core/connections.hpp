#pragma once
// Who is connected to this server, and letting clients go: what the
// Connections screen and `tarnwick status` share. Reading needs root on most
// systems (smbd's lock files are root's); the route is asked only when
// smbstatus says so.

#include <string>

#include "base/error.hpp"
#include "core/root.hpp"
#include "formats/smb_status.hpp"
#include "system/process.hpp"

namespace tarnwick {

// The kinds of failure a door words on its own.
extern const Error kNoSmbstatus;     // smbstatus is not installed
extern const Error kSmbdNotRunning;  // smbd does not run under this configuration

// Where Samba is and how to reach root.
struct SambaAccess {
  CommandRunner& runner;
  RootRoute& root;
  bool isRoot = false;
  std::string configPath;
};

// Reads smbstatus --json: through the route when this account may not read
// Samba's state. An empty list is "nobody is connected" only when smbd runs;
// otherwise kSmbdNotRunning ("smbd is not running").
[[nodiscard]] Result<SmbStatus> readConnections(SambaAccess& access);

// Ends every connection from the address (smbcontrol's kill-client-ip: every
// session of that machine, not just one).
[[nodiscard]] Result<void> disconnectClient(SambaAccess& access, const std::string& address);

// Ends every connection to the share (smbcontrol's close-share).
[[nodiscard]] Result<void> closeShareConnections(SambaAccess& access, const std::string& share);

}  // namespace tarnwick
