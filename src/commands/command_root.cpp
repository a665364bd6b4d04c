/*
 * Gives the commands their ways to run programs without a terminal. CapturedRunner sends each
 * program through the services' run and turns a nonzero exit into an error whose message carries
 * the status and what the program printed, trimmed and stripped of control characters. CommandRoot
 * puts `sudo -n` in front of every argv and runs it through its own CapturedRunner, so root steps
 * fail in the same shape. CommandRoot::permit probes sudo once and keeps that verdict in
 * permitted_ for every later call. CapturedRunner refuses programs that take standard input, while
 * CommandRoot hands them to the services' runWithInput or, when that is unset, to RootRoute's own
 * version.
 */
#include "commands/command_root.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tarnwick {

Result<void> CapturedRunner::run(const std::string& name, const std::vector<std::string>& args) {
  if (Result<std::string> out = output(name, args); !out) {
    return fail(out.error());
  }
  return {};
}

Result<std::string> CapturedRunner::output(const std::string& name, const std::vector<std::string>& args) {
  Result<Captured> ran = sv_.run(name, args);
  if (!ran) {
    return fail(ran.error());
  }
  // The exited cause keeps the status reachable. For example, status 3 with output "  bad\n" gives
  // "exit status 3: bad", and a program that printed nothing gives just "exit status 3".
  if (ran->status != 0) {
    const std::string said = visibleText(trim(ran->output));
    return fail(Error::withCause(said.empty() ? fmt::format("exit status {}", ran->status)
                                              : fmt::format("exit status {}: {}", ran->status, said),
                                 Error::exited(ran->status)));
  }
  return std::move(ran->output);
}

Result<void> CapturedRunner::runWithInput(const std::string& name, const std::vector<std::string>&,
                                          std::string_view) {
  return fail("run " + name + ": the commands hand nothing to a program's standard input");
}

Result<std::string> CapturedRunner::outputWithInput(const std::string& name, const std::vector<std::string>&,
                                                    std::string_view) {
  return fail("run " + name + ": the commands hand nothing to a program's standard input");
}

Result<void> CommandRoot::permit(const RootAsk&) {
  // Only the first call probes. The probe `sudo -n true` fails or exits nonzero when sudo would
  // want a password. Each later call returns the stored result, so a refusal is never retried
  // within this object.
  if (!permitted_) {
    if (!sv_.lookPath("sudo")) {
      permitted_ = fail(Error::withCause(
          "administrator permission is needed, and sudo is not installed; run me as root", kSudoMissing));
    } else if (Result<Captured> probe = sv_.run("sudo", {"-n", "true"}); !probe || probe->status != 0) {
      permitted_ = fail(Error::withCause(
          "administrator permission is needed and sudo asks for a password; run me as root, or allow this "
          "account passwordless sudo (sudo -n)",
          kSudoNeedsPassword));
    } else {
      permitted_ = Result<void>{};
    }
  }
  return *permitted_;
}

Result<std::string> CommandRoot::run(const std::vector<std::string>& argv) {
  std::vector<std::string> all = {"-n"};
  all.insert(all.end(), argv.begin(), argv.end());
  return runner_.output("sudo", all);
}

Result<void> CommandRoot::runWithInput(const std::vector<std::string>& argv, std::string_view input) {
  if (!sv_.runWithInput) {
    return RootRoute::runWithInput(argv, input);
  }
  if (Result<std::string> out = outputWithInput(argv, input); !out) {
    return fail(out.error());
  }
  return {};
}

Result<std::string> CommandRoot::outputWithInput(const std::vector<std::string>& argv,
                                                 std::string_view input) {
  if (!sv_.runWithInput) {
    return RootRoute::outputWithInput(argv, input);
  }
  std::vector<std::string> all = {"-n"};
  all.insert(all.end(), argv.begin(), argv.end());
  Result<Captured> ran = sv_.runWithInput("sudo", all, input);
  if (!ran) {
    return fail(ran.error());
  }
  if (ran->status != 0) {
    const std::string said = visibleText(trim(ran->output));
    return fail(Error::withCause(said.empty() ? fmt::format("exit status {}", ran->status)
                                              : fmt::format("exit status {}: {}", ran->status, said),
                                 Error::exited(ran->status)));
  }
  return std::move(ran->output);
}

}  // namespace tarnwick
