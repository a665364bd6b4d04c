#include "system/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "base/file.hpp"
#include "base/text.hpp"
#include "system/signal_cleanup.hpp"

namespace tarnwick {

TempFile::TempFile(int fd) : fd_(fd) {}

TempFile::TempFile(int fd, std::string path)
    : fd_(fd),
      path_(std::make_unique<std::string>(std::move(path))),
      onSignal_(std::make_unique<RemoveOnSignal>(path_->c_str())) {}

TempFile::~TempFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  // Removed before the signal's removal is let go: a signal in between finds
  // the name gone, never a file left.
  if (path_) {
    ::unlink(path_->c_str());
  }
  onSignal_.reset();
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), onSignal_(std::move(other.onSignal_)) {
  other.fd_ = -1;
}

const std::string& TempFile::path() const {
  static const std::string kNone;
  return path_ ? *path_ : kNone;
}

void TempFile::keep() {
  onSignal_.reset();
  path_.reset();
}

Result<void> TempFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return fail(Error::system("close", path(), errno));
  }
  return {};
}

Result<TempFile> createTempFile(std::string pattern) {
  // Held back from before the file exists until it is registered.
  BlockTerminatingSignals blocked;
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::system("create temporary file in", dirName(pattern), errno));
  }
  return TempFile(fd, std::move(pattern));
}

mode_t currentUmask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

Result<PathKind> pathKind(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return PathKind::Missing;
    }
    return fail(Error::system("stat", path, errno));
  }
  return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

Result<mode_t> fileMode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(Error::system("stat", path, errno));
  }
  return st.st_mode & 07777;
}

Result<void> removeFileIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(Error::system("remove", path, errno));
  }
  return {};
}

Result<void> mkdirAll(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    std::size_t end = slash == std::string::npos ? path.size() : slash;
    partial = path.substr(0, end);
    pos = end + 1;
    if (partial.empty() || partial.ends_with("/")) {
      continue;
    }
    if (::mkdir(partial.c_str(), 0755) != 0) {
      int err = errno;
      struct stat st{};
      if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        continue;
      }
      return fail(Error::system("mkdir", partial, err));
    }
  }
  return {};
}

namespace {

// The file a path names, through any symbolic links; the path itself when
// nothing is there yet.
Result<std::string> resolveTargetImpl(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    if (errno == ENOENT) {
      return path;
    }
    return fail(Error::system("resolve", path, errno));
  }
  std::string resolved(real);
  std::free(real);
  return resolved;
}

// True when something is mounted on path itself (a file bind-mounted over it).
bool isMountPointImpl(const std::string& path) {
  struct statx stx{};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &stx) != 0) {
    return false;
  }
  return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Reads the whole of an open file from its start.
Result<std::string> readFromStart(int fd) {
  std::string data;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::system("read", "", errno));
    }
    if (n == 0) {
      return data;
    }
    data.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// Writes text over the start of an open file and cuts the file to its length.
Result<void> overwrite(int fd, std::string_view text) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return fail(Error::system("seek", "", errno));
  }
  if (auto written = writeAll(fd, text); !written) {
    return fail(Error::wrap("write", written.error()));
  }
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    return fail(Error::system("truncate", "", errno));
  }
  if (::fsync(fd) != 0) {
    return fail(Error::system("fsync", "", errno));
  }
  return {};
}

// A file bind-mounted over the target cannot be renamed over: only then is the
// text written in place. The file is never truncated before the new text is
// in: the room for it is reserved first, so a full disk refuses the save
// before a byte changes, and a write that fails all the same puts the old
// text back.
Result<void> writeInPlace(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::system("open", path, errno));
  }
  TempFile file(fd);
  Result<std::string> old = readFromStart(fd);
  if (!old) {
    return fail(old.error());
  }
  if (!text.empty()) {
    // A file system without fallocate gets the write all the same; the old
    // text is still put back if it fails.
    if (int err = ::posix_fallocate(fd, 0, static_cast<off_t>(text.size())); err != 0 && err != EOPNOTSUPP) {
      return fail(Error::system("reserve space in", path, err));
    }
  }
  if (auto written = overwrite(fd, text); !written) {
    if (auto restored = overwrite(fd, *old); !restored) {
      return fail(Error::withCause(fmt::format("{}; writing the old text back failed too: {}",
                                               written.error().message(), restored.error().message()),
                                   written.error()));
    }
    return fail(Error::withCause(fmt::format("{}; the old text was written back", written.error().message()),
                                 written.error()));
  }
  return file.close();
}

