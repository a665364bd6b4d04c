/*
 * Runs the `service` command. The arguments become a request, and the configuration is read to
 * learn which daemons are needed and whether NetBIOS is on. Service and firewall scopes are built
 * on one captured runner and root. Status reads both reports and prints them as text or as one
 * JSON object. Enable refuses before running anything when the firewall or systemctl cannot be
 * handled, then runs or, with --check, only lists the commands. Every error is exit status 1,
 * given as a JSON object under --json.
 */
#include "commands/service.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "commands/command_root.hpp"
#include "core/firewall.hpp"
#include "core/service.hpp"
#include "formats/json.hpp"

namespace tarnwick {
namespace {

enum class ServiceVerb { Status, Enable, Help };

struct ServiceRequest {
  ServiceVerb verb = ServiceVerb::Help;
  bool json = false;
  bool firewall = false;
  bool check = false;
  std::string configPath;
};

// args[0] is "service" and args[1] the verb. A help word as the verb returns the default Help
// request. A help flag after the verb stops parsing at once. --firewall and --check are accepted
// only after enable; any other unknown argument is an error.
Result<ServiceRequest> parseServiceArgs(const std::vector<std::string>& args, const std::string& configPath) {
  ServiceRequest req{.configPath = configPath};
  if (args.size() < 2) {
    return fail("service needs a command: status or enable");
  }
  const std::string& verb = args[1];
  if (verb == "status") {
    req.verb = ServiceVerb::Status;
  } else if (verb == "enable") {
    req.verb = ServiceVerb::Enable;
  } else if (verb == "-h" || verb == "-help" || verb == "--help" || verb == "help") {
    return req;
  } else {
    return fail(fmt::format("unknown service command {}: the commands are status and enable", quoted(verb)));
  }
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json" || arg == "-json") {
      req.json = true;
    } else if (arg == "-h" || arg == "-help" || arg == "--help") {
      req.verb = ServiceVerb::Help;
      return req;
    } else if (req.verb == ServiceVerb::Enable && (arg == "--firewall" || arg == "-firewall")) {
      req.firewall = true;
    } else if (req.verb == ServiceVerb::Enable && (arg == "--check" || arg == "-check")) {
      req.check = true;
    } else if (arg == "-config" || arg == "--config") {
      if (i + 1 >= args.size()) {
        return fail("flag needs an argument: " + arg);
      }
      req.configPath = args[++i];
    } else if (arg.starts_with("-config=") || arg.starts_with("--config=")) {
      // Takes everything after the first '=', so "--config=/tmp/a.conf" gives "/tmp/a.conf", and
      // "--config=" gives an empty path.
      req.configPath = arg.substr(arg.find('=') + 1);
    } else {
      return fail(fmt::format("service {} takes no argument {}", verb, quoted(arg)));
    }
  }
  return req;
}

// The switch covers every listed value; the final return covers a value outside them.
std::string runningWord(Running running) {
  switch (running) {
    case Running::Yes:
      return "yes";
    case Running::No:
      return "no";
    case Running::Unknown:
      return "unknown";
  }
  return "unknown";
}

// Writes keys into an object the caller has already opened, so it must be called between
// beginObject and endObject.
void writeDaemons(JsonWriter& json, const ServiceReport& report) {
  json.key("systemd").value(report.systemd).key("daemons").beginArray();
  for (const DaemonState& d : report.daemons) {
    json.beginObject()
        .key("daemon")
        .value(d.daemon)
        .key("unit")
        .value(d.unit)
        .key("enabled")
        .value(d.enabled)
        .key("enabled_at_boot")
        .value(d.enabledAtBoot())
        .key("running")
        .value(runningWord(d.running))
        .key("start_command")
        .value(d.startCommand)
        .endObject();
  }
  json.endArray();
}

