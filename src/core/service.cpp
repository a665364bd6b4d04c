/*
 * Finds which Samba daemons a configuration needs and how each one stands. readServices asks
 * systemctl is-enabled for each daemon's candidate units, then is-active on a live systemd or the
 * pid files elsewhere, and names a start command where systemd does not run. enableCommands turns
 * that report into one systemctl enable line, runEnableCommands runs it with the user's rights and
 * then the root route, and daemonLine words each state for people.
 */
#include "core/service.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {
namespace {

const RootAsk kEnableAsk{"Starting Samba at boot needs administrator permission.", "Retry with sudo"};

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Debian names the units after the daemons; Fedora and SUSE call them smb and nmb.
std::vector<std::string> unitCandidates(const std::string& daemon) {
  if (daemon == "smbd") {
    return {"smbd.service", "smb.service"};
  }
  if (daemon == "nmbd") {
    return {"nmbd.service", "nmb.service"};
  }
  return {"winbind.service"};
}

// --root goes right after the program name, before the verb: systemctl --root=/img is-enabled
// smbd.service.
std::vector<std::string> systemctl(const ServiceScope& scope, std::initializer_list<std::string> rest) {
  std::vector<std::string> argv{"systemctl"};
  if (!scope.systemRoot.empty()) {
    argv.push_back("--root=" + scope.systemRoot);
  }
  argv.insert(argv.end(), rest);
  return argv;
}

std::string firstLine(const std::string& text) {
  return trim(std::string_view(text).substr(0, text.find('\n')));
}

// smbd has its own probe; the other daemons are read from <pid directory>/<daemon>.pid. No
// directory gives Unknown, and no readable file gives No.
Running pidFileRunning(ServiceScope& scope, const std::string& daemon) {
  if (daemon == "smbd") {
    return smbdRunning(scope.runner, scope.configPath) ? Running::Yes : Running::No;
  }
  Result<std::string> dir = sambaPidDirectory(scope.runner, scope.configPath);
  if (!dir) {
    return Running::Unknown;
  }
  Result<std::string> text = readFile(*dir + "/" + daemon + ".pid");
  if (!text) {
    return Running::No;
  }
  // atol reads the leading number, so "1234\n" gives 1234, and text with no number gives 0 and so
  // No. Signal 0 only probes whether the process exists.
  const long pid = std::atol(text->c_str());
  // EPERM: the process is there but belongs to someone else (root).
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) ? Running::Yes : Running::No;
}

// nmbd tries /etc/init.d/nmbd, nmb, then samba; winbindd tries winbind, then samba. When no script
// exists the daemon is started by hand, as "nmbd -D".
std::string startCommandWithout(const std::string& daemon) {
  const std::vector<std::string> scripts =
      daemon == "winbindd" ? std::vector<std::string>{"winbind", "samba"}
                           : std::vector<std::string>{daemon, daemon.substr(0, 3), "samba"};
  for (const std::string& script : scripts) {
    if (exists("/etc/init.d/" + script)) {
      return "service " + script + " start";
    }
  }
  return daemon + " -D";
}

}  // namespace

bool netbiosEnabled(const Document& doc) {
  // An absent or unparseable "disable netbios" counts as false, so NetBIOS is on unless the value
  // parses as true.
  const std::optional<bool> disabled = parseSambaBool(globalSetting(doc, "disable netbios"));
  return !disabled.value_or(false);
}

std::vector<std::string> wantedDaemons(const Document& doc) {
  std::vector<std::string> daemons{"smbd"};
  if (netbiosEnabled(doc)) {
    daemons.emplace_back("nmbd");
  }
  // Trimmed and lowercased, so " ADS " still wants winbindd.
  const std::string security = toLower(trim(globalSetting(doc, "security")));
  if (security == "ads" || security == "domain") {
    daemons.emplace_back("winbindd");
  }
  return daemons;
}

bool DaemonState::enabledAtBoot() const {
  // is-enabled's words for a unit that starts at boot.
  return enabled == "enabled" || enabled == "enabled-runtime" || enabled == "static" ||
         enabled == "indirect" || enabled == "generated" || enabled == "alias";
}

bool DaemonState::needsEnabling() const {
  // With no unit there is nothing systemctl could enable.
  if (unit.empty() || enabled == "masked") {
    return false;  // a masked unit was switched off on purpose: unmasking is the administrator's call
  }
  return !enabledAtBoot() || running == Running::No;
}

bool ServiceReport::healthy() const {
  return std::none_of(daemons.begin(), daemons.end(), [&](const DaemonState& d) {
    // Boot state counts only when systemctl answered, and Running::Unknown never makes the report
    // unhealthy.
    return (systemctl && !d.enabledAtBoot()) || d.running == Running::No;
  });
}

