#pragma once
// `tarnwick status [--json]`: who is connected to smbd.

#include <string>
#include <vector>

#include "commands/command_line.hpp"

namespace tarnwick {

// Runs `status` (args begin with "status"): the sessions, the shares each has
// connected, the open files and the byte-range locks, as text or one JSON
// object. Exit status 0 also when nobody is connected, 1 when smbd does not
// run or smbstatus cannot be read, 2 for a command line that cannot be read.
[[nodiscard]] CliResult runStatusCommand(const std::string& program, const std::string& configPath,
                                         const std::vector<std::string>& args, const CliServices& services);

// The status command's part of the usage text.
[[nodiscard]] std::string statusUsageText(const std::string& program);

}  // namespace tarnwick
