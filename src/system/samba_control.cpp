/*
 * Runs Samba's tools through small sh wrappers that capture their text and append a status marker
 * line, so that a failing run still yields what it printed. answerOf splits the marker off again
 * into ProgramAnswer. The file also finds smbd's pid folder through testparm or smbd -b, and
 * judges whether smbd runs from its pid file or an smbcontrol ping. It also picks the start
 * command for systemd, init scripts or a bare smbd, and adds small folder and file helpers.
 */
#include "system/samba_control.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/file.hpp"
#include "base/text.hpp"

namespace tarnwick {
namespace {

constexpr const char* kDefaultConfig = "/etc/samba/smb.conf";
// The last line of what the wrapper prints: the program's exit status.
constexpr std::string_view kStatusMark = "\ntarnwick-status:";

// "$@" runs the arguments given after the script's $0, with stderr merged into stdout. The wrapper
// ends with printf, so the program's status travels in the text rather than in the wrapper's exit.
constexpr const char* kCombinedScript = "\"$@\" 2>&1; s=$?; printf '\\ntarnwick-status:%s\\n' \"$s\"";

// Only the program's standard error is kept. It runs in the background of the
// wrapper, which waits for it: a signal that ends the wrapper (our SIGTERM on
// the way out) ends the program too, instead of leaving it running without us.
constexpr const char* kMessagesScript =
    "p=; trap '[ -z \"$p\" ] || { kill -TERM \"$p\" 2>/dev/null; wait \"$p\"; }; exit 143' "
    "TERM HUP INT QUIT; \"$@\" 2>&1 >/dev/null & p=$!; "
    "wait \"$p\"; s=$?; printf '\\ntarnwick-status:%s\\n' \"$s\"";

// The last marker is taken, so a marker-like line the program printed itself stays in the text.
// "oops\ntarnwick-status:3\n" gives text "oops" and status 3. With no marker, the whole text is
// kept with status 0.
ProgramAnswer answerOf(std::string text) {
  ProgramAnswer answer{std::move(text), 0};
  const std::size_t at = answer.text.rfind(kStatusMark);
  if (at == std::string::npos) {
    return answer;
  }
  answer.status = std::atoi(answer.text.c_str() + at + kStatusMark.size());
  answer.text.resize(at);
  return answer;
}

Result<ProgramAnswer> runWrapped(CommandRunner& runner, const std::string& script,
                                 const std::vector<std::string>& argv,
                                 std::optional<std::string_view> input = std::nullopt) {
  // The "sh" after the script becomes $0, so argv begins at $1.
  std::vector<std::string> args{"-c", script, "sh"};
  args.insert(args.end(), argv.begin(), argv.end());
  // An error here means the wrapper itself failed; the program's own status comes only from the
  // marker.
  Result<std::string> text = input ? runner.outputWithInput("sh", args, *input) : runner.output("sh", args);
  if (!text) {
    return fail(text.error());
  }
  return answerOf(std::move(*text));
}

}  // namespace

Result<ProgramAnswer> runCombined(CommandRunner& runner, const std::vector<std::string>& argv) {
  return runWrapped(runner, kCombinedScript, argv);
}

Result<ProgramAnswer> runCombined(CommandRunner& runner, const std::vector<std::string>& argv,
                                  std::string_view input) {
  return runWrapped(runner, kCombinedScript, argv, input);
}

std::vector<std::string> combinedArgv(const std::vector<std::string>& argv) {
  // The same words runWrapped passes, with the program "sh" in front, for a caller that runs the
  // command line some other way.
  std::vector<std::string> all{"sh", "-c", kCombinedScript, "sh"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

ProgramAnswer combinedAnswer(std::string text) {
  return answerOf(std::move(text));
}

Result<void> runCombinedOk(CommandRunner& runner, const std::vector<std::string>& argv) {
  Result<ProgramAnswer> answer = runCombined(runner, argv);
  if (!answer) {
    return fail(answer.error());
  }
  if (answer->status != 0) {
    // The program's words are trimmed and made visible. The exited cause keeps the numeric status
    // either way.
    const std::string said = visibleText(trim(answer->text));
    return fail(Error::withCause(said.empty() ? fmt::format("exit status {}", answer->status) : said,
                                 Error::exited(answer->status)));
  }
  return {};
}

Result<ProgramAnswer> runMessages(CommandRunner& runner, const std::vector<std::string>& argv) {
  return runWrapped(runner, kMessagesScript, argv);
}

std::vector<std::string> messagesArgv(const std::vector<std::string>& argv) {
  std::vector<std::string> all{"sh", "-c", kMessagesScript, "sh"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

Result<std::string> sambaPidDirectory(CommandRunner& runner, const std::string& configPath) {
  // exec "$@" 2>/dev/null silences the tool's stderr. A failed or empty testparm answer falls
  // through to smbd -b.
  Result<std::string> configured = runner.output("sh", {"-c", "exec \"$@\" 2>/dev/null", "sh", "testparm",
                                                        "-s", "--parameter-name=pid directory", configPath});
  if (configured && !trim(*configured).empty()) {
    return trim(*configured);
  }
  Result<std::string> built = runner.output("sh", {"-c", "exec \"$@\" 2>/dev/null", "sh", "smbd", "-b"});
  if (!built) {
    return fail(built.error());
  }
  // Scans line by line, so " PIDDIR: /run/samba" yields "/run/samba"; 7 is the length of
  // "PIDDIR:".
  for (std::string_view rest = *built; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string line = trim(rest.substr(0, end));
    if (line.starts_with("PIDDIR:")) {
      return trim(line.substr(7));
    }
    // A last line without a newline ends the scan after it is checked.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return fail("smbd -b names no PIDDIR");
}

// Any failure on the pid file route falls through to the ping: no folder, no file, a non-numeric
// pid (atol gives 0) or a dead process.
bool smbdRunning(CommandRunner& runner, const std::string& configPath) {
  if (Result<std::string> dir = sambaPidDirectory(runner, configPath)) {
    if (Result<std::string> text = readFile(*dir + "/smbd.pid")) {
      const long pid = std::atol(text->c_str());
      if (pid > 0) {
        // EPERM: the process is there but belongs to someone else (root).
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
          return true;
        }
      }
    }
  }
  std::vector<std::string> ping{"smbcontrol"};
  for (const std::string& arg : smbcontrolConfigArgs(configPath)) {
    ping.push_back(arg);
  }
  ping.insert(ping.end(), {"smbd", "ping"});
  Result<ProgramAnswer> answer = runCombined(runner, ping);
  // The ping counts only with status 0 and "PONG" in the text.
  return answer && answer->status == 0 && answer->text.find("PONG") != std::string::npos;
}

std::vector<std::string> smbcontrolConfigArgs(const std::string& configPath) {
  // An exact string comparison, so an equivalent spelling of the default path still gets "-s".
  if (configPath == kDefaultConfig) {
    return {};
  }
  return {"-s", configPath};
}

// smbd.service is sought in all three folders before smb.service. With the marker but no unit file
// found, the answer is still "systemctl start smbd". Without the marker, init scripts are tried as
// smbd, smb, samba.
std::string smbdStartCommand(const std::string& systemdMarker,
                             const std::function<bool(const std::string&)>& exists) {
  if (exists(systemdMarker)) {
    // Debian names the unit smbd, Fedora and SUSE name it smb.
    for (const char* dir : {"/etc/systemd/system", "/usr/lib/systemd/system", "/lib/systemd/system"}) {
      if (exists(std::string(dir) + "/smbd.service")) {
        return "systemctl start smbd";
      }
    }
    for (const char* dir : {"/etc/systemd/system", "/usr/lib/systemd/system", "/lib/systemd/system"}) {
      if (exists(std::string(dir) + "/smb.service")) {
        return "systemctl start smb";
      }
    }
    return "systemctl start smbd";
  }
  for (const char* name : {"smbd", "smb", "samba"}) {
    if (exists(std::string("/etc/init.d/") + name)) {
      return std::string("service ") + name + " start";
    }
  }
  return "smbd";
}

std::string smbdStartCommand(const std::string& systemdMarker) {
  // access with F_OK follows links, so a dangling link counts as absent.
  return smbdStartCommand(systemdMarker,
                          [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; });
}

// Names come in the order readdir returns them, unsorted.
Result<std::vector<std::string>> folderNames(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return fail(Error::system("open", folder, errno));
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

Result<long long> fileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(Error::system("stat", path, errno));
  }
  return static_cast<long long>(st.st_size);
}

}  // namespace tarnwick