// The text in a new temporary file beside target, synced and closed, with the
// given mode and, when asked, owner and group. Renaming it is the caller's task.
struct Ownership {
  uid_t uid;
  gid_t gid;
};
Result<TempFile> writeBeside(const std::string& target, std::string_view text, mode_t mode,
                             std::optional<Ownership> owner) {
  Result<TempFile> created = createTempFile(dirName(target) + "/." + baseName(target) + ".tarnwick-XXXXXX");
  if (!created) {
    return fail(created.error());
  }
  TempFile temp = std::move(*created);
  const int fd = temp.fd();
  if (::fchmod(fd, mode) != 0) {
    return fail(Error::system("fchmod", "", errno));
  }
  struct stat made{};
  if (owner && ::fstat(fd, &made) == 0 && (made.st_uid != owner->uid || made.st_gid != owner->gid)) {
    // Without the right to give the file its owner, this is a failure for
    // lack of rights: the privileged save takes over rather than change the owner.
    if (::fchown(fd, owner->uid, owner->gid) != 0) {
      return fail(Error::system("keep owner of", target, errno));
    }
  }
  if (auto written = writeAll(fd, text); !written) {
    return fail(Error::wrap("write", written.error()));
  }
  if (::fsync(fd) != 0) {
    return fail(Error::system("fsync", "", errno));
  }
  TRY(temp.close());
  return temp;
}

void syncDir(const std::string& dir) {
  // Best effort: the rename has happened, so reporting a failure here would
  // wrongly claim that the old file is still in place.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Creates the missing folders of dir: the parents with mode 0755, dir itself
// with 0700, so that nobody but root can even list the credentials files.
Result<void> makeRootOnlyFolder(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      return fail(fmt::format("{} is not a folder", dir));
    }
    return {};
  }
  if (errno != ENOENT) {
    return fail(Error::system("stat", dir, errno));
  }
  const std::string parent = dirName(dir);
  if (parent != dir && ::stat(parent.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return fail(Error::system("stat", parent, errno));
    }
    TRY(makeRootOnlyFolder(parent));
    if (::chmod(parent.c_str(), 0755) != 0) {
      return fail(Error::system("chmod", parent, errno));
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(Error::system("mkdir", dir, errno));
  }
  return {};
}

}  // namespace

std::string backupPathFor(const std::string& target, std::time_t now) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return fmt::format("{}.bak.{}", target, stamp);
}

namespace {

// A new file of mode 0600 in dir that has no name yet (O_TMPFILE), or, where
// the file system cannot do that, one under a temporary name of the pattern
// that removeStaleTempFiles clears for `target`.
Result<TempFile> openNameless(const std::string& dir, const std::string& target) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    return TempFile(fd);
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return fail(Error::system("open", dir, errno));
  }
  return createTempFile(dir + "/." + baseName(target) + ".tarnwick-XXXXXX");
}

// Gives the file a name; 0 or the errno. Like O_EXCL, an existing name (a
// planted link too) is never replaced or followed: EEXIST.
int giveName(const TempFile& file, const std::string& path) {
  int rc = 0;
  if (file.path().empty()) {
    const std::string self = fmt::format("/proc/self/fd/{}", file.fd());
    rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    rc = ::link(file.path().c_str(), path.c_str());
  }
  return rc == 0 ? 0 : errno;
}

