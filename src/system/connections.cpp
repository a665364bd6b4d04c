/*
 * Builds the smbstatus and smbcontrol command lines and runs smbstatus through sh, which splits
 * its JSON from its messages and exit status by appending marks. The classifiers read the status
 * and messages of that answer. Client addresses and share names from smbstatus pass
 * checkClientAddress or checkShareOperand before killClientArgv or closeShareArgv puts them after
 * the fixed smbcontrol words.
 */
#include "system/connections.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "base/text.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {
namespace {

// The marks the wrapper writes after the program's output: its messages, then
// its exit status.
constexpr std::string_view kMessagesMark = "\ntarnwick-messages:";
constexpr std::string_view kStatusMark = "\ntarnwick-status:";

// Control bytes are 0x00 to 0x1f and DEL; this refuses newlines and escapes too.
bool hasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

std::vector<std::string> smbstatusArgv(const std::string& configPath) {
  std::vector<std::string> argv{"smbstatus"};
  for (const std::string& arg : smbcontrolConfigArgs(configPath)) {
    argv.push_back(arg);
  }
  argv.push_back("--json");
  return argv;
}

std::vector<std::string> smbstatusRootArgv(const std::string& configPath) {
  // The "sh" after the script becomes $0, so smbstatus and its options are "$@", run by exec with
  // standard error discarded.
  std::vector<std::string> argv{"sh", "-c", "exec \"$@\" 2>/dev/null", "sh"};
  for (const std::string& arg : smbstatusArgv(configPath)) {
    argv.push_back(arg);
  }
  return argv;
}

// In the script, "2>&1 >&3" applies in order: errors go into $m while output goes to descriptor 3,
// the real output. 3>&- closes that copy for the program, and s=$? is the program's status.
Result<SmbstatusAnswer> runSmbstatus(CommandRunner& runner, const std::string& configPath) {
  // Standard output goes straight through (descriptor 3), standard error is
  // caught apart, so that a message never lands inside the JSON.
  std::vector<std::string> args{"-c",
                                "exec 3>&1; m=$(\"$@\" 2>&1 >&3 3>&-); s=$?; "
                                "printf '\\ntarnwick-messages:%s\\ntarnwick-status:%s\\n' \"$m\" \"$s\"",
                                "sh"};
  for (const std::string& arg : smbstatusArgv(configPath)) {
    args.push_back(arg);
  }
  Result<std::string> text = runner.output("sh", args);
  if (!text) {
    return fail(Error::wrap("run smbstatus", text.error()));
  }
  SmbstatusAnswer answer;
  // Searches from the end, so JSON that happens to hold the mark text earlier is not split.
  // Without both marks the whole text is the JSON and the status stays 0.
  const std::size_t statusAt = text->rfind(kStatusMark);
  const std::size_t messagesAt =
      statusAt == std::string::npos ? std::string::npos : text->rfind(kMessagesMark, statusAt);
  if (statusAt == std::string::npos || messagesAt == std::string::npos) {
    answer.json = std::move(*text);
    return answer;
  }
  // atoi stops at the newline printf put after the number.
  answer.status = std::atoi(text->c_str() + statusAt + kStatusMark.size());
  // Takes the text between the two marks: from the end of the messages mark to the start of the
  // status mark.
  answer.messages =
      text->substr(messagesAt + kMessagesMark.size(), statusAt - messagesAt - kMessagesMark.size());
  // Cuts at the messages mark, dropping the newline printf wrote before it.
  text->resize(messagesAt);
  answer.json = std::move(*text);
  return answer;
}

bool smbstatusNeedsRoot(const SmbstatusAnswer& answer) {
  // "ermission denied" matches both "Permission" and "permission".
  return answer.status != 0 &&
         (contains(answer.messages, "only works as root") || contains(answer.messages, "ermission denied") ||
          contains(answer.messages, "NT_STATUS_ACCESS_DENIED"));
}

bool smbstatusMissing(const SmbstatusAnswer& answer) {
  // 127 is the shell's status when it cannot find the command.
  return answer.status == 127;
}

bool smbstatusWithoutJSON(const SmbstatusAnswer& answer) {
  return answer.status != 0 && contains(answer.messages, "json");
}

Result<void> checkClientAddress(const std::string& address) {
  unsigned char bytes[16];
  // A leading "-" is refused on its own, before parsing. The 16-byte buffer fits an IPv6 address,
  // the larger of the two.
  if (hasControl(address) || address.empty() || address.starts_with('-') ||
      (::inet_pton(AF_INET, address.c_str(), bytes) != 1 &&
       ::inet_pton(AF_INET6, address.c_str(), bytes) != 1)) {
    return fail("refusing client address " + quoted(address) + ": not an IP address");
  }
  return {};
}

Result<void> checkShareOperand(const std::string& share) {
  if (share.empty()) {
    return fail("refusing an empty share name");
  }
  if (share.starts_with('-')) {
    return fail("refusing share name " + quoted(share) + ": it begins with \"-\"");
  }
  if (hasControl(share)) {
    return fail("refusing share name " + quoted(share) + ": it holds a control character");
  }
  if (share == "*") {
    return fail("refusing share name \"*\": smbcontrol reads it as every share");
  }
  return {};
}

Result<std::vector<std::string>> killClientArgv(const std::string& configPath, const std::string& address) {
  TRY(checkClientAddress(address));
  std::vector<std::string> argv{"smbcontrol"};
  for (const std::string& arg : smbcontrolConfigArgs(configPath)) {
    argv.push_back(arg);
  }
  // The checked address is the last argument, after the fixed words.
  argv.insert(argv.end(), {"smbd", "kill-client-ip", address});
  return argv;
}

Result<std::vector<std::string>> closeShareArgv(const std::string& configPath, const std::string& share) {
  TRY(checkShareOperand(share));
  std::vector<std::string> argv{"smbcontrol"};
  for (const std::string& arg : smbcontrolConfigArgs(configPath)) {
    argv.push_back(arg);
  }
  argv.insert(argv.end(), {"smbd", "close-share", share});
  return argv;
}

}  // namespace tarnwick