ServiceReport readServices(ServiceScope& scope, const Document& doc) {
  ServiceReport report;
  report.systemd = !scope.systemRoot.empty() || exists(scope.systemdMarker);
  // Starts true so the first is-enabled is tried. The first failure turns it off, and later
  // daemons then leave the unit loop at its top.
  report.systemctl = true;
  for (const std::string& daemon : wantedDaemons(doc)) {
    DaemonState state;
    state.daemon = daemon;
    for (const std::string& unit : unitCandidates(daemon)) {
      if (!report.systemctl) {
        break;
      }
      Result<ProgramAnswer> answer = runCombined(scope.runner, systemctl(scope, {"is-enabled", unit}));
      // No answer, or exit status 127, means systemctl itself is absent rather than the unit.
      if (!answer || answer->status == 127) {
        report.systemctl = false;  // no systemctl on this system
        break;
      }
      const std::string word = firstLine(answer->text);
      // A word that is empty, not-found, mentions a missing file or holds a space is no state of
      // this unit, so the next candidate is tried. For example, smbd.service fails here on Fedora
      // and smb.service is taken.
      if (word.empty() || word == "not-found" || answer->text.find("No such file") != std::string::npos ||
          word.find(' ') != std::string::npos) {
        continue;
      }
      state.unit = unit;
      state.enabled = word;
      break;
    }
    // is-active needs a live systemd. With a systemRoot the running state stays Unknown;
    // otherwise, without systemd, the pid files decide.
    if (report.systemd && scope.systemRoot.empty() && !state.unit.empty()) {
      Result<ProgramAnswer> active = runCombined(scope.runner, systemctl(scope, {"is-active", state.unit}));
      const std::string word = active ? firstLine(active->text) : "";
      state.running = word == "active" || word == "reloading"  ? Running::Yes
                      : word == "inactive" || word == "failed" ? Running::No
                                                               : Running::Unknown;
    } else if (scope.systemRoot.empty()) {
      state.running = pidFileRunning(scope, daemon);
    }
    // A start command is named only outside systemd, and daemonLine shows it only then too.
    if (!report.systemd) {
      state.startCommand = startCommandWithout(daemon);
    }
    report.daemons.push_back(std::move(state));
  }
  return report;
}

std::vector<std::vector<std::string>> enableCommands(const ServiceScope& scope, const ServiceReport& report) {
  if (!report.systemctl) {
    return {};
  }
  std::vector<std::string> argv = systemctl(scope, {"enable"});
  // Starting needs a running systemd; elsewhere the unit is only enabled for
  // the next boot, and the doors name the start command.
  const bool starting = report.systemd && scope.systemRoot.empty();
  if (starting) {
    argv.emplace_back("--now");
  }
  // The argv length before any unit: if no unit is added, no command is returned. Example: on a
  // live systemd with smbd disabled and nmbd enabled and running, the one line is systemctl enable
  // --now smbd.service.
  const std::size_t fixed = argv.size();
  for (const DaemonState& state : report.daemons) {
    // Without systemd, enabling starts nothing: only a unit off at boot gains.
    if (state.needsEnabling() && (starting || !state.enabledAtBoot())) {
      argv.push_back(state.unit);
    }
  }
  if (argv.size() == fixed) {
    return {};
  }
  return {argv};
}

Result<void> enableServices(ServiceScope& scope, const ServiceReport& report) {
  return runEnableCommands(scope, enableCommands(scope, report));
}

Result<void> runEnableCommands(ServiceScope& scope, const std::vector<std::vector<std::string>>& commands) {
  if (commands.empty()) {
    return {};
  }
  // TRY stops at the first failing command, so a later command runs only after the earlier ones
  // succeeded.
  const auto local = [&]() -> Result<void> {
    for (const std::vector<std::string>& argv : commands) {
      TRY(runCombinedOk(scope.runner, argv));
    }
    return {};
  };
  std::vector<RootCommand> rootCommands;
  for (const std::vector<std::string>& argv : commands) {
    rootCommands.push_back({argv, join(argv, " ")});
  }
  // programFailuresToo is true, so a nonzero systemctl exit, and not only a permission error,
  // leads to the root route. The context is the first command line.
  return localOrRoot(scope.isRoot, local, join(commands.front(), " "), scope.root, kEnableAsk, rootCommands,
                     true);
}

std::string daemonLine(const DaemonState& state, bool systemd) {
  std::string boot;
  if (state.unit.empty()) {
    boot = "no unit file";
  } else if (state.enabled == "masked") {
    boot = fmt::format("{} is masked (systemctl unmask {} lets it start)", state.unit, state.unit);
  } else if (state.enabledAtBoot()) {
    boot = "starts at boot";
  } else {
    boot = fmt::format("does not start at boot ({} is {})", state.unit, state.enabled);
  }
  std::string now;
  switch (state.running) {
    case Running::Yes:
      now = "running";
      break;
    case Running::No:
      // The start command is added only when systemd does not run this system and one was named,
      // as in: nmbd: starts at boot, not running (start it with: service nmbd start).
      now = systemd || state.startCommand.empty() ? "not running"
                                                  : "not running (start it with: " + state.startCommand + ")";
      break;
    case Running::Unknown:
      now = "running or not: unknown";
      break;
  }
  return fmt::format("{}: {}, {}", state.daemon, boot, now);
}

}  // namespace tarnwick
