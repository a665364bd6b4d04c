/*
 * Builds credentials paths and fstab text changes for client mounts, and writes credentials files.
 * cifsCredentialsPath names a file from the server and share, then adds a counter until no entry's
 * credentials option names it. planMountLine and planMountRemoval first confirm the line at the
 * index is still the one read. planMountLine then keeps an equivalent line untouched.
 * saveCredentialsFile writes directly as root, or otherwise asks the route and pipes the text to
 * rootCredentialsCommand.
 */
#include "core/mounts.hpp"

#include <fmt/format.h>

#include <set>

#include "base/text.hpp"
#include "core/store.hpp"
#include "system/files.hpp"

namespace tarnwick {
namespace {

// Lower-case letters, digits, ".", "_" and "-" only; every run of other
// characters becomes one "-". No dot or dash at either end, so the name is
// never "." or ".." and never hidden.
std::string safeNamePart(std::string_view text) {
  // Example: "My NAS!" becomes "my-nas". "M" is lowered, the blank and "!" each become "-", and
  // the trailing "-" is trimmed. Leading symbols are dropped because out is still empty. Text of
  // symbols alone gives "".
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_') {
      out.push_back(c);
    } else if (u >= 'A' && u <= 'Z') {
      out.push_back(static_cast<char>(u - 'A' + 'a'));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '.')) {
    out.pop_back();
  }
  // Leading dots are stripped here, so "..Foo" gives "foo".
  std::size_t start = out.find_first_not_of("-.");
  return start == std::string::npos ? std::string() : out.substr(start);
}

std::string credentialsOption(const FstabMountEntry& entry) {
  std::string file;
  // The key matches in any case, and the last credentials option wins. No option gives "".
  for (const std::string& option : entry.options) {
    std::size_t eq = option.find('=');
    if (eq != std::string::npos && toLower(option.substr(0, eq)) == "credentials") {
      file = unescapeFstabValue(option.substr(eq + 1));
    }
  }
  return file.empty() ? file : cleanPath(file);
}

// The settings a line carries, without the secrets (which live in the
// credentials file) and with the type as the builder writes it.
std::optional<CIFSMountConfig> lineSettings(std::string_view line) {
  std::optional<FstabMountEntry> entry = parseFstabMountLine(line, 0);
  if (!entry) {
    return std::nullopt;
  }
  // A line that is not a CIFS mount returns nullopt here as well.
  std::optional<CIFSMountConfig> config = cifsMountConfigFromEntry(*entry);
  if (config) {
    // A password in the line must move into the credentials file: such a
    // line never counts as already written.
    if (!config->password.empty() || !config->username.empty()) {
      return std::nullopt;
    }
    // Both this line and the wanted config in planMountLine are cleaned the same way, so only the
    // settings decide equality.
    config->credentialsFile = config->credentialsFile.empty() ? "" : cleanPath(config->credentialsFile);
    config->mountPoint = cleanPath(config->mountPoint);
  }
  return config;
}

}  // namespace

std::vector<std::string> credentialsFilesOf(const std::vector<FstabMountEntry>& entries) {
  // One string per entry, "" included, keeps positions aligned with entries.
  std::vector<std::string> files;
  files.reserve(entries.size());
  for (const FstabMountEntry& entry : entries) {
    files.push_back(credentialsOption(entry));
  }
  return files;
}

std::string cifsCredentialsPath(const CIFSMountConfig& config, const std::vector<FstabMountEntry>& entries) {
  // Server "NAS" and share "Media" give "nas-media". An empty share leaves just "nas".
  std::string name = safeNamePart(config.server);
  if (std::string share = safeNamePart(config.share); !share.empty()) {
    name += name.empty() ? share : "-" + share;
  }
  // Far below NAME_MAX, with room for a counter.
  if (name.size() > 96) {
    // The cut is cleaned again so that it cannot end in "-" or ".".
    name = safeNamePart(name.substr(0, 96));
  }
  if (name.empty()) {
    name = "mount";
  }
  const std::vector<std::string> named = credentialsFilesOf(entries);
  const std::set<std::string> taken(named.begin(), named.end());
  const std::string base = fmt::format("{}/{}", kCIFSCredentialsDir, name);
  std::string path = base;
  // The counter starts at 2: base taken gives "-2", then "-3", until the path is free.
  for (int n = 2; taken.contains(path); ++n) {
    path = fmt::format("{}-{}", base, n);
  }
  return path;
}

