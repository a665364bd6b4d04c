#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "core/root.hpp"

namespace tarnwick {

// Whether a failure earns the offer to repeat the step through sudo: never for
// root; otherwise for a failure for lack of rights (EACCES, EPERM) or any
// program that ran and failed (an exit status). A program that could not be
// started does not earn it.
[[nodiscard]] bool shouldOfferPrivilegeRetry(const App& app, const Error& err);

// One command line of a sudo retry: the real program and its arguments
// (without "sudo"), and the context its failure is reported under:
// "<errorContext>: <sudo error>".
struct SudoCommand {
  std::vector<std::string> argv;
  std::string errorContext;
};

// The sudo retry dialogue of one privileged step.
struct SudoRetry {
  std::string reason;  // one sentence: why administrator rights are needed
  std::string label;   // the yes/no question
  std::vector<SudoCommand> commands;
  Error fallback;  // returned when sudo is missing or the user answers No
};

// Prints the reason and the sudo line, checks that sudo exists and asks the
// question (default Yes). True means go ahead through sudo; false means sudo is
// missing or the user said No. A cancel comes back unchanged.
[[nodiscard]] Result<bool> offerSudoRetry(App& app, const std::string& reason, const std::string& label);

// The dialogues' way to root for the core: explains and asks (offerSudoRetry),
// then runs sudo on the terminal, where it may ask for the password.
class DialogueRoot : public RootRoute {
 public:
  explicit DialogueRoot(App& app) : app_(app) {}
  [[nodiscard]] Result<void> permit(const RootAsk& ask) override;
  [[nodiscard]] Result<std::string> run(const std::vector<std::string>& argv) override;
  [[nodiscard]] Result<void> runWithInput(const std::vector<std::string>& argv,
                                          std::string_view input) override;
  [[nodiscard]] Result<std::string> outputWithInput(const std::vector<std::string>& argv,
                                                    std::string_view input) override;

 private:
  App& app_;
};

// A way to root that never asks: permitted only when sudo needs no password
// now (one typed a moment ago, or a rule that needs none), for what a screen
// shows by itself, such as the server menu's line about the cluster. Nothing
// it runs reaches the terminal.
class PasswordlessRoot : public RootRoute {
 public:
  explicit PasswordlessRoot(App& app) : app_(app) {}
  [[nodiscard]] Result<void> permit(const RootAsk& ask) override;
  [[nodiscard]] Result<std::string> run(const std::vector<std::string>& argv) override;

 private:
  App& app_;
};

// The whole dialogue: the offer, then every command through sudo in order.
// The first failing command ends it in its own error form; there is no
// second offer.
[[nodiscard]] Result<void> runSudoRetry(App& app, const SudoRetry& retry);

// Runs the local step with the user's own rights and, when it fails in a way
// the retry rule accepts, runs the sudo retry dialogue. The local failure reads
// "<context>: <first error>" and is the retry's fallback.
[[nodiscard]] Result<void> runLocalOrSudo(App& app, const std::function<Result<void>()>& local,
                                          const std::string& context, SudoRetry retry);

// Runs command with args with the user's own rights and, when that fails in a
// way the retry rule accepts, offers the same command through sudo. Errors:
// "<command> <args>: <first error>" or "<command> <args> with sudo: <sudo error>".
[[nodiscard]] Result<void> runPrivilegedOrLocal(App& app, const std::string& command,
                                                const std::vector<std::string>& args,
                                                const std::string& privilegeMessage);

}  // namespace tarnwick
