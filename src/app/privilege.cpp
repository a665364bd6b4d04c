#include "app/privilege.hpp"

#include "base/text.hpp"

namespace tarnwick {
namespace {

Result<void> refuseLeadingDash(const std::string& kind, const std::string& value) {
  if (value.starts_with("-")) {
    return fail(fmt::format("refusing {} {}: it begins with \"-\"", kind, quoted(value)));
  }
  return {};
}

}  // namespace

bool shouldOfferPrivilegeRetry(const App& app, const Error& err) {
  bool root = app.isRoot();
  if (root) {
    return false;
  }
  std::string text = toLower(err.message());
  return text.find("permission denied") != std::string::npos ||
         text.find("operation not permitted") != std::string::npos ||
         text.find("exit status") != std::string::npos;
}

Result<bool> offerSudoRetry(App& app, const std::string& reason, const std::string& label) {
  app.println("");
  app.println(reason);
  app.println("I can try again using sudo so you can enter your admin password.");
  app.flush();
  if (!app.lookPath("sudo")) {
    return false;
  }
  return app.confirm(label, true);
}

Result<void> runSudoRetry(App& app, const SudoRetry& retry) {
  Result<bool> goAhead = offerSudoRetry(app, retry.reason, retry.label);
  if (!goAhead) {
    return fail(goAhead.error());
  }
  if (!*goAhead) {
    return fail(retry.fallback);
  }
  for (const SudoCommand& command : retry.commands) {
    app.flush();
    if (Result<void> ran = app.runner().run("sudo", command.argv); !ran) {
      return fail(Error::wrap(command.errorContext, ran.error()));
    }
  }
  return {};
}

Result<void> runPrivilegedOrLocal(App& app, const std::string& command, const std::vector<std::string>& args,
                                  const std::string& privilegeMessage) {
  app.flush();
  Result<void> first = app.runner().run(command, args);
  if (first) {
    return {};
  }
  const std::string commandLine = command + " " + join(args, " ");
  Error plain = Error::wrap(commandLine, first.error());
  if (!shouldOfferPrivilegeRetry(app, first.error())) {
    return fail(plain);
  }
  std::vector<std::string> argv{command};
  argv.insert(argv.end(), args.begin(), args.end());
  return runSudoRetry(app, SudoRetry{
                               .reason = privilegeMessage,
                               .label = "Retry with sudo",
                               .commands = {{argv, commandLine + " with sudo"}},
                               .fallback = plain,
                           });
}

Error friendlyWriteError(const std::string& action, const std::string& path, const Error& err) {
  if (isPermission(err) || toLower(err.message()).find("permission denied") != std::string::npos) {
    return Error(fmt::format("{} {}: administrator permission is needed", action, path));
  }
  return Error::wrap(action + " " + path, err);
}

Result<void> checkAccountName(const std::string& name) {
  return refuseLeadingDash("account name", name);
}

Result<void> checkPathOperand(const std::string& path) {
  return refuseLeadingDash("path", path);
}

}  // namespace tarnwick