bool isOwnCIFSCredentialsFile(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  const std::string cleaned = cleanPath(path);
  // The path is cleaned first, so ".." parts cannot place a file outside the folder and still
  // pass.
  return dirName(cleaned) == kCIFSCredentialsDir && !baseName(cleaned).empty();
}

std::optional<FstabMountEntry> findMountEntry(const std::vector<FstabMountEntry>& entries,
                                              std::string_view mountPoint) {
  const std::string wanted = cleanPath(mountPoint);
  std::optional<FstabMountEntry> found;
  for (const FstabMountEntry& entry : entries) {
    if (cleanPath(entry.mountPoint) == wanted) {
      found = entry;
    }
  }
  return found;
}

Result<MountLinePlan> planMountLine(std::string_view fstabText, const CIFSMountConfig& config, int lineIndex,
                                    std::string_view rawLine) {
  // A stale index or changed line fails here, before any text is built.
  TRY(checkFstabLineUnchanged(fstabText, lineIndex, rawLine));
  Result<std::string> line = buildFstabLine(config);
  if (!line) {
    return fail(line.error());
  }
  MountLinePlan plan;
  // Only a replacement can already match. A new line (negative index) is always added.
  if (lineIndex >= 0) {
    CIFSMountConfig wanted = config;
    // lineSettings rejects any line holding a username or password, so the wanted side drops them
    // too. Only the secret-free settings are compared.
    wanted.username.clear();
    wanted.password.clear();
    wanted.credentialsFile = wanted.credentialsFile.empty() ? "" : cleanPath(wanted.credentialsFile);
    wanted.mountPoint = cleanPath(wanted.mountPoint);
    std::optional<CIFSMountConfig> now = lineSettings(rawLine);
    if (now && *now == wanted) {
      plan.line = std::string(rawLine);
      plan.newText = std::string(fstabText);
      return plan;
    }
  }
  Result<std::string> updated = updateFstabContents(fstabText, *line, lineIndex);
  if (!updated) {
    return fail(updated.error());
  }
  plan.line = std::move(*line);
  plan.newText = std::move(*updated);
  // changed stays false when the update produces the same text.
  plan.changed = plan.newText != fstabText;
  return plan;
}

Result<MountLinePlan> planMountRemoval(std::string_view fstabText, int lineIndex, std::string_view rawLine) {
  TRY(checkFstabLineUnchanged(fstabText, lineIndex, rawLine));
  Result<std::string> updated = updateFstabContents(fstabText, "", lineIndex);
  if (!updated) {
    return fail(updated.error());
  }
  return MountLinePlan{"", std::move(*updated), true};
}

bool credentialsDiffer(const CIFSMountConfig& config, const CIFSCredentials& stored) {
  return stored.username != config.username || stored.password != config.password ||
         stored.domain != config.domain;
}

std::vector<std::string> rootCredentialsCommand(std::size_t size, const std::string& path) {
  // The folder first (root's alone, 0700: nobody else may even list the
  // files), then the file as every root step replaces one, mode 0600.
  std::vector<std::string> argv = rootReplaceCommand(size, path, "600");
  // A shell step is put in front of the script at index 2. It creates the folder of the script's
  // second positional argument with owner root and mode 700, and exits before any write if that
  // fails.
  argv[2] =
      "# tarnwick: save a credentials file\ninstall -d -o root -g root -m 700 -- \"$(dirname -- \"$2\")\" || "
      "exit 1\n" +
      argv[2];
  return argv;
}

Result<void> saveCredentialsFile(const std::string& path, const std::string& text, bool isRoot,
                                 RootRoute& root) {
  const std::string context = "save credentials file " + path;
  // The own-folder rule is checked before the operand check, so files elsewhere are never written.
  if (!isOwnCIFSCredentialsFile(path)) {
    return fail(Error::wrap(
        context, Error(fmt::format("it is not in {}, where tarnwick keeps its own credentials files",
                                   kCIFSCredentialsDir))));
  }
  if (auto valid = checkPathOperand(path); !valid) {
    return fail(Error::wrap(context, valid.error()));
  }
  if (isRoot) {
    if (auto saved = writeRootOnlyFile(path, text); !saved) {
      return fail(Error::wrap(context, saved.error()));
    }
    return {};
  }
  // The route is asked first. A cancel returns here, before anything runs.
  TRY(root.permit(RootAsk{"The credentials file is kept readable only by root.", "Save it with sudo"}));
  // The text goes on standard input, with its byte count in the command, never as an argument.
  if (auto saved = root.runWithInput(rootCredentialsCommand(text.size(), path), text); !saved) {
    return fail(Error::wrap(context, saved.error()));
  }
  return {};
}

}  // namespace tarnwick
