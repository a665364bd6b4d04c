/*
 * Holds the fallback every change shares. localOrRoot runs the caller's own step first. Only when
 * that step fails for lack of rights (or, when asked, a program's failed exit) and this is not
 * root does it ask the route's permit and run each root command in order. The input-taking route
 * methods refuse by default, and the two operand checks share one leading-dash test.
 */
#include "core/root.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tarnwick {

const Error kRootDeclined("administrator permission is needed");
const Error kSudoMissing("sudo is not installed");
const Error kSudoNeedsPassword("sudo asks for a password");

namespace {

// Only the first character is tested: "a-b" passes, while "-rf" gives: refusing path "-rf": it
// begins with "-".
Result<void> refuseLeadingDash(const std::string& kind, const std::string& value) {
  if (value.starts_with("-")) {
    return fail(fmt::format("refusing {} {}: it begins with \"-\"", kind, quoted(value)));
  }
  return {};
}

}  // namespace

Result<void> localOrRoot(bool isRoot, const std::function<Result<void>()>& local, const std::string& context,
                         RootRoute& root, const RootAsk& ask, const std::vector<RootCommand>& commands,
                         bool programFailuresToo) {
  Result<void> first = local();
  if (first) {
    return {};
  }
  // Wrapped once here because both the refusal below and a declined permit report this same first
  // error.
  Error fallback = Error::wrap(context, first.error());
  const bool rights = isPermission(first.error()) || (programFailuresToo && exitStatus(first.error()));
  if (isRoot || !rights) {
    return fail(fallback);
  }
  if (auto allowed = root.permit(ask); !allowed) {
    // A No from the user gives back the first failure, which shows why root was asked. Any other
    // permit error, such as sudo missing or wanting a password, passes unchanged.
    return fail(is(allowed.error(), kRootDeclined) ? fallback : allowed.error());
  }
  // The first failing command ends the run under its own errorContext, and the commands before it
  // stay done.
  for (const RootCommand& command : commands) {
    if (auto ran = root.run(command.argv); !ran) {
      return fail(Error::wrap(command.errorContext, ran.error()));
    }
  }
  return {};
}

Error friendlyWriteError(const std::string& action, const std::string& path, const Error& err) {
  if (isPermission(err)) {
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

// A route that cannot pipe input names the program it would have run; an empty argv names nothing.
Result<void> RootRoute::runWithInput(const std::vector<std::string>& argv, std::string_view) {
  return fail(fmt::format("run {} as root: this way to root cannot hand a program its input; run me as root",
                          argv.empty() ? std::string() : argv.front()));
}

Result<std::string> RootRoute::outputWithInput(const std::vector<std::string>& argv, std::string_view) {
  return fail(fmt::format("run {} as root: this way to root cannot hand a program its input; run me as root",
                          argv.empty() ? std::string() : argv.front()));
}

}  // namespace tarnwick
