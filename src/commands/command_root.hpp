#pragma once
// The commands' ways to the machine for the core: programs run without a
// terminal, and root through `sudo -n`, which never asks.

#include <optional>

#include "commands/command_line.hpp"
#include "core/root.hpp"
#include "system/process.hpp"

namespace tarnwick {

// A CommandRunner whose programs run without a terminal (standard input from
// /dev/null, output captured). A program that fails gives "exit status N:
// <what it printed>", its status reachable through exitStatus().
class CapturedRunner : public CommandRunner {
 public:
  explicit CapturedRunner(const CliServices& services) : sv_(services) {}
  [[nodiscard]] Result<void> run(const std::string& name, const std::vector<std::string>& args) override;
  [[nodiscard]] Result<std::string> output(const std::string& name,
                                           const std::vector<std::string>& args) override;
  [[nodiscard]] Result<void> runWithInput(const std::string& name, const std::vector<std::string>& args,
                                          std::string_view input) override;
  [[nodiscard]] Result<std::string> outputWithInput(const std::string& name,
                                                    const std::vector<std::string>& args,
                                                    std::string_view input) override;

 private:
  const CliServices& sv_;
};

// Root through `sudo -n`: permitted when sudo is installed and `sudo -n true`
// runs, which tells a sudo that wants a password (kSudoNeedsPassword) from a
// root step that failed, without reading what sudo printed.
class CommandRoot : public RootRoute {
 public:
  explicit CommandRoot(const CliServices& services) : sv_(services), runner_(services) {}
  [[nodiscard]] Result<void> permit(const RootAsk& ask) override;
  [[nodiscard]] Result<std::string> run(const std::vector<std::string>& argv) override;
  [[nodiscard]] Result<void> runWithInput(const std::vector<std::string>& argv,
                                          std::string_view input) override;
  [[nodiscard]] Result<std::string> outputWithInput(const std::vector<std::string>& argv,
                                                    std::string_view input) override;

 private:
  const CliServices& sv_;
  CapturedRunner runner_;
  std::optional<Result<void>> permitted_;
};

}  // namespace tarnwick
