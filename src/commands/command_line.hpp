#pragma once
// The scriptable door: `tarnwick shares list|set|remove`. It parses flags,
// builds the same plans as the dialogues, hands them to the core and prints
// text or JSON; it never asks a question and never draws.

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "system/capture.hpp"
#include "system/process.hpp"

namespace tarnwick {

// What the commands ask the machine.
struct CliServices {
  LookPathFunc lookPath;
  std::function<bool()> isRoot;
  // Runs a program without a terminal (testparm, sudo -n, ...).
  std::function<Result<Captured>(const std::string& program, const std::vector<std::string>& args)> run;
  std::function<std::time_t()> now;
  // Runs a program without a terminal with input on its standard input.
  std::function<Result<Captured>(const std::string& program, const std::vector<std::string>& args,
                                 std::string_view input)>
      runWithInput;
  // The whole of standard input (a password given with --password-stdin).
  std::function<Result<std::string>()> readInput;
  // What is mounted now, and the folder whose presence says systemd runs the system.
  std::string mountInfoPath = "/proc/self/mountinfo";
  std::string systemdMarker = "/run/systemd/system";
  // systemctl --root for `service`: unit files of another tree. Empty: this system's.
  std::string systemRoot{};
  // This account's cache folder (Samba's list of settings); empty: no cache.
  std::string cacheDir;
};

[[nodiscard]] CliServices realCliServices();

// What a command printed and its exit status: 0 success, 1 error, 2 a command
// line that cannot be read.
struct CliResult {
  int status = 0;
  std::string out;
  std::string err;
};

// The answer to a command line that cannot be read: exit status 2, the error,
// and where the usage of the command is.
[[nodiscard]] CliResult usageError(const std::string& program, std::string_view command,
                                   std::string_view message);

// True when the first argument that is not an option names a command.
[[nodiscard]] bool isCommandName(std::string_view word);

// Runs a command: args begin with the command's name ("shares"). -config may
// also stand among its arguments; the last one counts.
[[nodiscard]] CliResult runCommandLine(const std::string& program, const std::string& configPath,
                                       const std::vector<std::string>& args, const CliServices& services);

// `tarnwick mounts list|set|remove`: args begin with "mounts".
[[nodiscard]] CliResult runMountsCommand(const std::string& program, const std::vector<std::string>& args,
                                         const CliServices& services);
[[nodiscard]] std::string mountsUsageText(const std::string& program);

// The commands' part of the usage text.
[[nodiscard]] std::string commandsUsageText(const std::string& program);

}  // namespace tarnwick