Result<std::string> writeBackupOf(std::string_view text, const std::string& dst, const std::string& near) {
  // The text is written and synced before the backup gets its name, so a
  // save killed half-way never leaves a cut backup that looks whole.
  const std::string dir = dirName(dst);
  Result<TempFile> file = openNameless(dir, near);
  if (!file) {
    return fail(file.error());
  }
  if (::fchmod(file->fd(), 0600) != 0) {
    return fail(Error::system("chmod", dst, errno));
  }
  if (auto written = writeAll(file->fd(), text); !written) {
    return fail(Error::wrap("write " + dst, written.error()));
  }
  if (::fsync(file->fd()) != 0) {
    return fail(Error::system("sync", dst, errno));
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = attempt == 0 ? dst : fmt::format("{}.{}", dst, attempt);
    if (int err = giveName(*file, path); err == EEXIST) {
      continue;
    } else if (err != 0) {
      return fail(Error::system("link", path, err));
    }
    TRY(file->close());
    syncDir(dir);
    return path;
  }
  return fail(fmt::format("create backup {}: no free name found", dst));
}

}  // namespace

Result<std::string> createBackup(const std::string& src, const std::string& dst) {
  Result<std::string> data = readRegularFile(src);
  if (!data) {
    return fail(data.error());
  }
  return writeBackupOf(*data, dst, src);
}

Result<std::string> writeBackupText(std::string_view text, const std::string& dst) {
  return writeBackupOf(text, dst, dst);
}

void removeStaleTempFiles(const std::string& target) {
  const std::string dir = dirName(target);
  const std::string prefix = "." + baseName(target) + ".tarnwick-";
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    return;
  }
  DIR* listing = ::fdopendir(dirFd);
  if (listing == nullptr) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    // mkstemp's six random letters and digits, nothing else.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix) ||
        !std::ranges::all_of(name.substr(prefix.size()),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
      continue;
    }
    struct stat st{};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      stale.emplace_back(name);
    }
  }
  for (const std::string& name : stale) {
    ::unlinkat(dirFd, name.c_str(), 0);
  }
  ::closedir(listing);
}

const Error kSaveLocked("another save holds the lock");

SaveLock::~SaveLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

SaveLock& SaveLock::operator=(SaveLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

// The process that holds a flock on the inode, from /proc/locks: "process
// 4242, tarnwick", or empty when it cannot be told.
std::string lockHolder(ino_t inode) {
  Result<std::string> locks = readFile("/proc/locks");
  if (!locks) {
    return "";
  }
  for (std::string_view line : splitLines(*locks)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:131090 0 EOF"
    std::vector<std::string> fields;
    for (std::size_t pos = 0; pos < line.size();) {
      std::size_t start = line.find_first_not_of(' ', pos);
      if (start == std::string_view::npos) {
        break;
      }
      std::size_t end = line.find(' ', start);
      fields.emplace_back(line.substr(start, end == std::string_view::npos ? line.npos : end - start));
      pos = end == std::string_view::npos ? line.size() : end;
    }
    if (fields.size() < 6 || fields[1] != "FLOCK") {
      continue;
    }
    const std::string& where = fields[5];
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos || where.substr(colon + 1) != std::to_string(inode)) {
      continue;
    }
    std::string comm = trim(readFile("/proc/" + fields[4] + "/comm").value_or(""));
    return "process " + fields[4] + (comm.empty() ? "" : ", " + comm);
  }
  return "";
}

}  // namespace

Result<SaveLock> lockForSave(const std::string& path, int waitMillis) {
  for (int waited = 0;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      return SaveLock();
    }
    SaveLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The file may have been replaced while this one waited: the lock must
      // be on the file the path names now.
      struct stat held{};
      struct stat now{};
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
          held.st_ino == now.st_ino) {
        return lock;
      }
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return SaveLock();
    }
    if (waited >= waitMillis) {
      struct stat held{};
      std::string holder = ::fstat(fd, &held) == 0 ? lockHolder(held.st_ino) : "";
      return fail(Error::withCause(fmt::format("another save of {} is running{}; try again when it has ended",
                                               path, holder.empty() ? "" : " (" + holder + ")"),
                                   kSaveLocked));
    }
    ::usleep(50 * 1000);
    waited += 50;
  }
}

