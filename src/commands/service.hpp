#pragma once
// `tarnwick service status|enable`: whether Samba starts at boot, runs, and
// can be reached through the firewall; and making it so.

#include <string>
#include <vector>

#include "commands/command_line.hpp"

namespace tarnwick {

// Runs `service` (args begin with "service"). Exit status 0 when the state
// was read (or the change made), 1 on an error, 2 for a command line that
// cannot be read.
[[nodiscard]] CliResult runServiceCommand(const std::string& program, const std::string& configPath,
                                          const std::vector<std::string>& args, const CliServices& services);

// The service command's part of the usage text.
[[nodiscard]] std::string serviceUsageText(const std::string& program);

}  // namespace tarnwick
