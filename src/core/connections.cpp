/*
 * Reads who is connected through smbstatus's JSON and ends connections through smbcontrol, for an
 * account that may or may not be root. readConnections runs smbstatus locally first. Only when its
 * failure says root is needed, and smbd runs, does it ask the RootRoute and run it again. Either
 * way, an empty session list is checked against smbdRunning. The two disconnect calls build their
 * smbcontrol line and share control, which refuses while smbd is down and otherwise leaves the
 * local-or-root choice to localOrRoot.
 */
#include "core/connections.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "system/connections.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {

const Error kNoSmbstatus("smbstatus is not installed (it comes with Samba's server package, samba)");
const Error kSmbdNotRunning("smbd is not running");

namespace {

const RootAsk kReadAsk{"Samba's list of connections can be read only by the administrator.",
                       "Read it with sudo"};
const RootAsk kControlAsk{"Telling smbd to close connections needs administrator permission.",
                          "Retry with sudo"};

Result<SmbStatus> notRunningOr(SambaAccess& access, SmbStatus status) {
  // Only an empty list needs the extra check: a list with sessions proves that smbd runs.
  if (status.sessions.empty() && !smbdRunning(access.runner, access.configPath)) {
    return fail(kSmbdNotRunning);
  }
  return status;
}

// Runs one smbcontrol command line, through the route when this account may
// not reach smbd.
Result<void> control(SambaAccess& access, const std::vector<std::string>& argv, const std::string& context) {
  const auto local = [&]() -> Result<void> { return runCombinedOk(access.runner, argv); };
  // Checked before localOrRoot, so nobody is asked for a password only to learn that smbd is down.
  if (!smbdRunning(access.runner, access.configPath)) {
    return fail(Error::wrap(context, kSmbdNotRunning));
  }
  return localOrRoot(access.isRoot, local, context, access.root, kControlAsk, {{argv, context}}, true);
}

}  // namespace

Result<SmbStatus> readConnections(SambaAccess& access) {
  // An error here means smbstatus could not be run at all, and it is passed through as is.
  Result<SmbstatusAnswer> answer = runSmbstatus(access.runner, access.configPath);
  if (!answer) {
    return fail(answer.error());
  }
  if (smbstatusMissing(*answer)) {
    return fail(kNoSmbstatus);
  }
  if (answer->status == 0) {
    Result<SmbStatus> status = parseSmbStatusJson(answer->json);
    if (!status) {
      return fail(status.error());
    }
    return notRunningOr(access, std::move(*status));
  }
  // An older smbstatus that lacks --json gets its own message instead of its raw complaint.
  if (smbstatusWithoutJSON(*answer)) {
    return fail("smbstatus of this Samba cannot print JSON (Samba 4.16 or later can)");
  }
  const std::string said = visibleText(trim(answer->messages));
  // With no messages the error is only the exit status; otherwise it is "smbstatus: <messages>"
  // with the exit status as its cause.
  Error local = said.empty() ? Error::exited(answer->status)
                             : Error::withCause("smbstatus: " + said, Error::exited(answer->status));
  // Root's own failure, or a failure that is not about permission, is final: the route could do no
  // better.
  if (access.isRoot || !smbstatusNeedsRoot(*answer)) {
    return fail(local);
  }
  // Asking for the password to learn that nobody can be connected helps no one.
  if (!smbdRunning(access.runner, access.configPath)) {
    return fail(kSmbdNotRunning);
  }
  if (Result<void> allowed = access.root.permit(kReadAsk); !allowed) {
    // A refused prompt reports smbstatus's own failure rather than the refusal; other permission
    // errors pass through.
    return fail(is(allowed.error(), kRootDeclined) ? local : allowed.error());
  }
  // Root's run returns the JSON text directly, which is parsed and checked like a local run.
  Result<std::string> json = access.root.run(smbstatusRootArgv(access.configPath));
  if (!json) {
    return fail(Error::wrap("smbstatus with sudo", json.error()));
  }
  Result<SmbStatus> status = parseSmbStatusJson(*json);
  if (!status) {
    return fail(status.error());
  }
  return notRunningOr(access, std::move(*status));
}

Result<void> disconnectClient(SambaAccess& access, const std::string& address) {
  // The argv builder may refuse the address, and that refusal is returned before smbd is checked.
  Result<std::vector<std::string>> argv = killClientArgv(access.configPath, address);
  if (!argv) {
    return fail(argv.error());
  }
  return control(access, *argv, "disconnect " + visibleText(address));
}

Result<void> closeShareConnections(SambaAccess& access, const std::string& share) {
  Result<std::vector<std::string>> argv = closeShareArgv(access.configPath, share);
  if (!argv) {
    return fail(argv.error());
  }
  return control(access, *argv, "close the connections to " + visibleText(share));
}

}  // namespace tarnwick
