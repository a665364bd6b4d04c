#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// The outcome of reading the command line.
struct Options {
  std::string configPath = "/etc/samba/smb.conf";
  // A command and its arguments ("shares", "list", ...) when the first
  // argument that is not an option names one; empty for the dialogues.
  std::vector<std::string> command;
  // When set, the process ends at once with this status after printing `message`
  // (usage, the version, or a complaint followed by the usage) to standard error,
  // or to standard output when messageToStdout is set.
  bool exit = false;
  int exitStatus = 0;
  std::string message;
  // The version goes to standard output, where a script that asks for it reads it.
  bool messageToStdout = false;
};

// Reads the arguments after the program name. One option, -config, written
// with one or two dashes, its value after "=" or as the next argument; the last
// one counts; parsing stops at the first argument that is not an option, or
// after "--"; when that argument names a command (shares), it and everything
// after it are the command's. -h and -help ask for the usage, -version for
// "tarnwick VERSION" (status 0); anything else unknown or malformed is a
// complaint (status 2).
[[nodiscard]] Options parseOptions(const std::string& program, const std::vector<std::string>& args);

[[nodiscard]] std::string usageText(const std::string& program);

// "tarnwick VERSION" and a newline.
[[nodiscard]] std::string versionText();

}  // namespace tarnwick
