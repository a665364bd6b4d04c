/*
 * Reads the text printed by Samba's tools: pdbedit's account listing, testparm's messages,
 * smbclient's answer to a sign-in and a share listing whose lines look like "Disk|name|comment".
 * Each public function works on the text alone, with no shared state, using the private helpers to
 * split lines, read "Key: value" fields and pick out the first NT_STATUS_ code.
 */
#include "formats/samba_tools.hpp"

#include <cctype>

#include "base/text.hpp"

namespace tarnwick {
namespace {

// Drops one '\r' before each '\n', and stops once the rest is empty, so "a\r\nb\n" gives "a" and
// "b" with no empty last line; an empty text gives no lines.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return out;
}

// The value after "Key:" when line starts with it.
std::optional<std::string> field(std::string_view line, std::string_view key) {
  // The colon must follow the key at once, so "Unix usernames: x" does not match "Unix username".
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') {
    return std::nullopt;
  }
  return trim(line.substr(key.size() + 1));
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first NT_STATUS_ code in the text, or "".
std::string firstStatusCode(std::string_view text) {
  const std::size_t at = text.find("NT_STATUS_");
  if (at == std::string_view::npos) {
    return "";
  }
  // The code runs from "NT_STATUS_" through upper-case letters, digits and underscores, so
  // "NT_STATUS_LOGON_FAILURE." gives the code without the period.
  std::size_t end = at;
  while (end < text.size() &&
         (std::isupper(static_cast<unsigned char>(text[end])) != 0 ||
          std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
    ++end;
  }
  return std::string(text.substr(at, end - at));
}

}  // namespace

// Each "Unix username" line starts an account that is enabled until an "Account Flags" line sets
// it; flags seen before any account are ignored.
std::vector<SambaAccount> parsePdbeditAccounts(std::string_view text) {
  std::vector<SambaAccount> accounts;
  for (std::string_view line : lines(text)) {
    if (auto name = field(line, "Unix username")) {
      accounts.push_back({*name, false});
    } else if (auto flags = field(line, "Account Flags"); flags && !accounts.empty()) {
      // "[DU         ]": the letters between the brackets.
      const std::size_t open = flags->find('[');
      // Searching from the '[' keeps a ']' that comes before it from being taken as the end.
      const std::size_t close = flags->find(']', open == std::string::npos ? 0 : open);
      if (open != std::string::npos && close != std::string::npos) {
        accounts.back().disabled = flags->substr(open + 1, close - open - 1).find('D') != std::string::npos;
      }
    }
  }
  return accounts;
}

// Every line left after the blank ones and testparm's routine notices counts as a problem; a
// failing status with nothing left still gives one problem naming it.
std::vector<std::string> testparmProblems(std::string_view messages, int status) {
  std::vector<std::string> problems;
  for (std::string_view line : lines(messages)) {
    const std::string text = trim(line);
    if (text.empty() || text.starts_with("Load smb config files from") ||
        text == "Loaded services file OK." || text.starts_with("Weak crypto is allowed") ||
        text.starts_with("Server role:") || text.starts_with("Press enter to see a dump")) {
      continue;
    }
    problems.push_back(text);
  }
  if (status != 0 && problems.empty()) {
    problems.emplace_back("testparm ended with exit status " + std::to_string(status));
  }
  return problems;
}

bool testparmNeedsRoot(std::string_view messages) {
  return contains(messages, "Cluster mode requires running as root") ||
         contains(messages, "Failed to initialize the registry: WERR_ACCESS_DENIED");
}

// The checks run in order, so a code that suggests the host was never reached decides before any
// sign-in or share code.
SignInAnswer classifySmbclientAnswer(std::string_view output, int status) {
  const std::string code = firstStatusCode(output);
  // A connection that never reached the server comes first: smbclient names
  // an unknown host with the vague NT_STATUS_UNSUCCESSFUL.
  if (contains(output, "do_connect: Connection to") || code == "NT_STATUS_CONNECTION_REFUSED" ||
      code == "NT_STATUS_IO_TIMEOUT" || code == "NT_STATUS_HOST_UNREACHABLE" ||
      code == "NT_STATUS_NETWORK_UNREACHABLE" || code == "NT_STATUS_BAD_NETWORK_PATH" ||
      code == "NT_STATUS_CONNECTION_RESET" || code == "NT_STATUS_CONNECTION_DISCONNECTED") {
    return {SignInVerdict::Unreachable, code};
  }
  if (code == "NT_STATUS_LOGON_FAILURE" || code == "NT_STATUS_WRONG_PASSWORD" ||
      code == "NT_STATUS_NO_SUCH_USER") {
    return {SignInVerdict::WrongPassword, code};
  }
  if (code == "NT_STATUS_BAD_NETWORK_NAME") {
    return {SignInVerdict::NoSuchShare, code};
  }
  if (code == "NT_STATUS_ACCOUNT_DISABLED" || code == "NT_STATUS_ACCOUNT_LOCKED_OUT" ||
      code == "NT_STATUS_ACCOUNT_EXPIRED" || code == "NT_STATUS_PASSWORD_EXPIRED") {
    return {SignInVerdict::AccountDisabled, code};
  }
  if (code == "NT_STATUS_ACCESS_DENIED") {
    return {SignInVerdict::AccessDenied, code};
  }
  // A status of zero signs in only when the output holds no status code; a code with status zero
  // still counts as failed.
  if (status == 0 && code.empty()) {
    return {SignInVerdict::SignedIn, ""};
  }
  if (!code.empty()) {
    return {SignInVerdict::Failed, code};
  }
  // With no code, the last non-blank line is the reason, or the exit status when the output is
  // blank.
  std::string last;
  for (std::string_view line : lines(output)) {
    if (!trim(line).empty()) {
      last = trim(line);
    }
  }
  return {SignInVerdict::Failed, last.empty() ? "exit status " + std::to_string(status) : last};
}

std::vector<ServerShare> parseShareList(std::string_view output) {
  std::vector<ServerShare> shares;
  for (std::string_view line : splitLines(output)) {
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    // For "Disk|photos|Family pictures" the name is "photos" and the comment is everything after
    // the second bar; names ending in '$' are skipped.
    if (!line.starts_with("Disk|")) {
      continue;
    }
    line.remove_prefix(5);
    const std::size_t bar = line.find('|');
    std::string_view name = line.substr(0, bar);
    std::string_view comment = bar == std::string_view::npos ? std::string_view() : line.substr(bar + 1);
    if (name.empty() || name.ends_with('$')) {
      continue;
    }
    shares.push_back(ServerShare{std::string(name), std::string(comment)});
  }
  return shares;
}

}  // namespace tarnwick