Result<void> replaceFile(const std::string& path, std::string_view text) {
  Result<std::string> resolved = resolveTarget(path);
  if (!resolved) {
    return fail(resolved.error());
  }
  const std::string& target = *resolved;
  struct stat old{};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) {
    return fail(Error::system("stat", target, errno));
  }
  if (exists && !S_ISREG(old.st_mode)) {
    return fail(fmt::format("{} is not a regular file", target));
  }
  // Renaming needs only the folder's permission; the file's own must allow the
  // write too, as it would for writing in place.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return fail(Error::system("open", target, errno));
  }

  removeStaleTempFiles(target);
  const mode_t mode = exists ? (old.st_mode & 07777) : (0644 & ~currentUmask());
  Result<TempFile> temp = writeBeside(
      target, text, mode, exists ? std::optional(Ownership{old.st_uid, old.st_gid}) : std::nullopt);
  if (!temp) {
    return fail(temp.error());
  }
  if (::rename(temp->path().c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err == EBUSY) {
      return writeInPlace(target, text);
    }
    return fail(Error::system("rename", "", err));
  }
  temp->keep();
  syncDir(dirName(target));
  return {};
}

namespace {

// Whether no account but root and this one could rename or replace an entry
// of the folder: every folder from it up to / is owned by one of the two and
// writable by no one else, unless sticky.
bool closedToOthers(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) {
    return false;
  }
  std::string path = real;
  std::free(real);
  for (;;) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return false;
    }
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
    if (othersWrite || (st.st_uid != 0 && st.st_uid != ::geteuid())) {
      return false;
    }
    if (path == "/") {
      return true;
    }
    path = dirName(path);
  }
}

}  // namespace

struct PrivateFolder::State {
  std::string path;
  // Each path is kept where it is made: the removal registrations point into them.
  std::vector<std::unique_ptr<std::string>> files;
  std::optional<RemoveOnSignal> folderGuard;
  std::vector<std::unique_ptr<RemoveOnSignal>> fileGuards;
};

PrivateFolder::PrivateFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}

PrivateFolder::~PrivateFolder() {
  if (!state_) {
    return;
  }
  for (auto it = state_->files.rbegin(); it != state_->files.rend(); ++it) {
    if (::unlink((*it)->c_str()) != 0 && (errno == EISDIR || errno == EPERM)) {
      ::rmdir((*it)->c_str());
    }
  }
  ::rmdir(state_->path.c_str());
}

std::string PrivateFolder::expect(const std::string& name) {
  auto file = std::make_unique<std::string>(state_->path + "/" + name);
  state_->fileGuards.push_back(std::make_unique<RemoveOnSignal>(file->c_str()));
  state_->files.push_back(std::move(file));
  return *state_->files.back();
}

const std::string& PrivateFolder::path() const {
  return state_->path;
}

Result<std::string> PrivateFolder::writeFile(const std::string& name, std::string_view text) {
  auto file = std::make_unique<std::string>(state_->path + "/" + name);
  const std::string& path = *file;
  int fd = -1;
  {
    // Held back from before the file exists until it is registered.
    BlockTerminatingSignals blocked;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return fail(Error::system("open", path, errno));
    }
    state_->fileGuards.push_back(std::make_unique<RemoveOnSignal>(path.c_str()));
  }
  state_->files.push_back(std::move(file));
  TempFile closer(fd);
  if (auto written = writeAll(fd, text); !written) {
    return fail(Error::wrap("write " + path, written.error()));
  }
  if (auto closed = closer.close(); !closed) {
    return fail(Error::wrap("close " + path, closed.error()));
  }
  return path;
}

Result<PrivateFolder> createPrivateFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
  if (!closedToOthers(dir)) {
    if (dir == "/tmp" || !closedToOthers("/tmp")) {
      return fail(fmt::format("create a private temporary folder: other accounts may change {}", dir));
    }
    dir = "/tmp";
  }
  auto state = std::make_unique<PrivateFolder::State>();
  std::string pattern = dir + "/tarnwick-XXXXXX";
  // Held back from before the folder exists until it is registered.
  BlockTerminatingSignals blocked;
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(Error::system("create temporary folder", pattern, errno));
  }
  state->path = std::move(pattern);
  state->folderGuard.emplace(state->path.c_str());
  return PrivateFolder(std::move(state));
}

