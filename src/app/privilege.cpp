/*
 * Gives privileged steps a way through sudo. A step first runs with the user's own rights. When
 * its error shows a permission failure or a program that exited non-zero, the user is asked
 * whether to repeat it through sudo. runLocalOrSudo wraps the local failure as the fallback,
 * shouldOfferPrivilegeRetry decides whether to ask, and runSudoRetry asks through offerSudoRetry
 * and then runs each command under sudo. DialogueRoot and PasswordlessRoot are two RootRoutes: the
 * first asks on the terminal and lets sudo prompt, and the second goes ahead only when "sudo -n
 * true" succeeds.
 */
#include "app/privilege.hpp"

#include "base/text.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {

bool shouldOfferPrivilegeRetry(const App& app, const Error& err) {
  // An error with neither a permission code nor an exit status anywhere in its cause chain gets no
  // offer, and neither does any error when running as root.
  return !app.isRoot() && (isPermission(err) || exitStatus(err).has_value());
}

Result<bool> offerSudoRetry(App& app, const std::string& reason, const std::string& label) {
  app.println("");
  app.println(reason);
  app.println("I can try again using sudo so you can enter your admin password.");
  // The reason is printed before the sudo check, so the user sees why the step failed even when
  // sudo is missing; false then reads like a No.
  if (!app.lookPath("sudo")) {
    return false;
  }
  // Enter accepts by default, and any error from confirm, such as a cancel, is returned as it is.
  return app.confirm(label, true);
}

Result<void> DialogueRoot::permit(const RootAsk& ask) {
  Result<bool> goAhead = offerSudoRetry(app_, ask.reason, ask.label);
  if (!goAhead) {
    return fail(goAhead.error());
  }
  // A No or a missing sudo becomes kRootDeclined, so callers can tell a refusal apart from a
  // prompt that failed.
  if (!*goAhead) {
    return fail(kRootDeclined);
  }
  return {};
}

Result<std::string> DialogueRoot::run(const std::vector<std::string>& argv) {
  return app_.runner().output("sudo", argv);
}

Result<void> DialogueRoot::runWithInput(const std::vector<std::string>& argv, std::string_view input) {
  return app_.runner().runWithInput("sudo", argv, input);
}

Result<std::string> DialogueRoot::outputWithInput(const std::vector<std::string>& argv,
                                                  std::string_view input) {
  return app_.runner().outputWithInput("sudo", argv, input);
}

Result<void> PasswordlessRoot::permit(const RootAsk&) {
  if (!app_.lookPath("sudo")) {
    return fail(kRootDeclined);
  }
  // sudo -n fails instead of prompting when a password would be needed, so status 0 proves sudo
  // can run now; a probe that could not run also counts as declined.
  Result<ProgramAnswer> probe = runCombined(app_.runner(), {"sudo", "-n", "true"});
  if (!probe || probe->status != 0) {
    return fail(kRootDeclined);
  }
  return {};
}

Result<std::string> PasswordlessRoot::run(const std::vector<std::string>& argv) {
  // -n keeps every command non-interactive, so a password prompt can never wait on the terminal.
  std::vector<std::string> all{"sudo", "-n"};
  all.insert(all.end(), argv.begin(), argv.end());
  Result<ProgramAnswer> ran = runCombined(app_.runner(), all);
  if (!ran) {
    return fail(ran.error());
  }
  if (ran->status != 0) {
    // The message is the program's own output, trimmed and made visible, or "exit status N" when
    // it printed nothing. The exited cause keeps the status reachable for exitStatus and
    // shouldOfferPrivilegeRetry.
    const std::string said = visibleText(trim(ran->text));
    return fail(Error::withCause(said.empty() ? fmt::format("exit status {}", ran->status) : said,
                                 Error::exited(ran->status)));
  }
  return std::move(ran->text);
}

Result<void> runSudoRetry(App& app, const SudoRetry& retry) {
  Result<bool> goAhead = offerSudoRetry(app, retry.reason, retry.label);
  if (!goAhead) {
    return fail(goAhead.error());
  }
  if (!*goAhead) {
    return fail(retry.fallback);
  }
  // Commands run in order and stop at the first failure; commands that already ran are not undone.
  for (const SudoCommand& command : retry.commands) {
    if (Result<void> ran = app.runner().run("sudo", command.argv); !ran) {
      return fail(Error::wrap(command.errorContext, ran.error()));
    }
  }
  return {};
}

Result<void> runLocalOrSudo(App& app, const std::function<Result<void>()>& local, const std::string& context,
                            SudoRetry retry) {
  Result<void> first = local();
  if (first) {
    return {};
  }
  // Setting the fallback before the check means the same wrapped local error comes back when no
  // offer is made and when the user declines. retry is a copy, so the caller's value is untouched.
  retry.fallback = Error::wrap(context, first.error());
  if (!shouldOfferPrivilegeRetry(app, first.error())) {
    return fail(retry.fallback);
  }
  return runSudoRetry(app, retry);
}

Result<void> runPrivilegedOrLocal(App& app, const std::string& command, const std::vector<std::string>& args,
                                  const std::string& privilegeMessage) {
  // Example: "mount" with {"-a"} gives "mount -a" and the sudo argv {"mount","-a"}; errors read
  // "mount -a: ..." or "mount -a with sudo: ...". Empty args leave a trailing space in
  // commandLine.
  const std::string commandLine = command + " " + join(args, " ");
  std::vector<std::string> argv{command};
  argv.insert(argv.end(), args.begin(), args.end());
  // The lambda captures by reference, which holds because runLocalOrSudo calls it before
  // returning; the empty fallback is replaced inside runLocalOrSudo.
  return runLocalOrSudo(
      app, [&] { return app.runner().run(command, args); }, commandLine,
      SudoRetry{
          .reason = privilegeMessage,
          .label = "Retry with sudo",
          .commands = {{argv, commandLine + " with sudo"}},
          .fallback = Error(""),
      });
}

}  // namespace tarnwick
