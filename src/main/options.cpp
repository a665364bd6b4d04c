#include "main/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "commands/command_line.hpp"
#include "version.hpp"

namespace tarnwick {

// Each option's summary is also the first line of its entry in the manual
// (doc/tarnwick.8.scd); a test holds the two together.
std::string usageText(const std::string& program) {
  return fmt::format(
             "Usage of {}:\n"
             "  -config string\n    \tpath to smb.conf (default {})\n"
             "  -h, -help\n    \tprint this help and exit\n"
             "  -version\n    \tprint the version and exit\n",
             program, quoted("/etc/samba/smb.conf")) +
         commandsUsageText(program);
}

std::string versionText() {
  return fmt::format("tarnwick {}\n", kVersion);
}

namespace {

Options complaint(const std::string& program, const std::string& text) {
  Options out;
  out.exit = true;
  out.exitStatus = 2;
  out.message = text + "\n" + usageText(program);
  return out;
}

// A word close to the command's name, or one of its verbs given without it.
bool looksLikeCommand(std::string_view word) {
  const std::string lower = toLower(word);
  return editDistance(lower, "shares") <= 2 || editDistance(lower, "status") <= 2 ||
         editDistance(lower, "mounts") <= 2 || lower == "list" || lower == "set" || lower == "remove";
}

}  // namespace

Options parseOptions(const std::string& program, const std::vector<std::string>& args) {
  Options out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      // The first argument that is not an option ends them; a command takes
      // the rest, and other words are ignored. A word that looks like a
      // mistyped command is refused: starting the dialogues instead would
      // leave a script waiting for a terminal.
      if (isCommandName(arg)) {
        out.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      } else if (looksLikeCommand(arg)) {
        return complaint(
            program,
            fmt::format(
                "unknown command {}: the commands are shares, mounts (list, set or remove) and status",
                quoted(arg)));
      }
      break;
    }
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        break;  // "--" ends the options
      }
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return complaint(program, "bad flag syntax: " + arg);
    }
    bool hasValue = false;
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "config") {
      if (!hasValue) {
        if (i + 1 >= args.size()) {
          return complaint(program, "flag needs an argument: -config");
        }
        value = args[++i];
      }
      out.configPath = value;
      continue;
    }
    if (name == "h" || name == "help") {
      out.exit = true;
      out.exitStatus = 0;
      out.message = usageText(program);
      return out;
    }
    if (name == "version") {
      out.exit = true;
      out.exitStatus = 0;
      out.message = versionText();
      out.messageToStdout = true;
      return out;
    }
    return complaint(program, "flag provided but not defined: -" + name);
  }
  return out;
}

}  // namespace tarnwick