// Each blocked port is written as "port/protocol": port 445 with protocol tcp becomes "445/tcp".
// "fix" holds each suggested command as one shell line.
void writeFirewall(JsonWriter& json, const FirewallReport& report) {
  json.key("firewall").beginObject();
  json.key("kind").value(firewallName(report.kind)).key("known").value(report.known);
  json.key("allows_smb").value(report.allowsSmb()).key("blocked").beginArray();
  for (const SmbPort& port : report.blocked) {
    json.value(fmt::format("{}/{}", port.port, port.protocol));
  }
  json.endArray().key("detail").value(report.detail).key("fix").beginArray();
  for (const auto& argv : report.fix) {
    json.value(shellLine(argv));
  }
  json.endArray().endObject();
}

std::string statusText(const ServiceReport& services, const FirewallReport& firewall) {
  std::string out;
  for (const DaemonState& d : services.daemons) {
    out += daemonLine(d, services.systemd) + "\n";
  }
  // Daemon lines are still printed, but what starts at boot is unknown without systemctl.
  if (!services.systemctl) {
    out += "systemctl is not installed, so I couldn't tell what starts at boot.\n";
  }
  out += firewallLine(firewall) + "\n";
  if (!firewall.fix.empty()) {
    out += "To let SMB in, run:\n";
    for (const auto& argv : firewall.fix) {
      out += "  " + shellLine(argv) + "\n";
    }
  }
  return out;
}

// The configuration's [global] says which daemons are needed; an unreadable
// file leaves Samba's defaults (smbd and nmbd).
Document readDocument(const std::string& configPath, std::string& warnings) {
  Result<Document> doc = parseConfigFile(configPath);
  // An unreadable file is not an error: a warning is appended and the command goes on with an
  // empty document.
  if (!doc) {
    warnings += "warning: I couldn't read " + visibleText(configPath) + " (" +
                visibleText(doc.error().message()) + "); I look for smbd and nmbd\n";
    return Document{};
  }
  return std::move(*doc);
}

// Exit status 1. Any collected warnings come before the error in the third field. With --json, out
// also carries {"changed": false, "error": ...}, and that message is not passed through
// visibleText.
CliResult failed(const ServiceRequest& req, const Error& err, std::string warnings) {
  CliResult result{1, "", warnings + "error: " + visibleText(err.message()) + "\n"};
  if (req.json) {
    JsonWriter json;
    json.beginObject().key("changed").value(false).key("error").value(err.message()).endObject();
    result.out = json.text() + "\n";
  }
  return result;
}

