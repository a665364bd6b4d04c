#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// Finds a program on the search path: its full path, or an error.
using LookPathFunc = std::function<Result<std::string>(const std::string& name)>;

// Runs a program in the foreground with the terminal attached. A program that
// ran and failed gives an error made by Error::exited ("exit status 3") or
// Error::signalled ("signal: killed"); one that could not be started gives a
// system error.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  [[nodiscard]] virtual Result<void> run(const std::string& name, const std::vector<std::string>& args) = 0;
  // Runs like run, but what the program writes to its standard output is
  // captured through a pipe and returned instead of shown (standard input and
  // error stay on the terminal, so sudo can still ask for a password).
  [[nodiscard]] virtual Result<std::string> output(const std::string& name,
                                                   const std::vector<std::string>& args) = 0;
  // Runs like run, but the program reads `input` on its standard input through
  // a pipe (output and error stay on the terminal, and sudo asks for its
  // password on the terminal itself): a secret handed over this way is never
  // in a file or on a command line.
  [[nodiscard]] virtual Result<void> runWithInput(const std::string& name,
                                                  const std::vector<std::string>& args,
                                                  std::string_view input) = 0;
  // Both: the program reads `input` (a few kilobytes at most: it is written
  // whole before the output is read) and its output is captured.
  [[nodiscard]] virtual Result<std::string> outputWithInput(const std::string& name,
                                                            const std::vector<std::string>& args,
                                                            std::string_view input) = 0;
  // Runs like run, but what the program writes to its standard error (the
  // first kMaxCapturedError bytes) is captured through a pipe and given back
  // in `standardError`, whether it succeeded or not: a tool such as mount says
  // why it failed only there. Standard input and output stay on the terminal,
  // and sudo asks for its password on the terminal itself. A runner that
  // cannot capture leaves `standardError` empty.
  [[nodiscard]] virtual Result<void> runCapturingError(const std::string& name,
                                                       const std::vector<std::string>& args,
                                                       std::string& standardError) {
    standardError.clear();
    return run(name, args);
  }
};

// What runCapturingError keeps of a program's standard error; the rest is read and dropped.
inline constexpr std::size_t kMaxCapturedError = 64 * 1024;

// The real runner: posix_spawn, with SIGINT and SIGQUIT ignored in this process
// while the child owns the terminal, as system(3) does.
class OSCommandRunner : public CommandRunner {
 public:
  [[nodiscard]] Result<void> run(const std::string& name, const std::vector<std::string>& args) override;
  [[nodiscard]] Result<std::string> output(const std::string& name,
                                           const std::vector<std::string>& args) override;
  [[nodiscard]] Result<void> runWithInput(const std::string& name, const std::vector<std::string>& args,
                                          std::string_view input) override;
  [[nodiscard]] Result<std::string> outputWithInput(const std::string& name,
                                                    const std::vector<std::string>& args,
                                                    std::string_view input) override;
  [[nodiscard]] Result<void> runCapturingError(const std::string& name, const std::vector<std::string>& args,
                                               std::string& standardError) override;

 private:
  // With `standardError`, the program's standard error goes to a pipe read
  // into it (only without `capture`, so that one pipe is read at a time).
  [[nodiscard]] Result<std::string> spawn(const std::string& name, const std::vector<std::string>& args,
                                          bool capture, std::optional<std::string_view> input = std::nullopt,
                                          std::string* standardError = nullptr);
};

// The search of PATH that OSCommandRunner uses.
[[nodiscard]] Result<std::string> execLookPath(const std::string& name);

}  // namespace tarnwick
