#pragma once
// Asking smbd who is connected (smbstatus) and telling it to let clients go
// (smbcontrol). What smbstatus reports comes from the clients: an address or
// a share name is checked before it becomes an operand of smbcontrol.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "system/process.hpp"

namespace tarnwick {

// What `smbstatus --json` did: its standard output (the JSON), its messages
// (standard error) and its exit status.
struct SmbstatusAnswer {
  std::string json;
  std::string messages;
  int status = 0;
};

// smbstatus with the configuration and --json.
[[nodiscard]] std::vector<std::string> smbstatusArgv(const std::string& configPath);
// The same, for root: through sh, so that its messages ("locking.tdb not
// initialised") do not end up in the JSON that sudo hands back.
[[nodiscard]] std::vector<std::string> smbstatusRootArgv(const std::string& configPath);

// Runs smbstatus with the user's own rights. The error is only for a run that
// could not happen at all.
[[nodiscard]] Result<SmbstatusAnswer> runSmbstatus(CommandRunner& runner, const std::string& configPath);

// Whether a failed smbstatus failed because this account may not read
// Samba's state (it says "only works as root", or the lock files refuse it).
[[nodiscard]] bool smbstatusNeedsRoot(const SmbstatusAnswer& answer);
// Whether smbstatus is missing (the shell could not find it) or too old to
// print JSON.
[[nodiscard]] bool smbstatusMissing(const SmbstatusAnswer& answer);
[[nodiscard]] bool smbstatusWithoutJSON(const SmbstatusAnswer& answer);

// An address smbstatus reported, checked before it reaches smbcontrol: an
// IPv4 or IPv6 address and nothing else, so that "-h" or a name with a
// control character is refused:
//   refusing client address "-h": not an IP address
[[nodiscard]] Result<void> checkClientAddress(const std::string& address);
// A share name smbstatus reported: refused when it begins with "-" (an
// option), holds a control character, or is "*" (smbcontrol's word for every
// share) or empty.
[[nodiscard]] Result<void> checkShareOperand(const std::string& share);

// `smbcontrol [-s FILE] smbd kill-client-ip ADDRESS`: ends every connection
// from the address. `smbcontrol [-s FILE] smbd close-share NAME`: ends every
// connection to the share. Each refuses a value the checks above refuse.
[[nodiscard]] Result<std::vector<std::string>> killClientArgv(const std::string& configPath,
                                                              const std::string& address);
[[nodiscard]] Result<std::vector<std::string>> closeShareArgv(const std::string& configPath,
                                                              const std::string& share);

}  // namespace tarnwick