Result<void> replaceFileWithMode(const std::string& path, std::string_view text, mode_t mode) {
  Result<TempFile> temp = writeBeside(path, text, mode, std::nullopt);
  if (!temp) {
    return fail(temp.error());
  }
  if (::rename(temp->path().c_str(), path.c_str()) != 0) {
    return fail(Error::system("rename", path, errno));
  }
  temp->keep();
  syncDir(dirName(path));
  return {};
}

Result<void> writeRootOnlyFile(const std::string& path, std::string_view text) {
  TRY(makeRootOnlyFolder(dirName(path)));
  Result<TempFile> temp = writeBeside(path, text, 0600, Ownership{0, 0});
  if (!temp) {
    return fail(temp.error());
  }
  if (::rename(temp->path().c_str(), path.c_str()) != 0) {
    return fail(Error::system("rename", path, errno));
  }
  temp->keep();
  return {};
}

Result<std::string> resolveTarget(const std::string& path) {
  return resolveTargetImpl(path);
}

bool isMountPoint(const std::string& path) {
  return isMountPointImpl(path);
}

Result<FolderFacts> inspectFolder(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return fail(Error::system("resolve", path, errno));
  }
  FolderFacts facts;
  facts.resolved = real;
  std::free(real);
  struct stat st{};
  if (::lstat(facts.resolved.c_str(), &st) != 0) {
    return fail(Error::system("stat", facts.resolved, errno));
  }
  facts.mode = st.st_mode & 07777;
  facts.identity = FileIdentity{st.st_dev, st.st_ino};
  std::vector<char> buf(16384);
  struct passwd pw{};
  struct passwd* pwFound = nullptr;
  if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &pwFound) == 0 && pwFound != nullptr) {
    facts.owner = pw.pw_name;
  }
  struct group gr{};
  struct group* grFound = nullptr;
  if (::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &grFound) == 0 && grFound != nullptr) {
    facts.group = gr.gr_name;
  }
  return facts;
}

namespace {

// The ids an account has, by name: its own and its primary group's.
Result<std::pair<uid_t, gid_t>> accountIds(const std::string& name) {
  std::vector<char> buf(16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  const int err = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
  if (found == nullptr) {
    return fail(err != 0 ? Error::system("look up account", name, err)
                         : Error(fmt::format("there is no account named {}", quoted(name))));
  }
  return std::pair{pw.pw_uid, pw.pw_gid};
}

}  // namespace

Result<uid_t> userIdOf(const std::string& name) {
  Result<std::pair<uid_t, gid_t>> ids = accountIds(name);
  if (!ids) {
    return fail(ids.error());
  }
  return ids->first;
}

Result<std::string> primaryGroupOf(const std::string& name) {
  Result<std::pair<uid_t, gid_t>> ids = accountIds(name);
  if (!ids) {
    return fail(ids.error());
  }
  std::vector<char> gbuf(16384);
  struct group gr{};
  struct group* group = nullptr;
  const int gerr = ::getgrgid_r(ids->second, &gr, gbuf.data(), gbuf.size(), &group);
  if (group == nullptr) {
    return fail(gerr != 0 ? Error::system("look up group of", name, gerr)
                          : Error(fmt::format("the group {} of {} has no name", ids->second, quoted(name))));
  }
  return std::string(gr.gr_name);
}

std::optional<UntrustedLink> untrustedLinkOn(const std::string& path) {
  std::string prefix;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t next = path.find('/', pos + 1);
    prefix = path.substr(0, next);
    pos = next == std::string::npos ? path.size() : next;
    if (prefix.empty() || prefix == "/") {
      continue;
    }
    struct stat st{};
    if (::lstat(prefix.c_str(), &st) != 0) {
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode) && st.st_uid != 0) {
      std::string owner = std::to_string(st.st_uid);
      if (const passwd* pw = ::getpwuid(st.st_uid)) {
        owner = pw->pw_name;
      }
      return UntrustedLink{prefix, owner};
    }
  }
  return std::nullopt;
}

