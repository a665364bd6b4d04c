#pragma once
// Samba's server as this system runs it: whether smbd is running, how it is
// started here, and running Samba's tools with their messages captured.

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "system/process.hpp"

namespace tarnwick {

// What a program printed and how it ended, whatever the status.
struct ProgramAnswer {
  std::string text;
  int status = 0;
};

// Runs argv with its standard output and standard error captured together
// (through sh, so that the text of a failing run is kept). The error is only
// for a run that could not happen at all.
[[nodiscard]] Result<ProgramAnswer> runCombined(CommandRunner& runner, const std::vector<std::string>& argv);
// The same, with `input` on the program's standard input through a pipe (a
// secret it reads from /dev/stdin is never in a file).
[[nodiscard]] Result<ProgramAnswer> runCombined(CommandRunner& runner, const std::vector<std::string>& argv,
                                                std::string_view input);
// Runs argv as runCombined does; a run that ends with a status other than 0
// is an error of what it said (or of its exit status when it said nothing).
[[nodiscard]] Result<void> runCombinedOk(CommandRunner& runner, const std::vector<std::string>& argv);
// The command line that runs argv as runCombined does, for a way to root that
// gives back only what its command printed; combinedAnswer reads that text.
[[nodiscard]] std::vector<std::string> combinedArgv(const std::vector<std::string>& argv);
[[nodiscard]] ProgramAnswer combinedAnswer(std::string text);
// Runs argv with only its standard error captured; what it writes to standard
// output is dropped.
[[nodiscard]] Result<ProgramAnswer> runMessages(CommandRunner& runner, const std::vector<std::string>& argv);
// The command line that runs argv as runMessages does, for a way to root;
// combinedAnswer reads what it prints.
[[nodiscard]] std::vector<std::string> messagesArgv(const std::vector<std::string>& argv);

// The folder smbd keeps its pid file in under this configuration: testparm's
// "pid directory", else the one smbd was built with (`smbd -b`).
[[nodiscard]] Result<std::string> sambaPidDirectory(CommandRunner& runner, const std::string& configPath);

// Whether smbd runs: its pid file names a living process, or, when that file
// tells nothing, `smbcontrol smbd ping` gets an answer.
[[nodiscard]] bool smbdRunning(CommandRunner& runner, const std::string& configPath);

// The arguments of smbcontrol that reach the smbd of this configuration:
// "-s <file>" for a file other than the default, nothing otherwise (pdbedit
// takes the same).
[[nodiscard]] std::vector<std::string> smbcontrolConfigArgs(const std::string& configPath);

// The command that starts smbd on this system: systemctl where systemd runs
// (systemdMarker exists), the init script through service otherwise, smbd
// itself when there is neither. `exists` answers for a path.
[[nodiscard]] std::string smbdStartCommand(const std::string& systemdMarker,
                                           const std::function<bool(const std::string&)>& exists);
[[nodiscard]] std::string smbdStartCommand(const std::string& systemdMarker);

// The names in a folder (no "." or "..").
[[nodiscard]] Result<std::vector<std::string>> folderNames(const std::string& folder);

// The size of a file, symbolic links followed.
[[nodiscard]] Result<long long> fileSize(const std::string& path);

}  // namespace tarnwick