// The refusals come before enableServices: an unreadable firewall, an unknown firewall, blocked
// ports with no fix, then a missing systemctl. A refusal therefore runs nothing.
CliResult enable(const ServiceRequest& req, ServiceScope& scope, FirewallScope& fw,
                 const ServiceReport& before, std::string warnings) {
  std::vector<std::string> messages;
  const std::vector<std::vector<std::string>> commands = enableCommands(scope, before);
  FirewallReport firewall;
  if (req.firewall) {
    Result<FirewallReport> read = readFirewall(fw);
    if (!read) {
      return failed(req, read.error(), warnings);
    }
    firewall = std::move(*read);
    if (!firewall.known) {
      return failed(req, Error(firewallLine(firewall)), warnings);
    }
    if (!firewall.blocked.empty() && firewall.fix.empty()) {
      return failed(req,
                    Error(firewallLine(firewall) + " I have no rule to offer for it; let SMB in by hand"),
                    warnings);
    }
  }
  if (!before.systemctl) {
    return failed(req, Error("systemctl is not installed; start Samba with the command of this system"),
                  warnings);
  }
  // Without --firewall the fix list is empty, so only the service commands decide whether anything
  // changed.
  const bool changed = !commands.empty() || !firewall.fix.empty();
  for (const auto& argv : commands) {
    messages.push_back((req.check ? "Would run: " : "Ran: ") + shellLine(argv));
  }
  for (const auto& argv : firewall.fix) {
    messages.push_back((req.check ? "Would run: " : "Ran: ") + shellLine(argv));
  }
  if (!req.check) {
    if (Result<void> done = enableServices(scope, before); !done) {
      return failed(req, done.error(), warnings);
    }
    // This runs after the services step, so a failure here returns exit 1 even though the services
    // were already enabled.
    if (Result<void> done = allowSmbThroughFirewall(fw, firewall); !done) {
      return failed(req, done.error(), warnings);
    }
  }
  // Without systemd, a daemon whose state is No or Unknown gets a hint with its start command;
  // only Running::Yes is skipped.
  if (!before.systemd) {
    for (const DaemonState& d : before.daemons) {
      if (d.running != Running::Yes) {
        messages.push_back(
            fmt::format("systemd does not run this system: start {} with: {}", d.daemon, d.startCommand));
      }
    }
  }
  CliResult result{0, "", warnings};
  // JSON carries only changed and the messages, without the summary sentence.
  if (req.json) {
    JsonWriter json;
    json.beginObject().key("changed").value(changed).key("messages").beginArray();
    for (const std::string& m : messages) {
      json.value(m);
    }
    json.endArray().endObject();
    result.out = json.text() + "\n";
    return result;
  }
  // A real change gets no heading; only its "Ran:" lines are printed.
  if (!changed) {
    result.out = "Samba's services already start at boot; nothing changed.\n";
  } else if (req.check) {
    result.out = "Something would change (check only: nothing was changed).\n";
  }
  for (const std::string& m : messages) {
    result.out += m + "\n";
  }
  return result;
}

}  // namespace

std::string serviceUsageText(const std::string& program) {
  return fmt::format(
      "  {0} service status [--json]\n"
      "    \twhether smbd (nmbd with NetBIOS, winbindd in a domain) starts at boot and runs, and whether\n"
      "    \tthe firewall (ufw, firewalld or nftables) lets SMB in, with the command that would\n"
      "  {0} service enable [--firewall] [--check] [--json]\n"
      "    \tenables and starts them (systemctl enable --now); --firewall also lets SMB in\n",
      program);
}

// A parse failure becomes a usage error, and help is exit 0 with the usage text in the third
// field. The configuration is read before the verb is acted on, because its NetBIOS setting shapes
// the firewall scope for both status and enable.
CliResult runServiceCommand(const std::string& program, const std::string& configPath,
                            const std::vector<std::string>& args, const CliServices& services) {
  Result<ServiceRequest> req = parseServiceArgs(args, configPath);
  if (!req) {
    return usageError(program, "service", req.error().message());
  }
  if (req->verb == ServiceVerb::Help) {
    return CliResult{0, "", "Usage:\n" + serviceUsageText(program)};
  }
  CapturedRunner runner(services);
  CommandRoot root(services);
  std::string warnings;
  const Document doc = readDocument(req->configPath, warnings);
  ServiceScope scope{
      runner, root, services.isRoot(), req->configPath, services.systemdMarker, services.systemRoot};
  FirewallScope fw{runner, root, services.isRoot(), netbiosEnabled(doc)};
  const ServiceReport report = readServices(scope, doc);
  if (req->verb == ServiceVerb::Enable) {
    return enable(*req, scope, fw, report, warnings);
  }
  // Status always reads the firewall, and a failure to read it is exit 1.
  Result<FirewallReport> firewall = readFirewall(fw);
  if (!firewall) {
    return failed(*req, firewall.error(), warnings);
  }
  CliResult result{0, "", warnings};
  if (req->json) {
    JsonWriter json;
    // healthy is true only when the services are healthy and the firewall lets SMB in.
    json.beginObject().key("healthy").value(report.healthy() && firewall->allowsSmb());
    writeDaemons(json, report);
    writeFirewall(json, *firewall);
    json.endObject();
    result.out = json.text() + "\n";
  } else {
    result.out = statusText(report, *firewall);
  }
  return result;
}

}  // namespace tarnwick