Result<gid_t> groupIdOf(const std::string& name) {
  std::vector<char> buf(16384);
  struct group gr{};
  struct group* found = nullptr;
  const int err = ::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found);
  if (found == nullptr) {
    return fail(err != 0 ? Error::system("look up group", name, err)
                         : Error(fmt::format("there is no group named {}", quoted(name))));
  }
  return gr.gr_gid;
}

Result<void> changeFolder(const std::string& path, const FileIdentity& shown, const FolderChange& change) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // O_NOFOLLOW with O_DIRECTORY meets a link as "not a directory".
    struct stat st{};
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(path.c_str(), &st) == 0) {
      return fail(fmt::format("refusing to change {}: it is {} now", path,
                              S_ISLNK(st.st_mode) ? "a symbolic link" : "no folder"));
    }
    return fail(Error::system("open", path, err));
  }
  TempFile folder(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    return fail(Error::system("stat", path, errno));
  }
  if (FileIdentity{st.st_dev, st.st_ino} != shown) {
    return fail(fmt::format("refusing to change {}: it is no longer the folder I showed", path));
  }
  if (change.mode && ::fchmod(fd, *change.mode) != 0) {
    return fail(Error::system("chmod", path, errno));
  }
  if ((change.uid != static_cast<uid_t>(-1) || change.gid != static_cast<gid_t>(-1)) &&
      ::fchown(fd, change.uid, change.gid) != 0) {
    return fail(Error::system("chown", path, errno));
  }
  return folder.close();
}

std::vector<std::string> changeFolderCommand(const std::string& path, const FileIdentity& shown,
                                             const std::string& mode, const std::string& target) {
  // cd -P resolves the path once; from then on "." is the folder entered,
  // whatever happens to the path. stat's %d and %i are st_dev and st_ino.
  constexpr const char* kScript =
      "cd -P -- \"$1\" || exit 1; "
      "if [ \"$(stat -c %d:%i .)\" != \"$2\" ]; then "
      "echo \"refusing to change $1: it is no longer the folder I showed\" >&2; exit 1; fi; "
      "if [ -n \"$3\" ]; then chmod -- \"$3\" . || exit 1; fi; "
      "if [ -n \"$4\" ]; then chown -- \"$4\" . || exit 1; fi";
  return {"sh",
          "-c",
          kScript,
          "sh",
          path,
          fmt::format("{}:{}", static_cast<unsigned long long>(shown.device),
                      static_cast<unsigned long long>(shown.inode)),
          mode,
          target};
}

std::vector<std::string> inFolderCommand(const std::string& path, const FileIdentity& shown,
                                         const std::vector<std::string>& argv) {
  constexpr const char* kScript =
      "cd -P -- \"$1\" || exit 1; "
      "if [ \"$(stat -c %d:%i .)\" != \"$2\" ]; then "
      "echo \"refusing to change $1: it is no longer the folder I showed\" >&2; exit 1; fi; "
      "shift 2; exec \"$@\"";
  std::vector<std::string> out = {"sh",
                                  "-c",
                                  kScript,
                                  "sh",
                                  path,
                                  fmt::format("{}:{}", static_cast<unsigned long long>(shown.device),
                                              static_cast<unsigned long long>(shown.inode))};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::string unsafeParent(const std::string& resolved) {
  std::string parent = resolved;
  while (parent != "/" && !parent.empty()) {
    parent = dirName(parent);
    struct stat st{};
    if (::lstat(parent.c_str(), &st) != 0) {
      return parent;
    }
    const bool othersWrite = (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0;
    const bool foreignOwner = st.st_uid != 0 && st.st_uid != ::geteuid();
    if (othersWrite || foreignOwner) {
      return parent;
    }
  }
  return "";
}

bool unixSocketListens(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // syslog's socket takes datagrams; some daemons listen for a stream instead.
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return false;
    }
    const int done = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    ::close(fd);
    if (done == 0) {
      return true;
    }
    if (err != EPROTOTYPE) {
      return false;
    }
  }
  return false;
}

}  // namespace tarnwick
