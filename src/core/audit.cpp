/*
 * Reads back full_audit's lines for the viewer. It first asks journalctl for smbd_audit entries;
 * if that yields nothing, it uses the first of two syslog files that has text. It then appends
 * Samba's own log files, found through the document's log file setting. Each log is read only as
 * its tail, so a log with no size limit cannot fill memory. When this account may not read Samba's
 * log folder, the route is asked and the same files are tailed as root; only a cancelled question
 * fails the whole read, and other trouble ends up in unreadable.
 */
#include "core/audit.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/text.hpp"
#include "system/files.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Of each log file, only its last part is read: a log with no size limit
// (max log size = 0) can be larger than memory.
constexpr std::size_t kMostReadPerLog = std::size_t{32} << 20;

const RootAsk kLogAsk{"Reading Samba's log needs administrator permission.", "Read it with sudo"};

// Up to the last kMostReadPerLog bytes of a log file, from a whole line on.
Result<std::string> readLogTail(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting when a FIFO sits at the log's path; such a file is then
  // turned away by the regular-file check below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return fail(Error::system("open", path, errno));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // A path that cannot be stat'd or is not a regular file reads as empty text, not an error, so
    // callers simply find nothing in it.
    return std::string();
  }
  // Example: a 40 MiB log is cut, so reading starts 32 MiB before its end and the partial first
  // line is dropped afterwards.
  const bool cut = static_cast<std::size_t>(st.st_size) > kMostReadPerLog;
  if (cut) {
    ::lseek(fd, st.st_size - static_cast<off_t>(kMostReadPerLog), SEEK_SET);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(Error::system("read", path, err));
    }
    // The size test stops a file that keeps growing while it is read; since it comes before the
    // append, the text can pass the limit by less than one 64 KiB buffer.
    if (n == 0 || text.size() >= kMostReadPerLog) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (cut) {
    const std::size_t lf = text.find('\n');
    // A tail with no newline at all holds no whole line, so all of it is dropped.
    text.erase(0, lf == std::string::npos ? text.size() : lf + 1);
  }
  return text;
}

// A name counts when it matches the pattern itself or the pattern with ".old" appended, so rotated
// logs are read too.
bool matchesLog(const SambaLogFiles& files, const std::string& name) {
  return ::fnmatch(files.pattern.c_str(), name.c_str(), 0) == 0 ||
         ::fnmatch((files.pattern + ".old").c_str(), name.c_str(), 0) == 0;
}

// The matching files of the log folder, each followed by a blank line; a
// permission failure comes back as the error.
Result<std::string> readSambaLogsLocally(const SambaLogFiles& files) {
  std::error_code ec;
  fs::directory_iterator it(files.folder, ec);
  if (ec) {
    // A missing log folder means Samba has written no log yet: empty text, not an error.
    if (ec == std::errc::no_such_file_or_directory) {
      return std::string();
    }
    return fail(Error::system("open", files.folder, ec.value()));
  }
  std::vector<std::string> names;
  // An error partway through the listing ends it quietly; the names found so far are still read.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    // The entry's type check has its own error code, so one entry that cannot be examined is
    // skipped without ending the loop.
    if (matchesLog(files, name) && it->is_regular_file(kind)) {
      names.push_back(name);
    }
  }
  // Sorting makes the order of the logs independent of the folder's order.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) {
    Result<std::string> part = readLogTail(files.folder + "/" + name);
    if (!part) {
      // Only a permission failure stops the loop, so the caller can try again as root; other
      // unreadable files are skipped.
      if (isPermission(part.error())) {
        return fail(part.error());
      }
      continue;
    }
    text += *part;
    text += "\n\n";
  }
  return text;
}

}  // namespace

AuditSink detectAuditSink(const std::string& journalSocket, const std::string& syslogSocket) {
  if (unixSocketListens(journalSocket)) {
    return AuditSink::Journal;
  }
  if (unixSocketListens(syslogSocket)) {
    return AuditSink::Syslog;
  }
  return AuditSink::SambaLog;
}

Result<AuditLog> readAuditLog(CommandRunner& runner, const Document& doc, RootRoute& root, bool isRoot) {
  AuditLog log;
  Result<ProgramAnswer> journal =
      runCombined(runner, {"journalctl", "--no-pager", "--quiet", "-o", "short-iso", "-t", "smbd_audit"});
  // The journal counts only when journalctl exits 0 and prints more than whitespace; otherwise
  // each syslog file is tried in turn.
  if (journal && journal->status == 0 && !trim(journal->text).empty()) {
    log.text = journal->text + "\n\n";
    log.sources.emplace_back("the journal");
  } else {
    for (const char* file : {"/var/log/syslog", "/var/log/messages"}) {
      if (Result<std::string> text = readLogTail(file); text && !text->empty()) {
        log.text = *text + "\n\n";
        log.sources.emplace_back(file);
        break;
      }
    }
  }

  const SambaLogFiles files = sambaLogFiles(doc);
  // Without a folder the journal or syslog text is still returned, with the reason in unreadable.
  if (files.folder.empty()) {
    log.unreadable =
        Error(fmt::format("log file = {} names no folder I can look in", visibleText(files.shown)));
    return log;
  }
  Result<std::string> samba = readSambaLogsLocally(files);
  // Only a permission failure, and only for an account other than root, goes through the route.
  if (!samba && isPermission(samba.error()) && !isRoot) {
    if (Result<void> allowed = root.permit(kLogAsk); !allowed) {
      if (is(allowed.error(), kCancelled)) {
        return fail(allowed.error());
      }
      // A declined route keeps the original permission error as the reason; any other route
      // failure replaces it.
      samba = fail(is(allowed.error(), kRootDeclined) ? samba.error() : allowed.error());
    } else {
      // The folder is absolute, and each name reaches tail as one argument.
      samba = root.run({"find",
                        files.folder,
                        "-maxdepth",
                        "1",
                        "-type",
                        "f",
                        "(",
                        "-name",
                        files.pattern,
                        "-o",
                        "-name",
                        files.pattern + ".old",
                        ")",
                        "-exec",
                        "sh",
                        "-c",
                        fmt::format("for f do tail -c {} -- \"$f\"; printf '\\n\\n'; done", kMostReadPerLog),
                        "sh",
                        "{}",
                        "+"});
    }
  }
  if (!samba) {
    log.unreadable = samba.error();
    return log;
  }
  // Samba's text follows the journal or syslog text, and the setting as shown is listed as its
  // source.
  log.text += *samba;
  log.sources.push_back(files.shown);
  return log;
}

}  // namespace tarnwick
