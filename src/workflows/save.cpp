#include "workflows/save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "workflows/folders.hpp"
#include "app/privilege.hpp"
#include "base/file.hpp"

namespace tarnwick {
namespace {

// What differs between saving smb.conf and saving fstab.
struct SaveTarget {
  std::string path;
  std::string reason;
  std::string label;
  std::string tempContext;
  std::string refusedAction;  // with kPermissionDenied when sudo is missing or declined
  bool reportSuccess;
};

SaveTarget configTarget(const App& app) {
  return {app.configPath,           "Saving Samba settings usually needs administrator permission.",
          "Retry saving with sudo", "prepare config for sudo save",
          "save Samba settings",    true};
}

SaveTarget fstabTarget(const App& app) {
  return {app.fstabPath,
          "Updating /etc/fstab usually needs administrator permission.",
          "Retry updating /etc/fstab with sudo",
          "prepare fstab for sudo save",
          "write config",
          false};
}

mode_t currentUmask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Closes a descriptor and, unless kept (or given no path), removes the file it was opened for.
class FileGuard {
 public:
  FileGuard(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileGuard() {
    closeFd();
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  Result<void> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      return fail(Error::fromErrno(errno));
    }
    return {};
  }
  void keep() { path_.clear(); }

 private:
  void closeFd() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  int fd_;
  std::string path_;
};

std::string parentDir(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names, through any symbolic links; the path itself when
// nothing is there yet.
Result<std::string> resolveTarget(const std::string& path) {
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
bool isMountPoint(const std::string& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &stx) != 0) {
    return false;
  }
  return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// A file bind-mounted over the target cannot be renamed over: only then is the
// text written in place.
Result<void> writeInPlace(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::system("open", path, errno));
  }
  FileGuard file(fd, "");
  if (auto written = writeAll(fd, text); !written) {
    return written;
  }
  if (::fsync(fd) != 0) {
    return fail(Error::fromErrno(errno));
  }
  return file.close();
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

Result<void> privilegedSave(App& app, const SaveTarget& target, const std::string& text,
                            const std::string& backupPath) {
  Result<bool> goAhead = offerSudoRetry(app, target.reason, target.label);
  if (!goAhead) {
    return fail(goAhead.error());
  }
  if (!*goAhead) {
    return fail(friendlyWriteError(target.refusedAction, target.path, kPermissionDenied));
  }
  Result<std::string> tempPath = writeTempConfig(app, text);
  if (!tempPath) {
    return fail(Error::wrap(target.tempContext, tempPath.error()));
  }
  FileGuard temp(-1, *tempPath);

  app.flush();
  if (auto copied = app.runner().run("sudo", {"cp", target.path, backupPath}); !copied) {
    return fail(friendlyWriteError("create backup", backupPath, copied.error()));
  }
  // install replaces a symbolic link with a plain file: give it the file the link names.
  std::string installTarget = resolveTarget(target.path).value_or(target.path);
  // install sets the mode it is told; a file kept narrower than 644 (an fstab
  // with a password in it) must not come out readable by everyone.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(installTarget.c_str(), &st) == 0) {
    mode = st.st_mode & 0644;
  }
  // install removes the target before it writes, which a file bind-mounted
  // over the target refuses (EBUSY): such a target is written in place by cp,
  // which also keeps its owner and mode.
  std::vector<std::string> put = {"install", "-m", fmt::format("{:o}", mode), temp.path(), installTarget};
  if (isMountPoint(installTarget)) {
    put = {"cp", temp.path(), installTarget};
  }
  if (auto installed = app.runner().run("sudo", put); !installed) {
    return fail(friendlyWriteError("write config", target.path, installed.error()));
  }
  if (target.reportSuccess) {
    app.printf("Config written to {}\n", target.path);
    app.printf("Backup saved to {}\n", backupPath);
  }
  return {};
}

Result<void> saveWithBackup(App& app, const SaveTarget& target, const std::string& text) {
  const std::string backupPath = backupPathFor(target.path, std::time(nullptr));
  if (auto copied = copyFile(target.path, backupPath); !copied) {
    if (shouldOfferPrivilegeRetry(app, copied.error())) {
      return privilegedSave(app, target, text, backupPath);
    }
    return fail(friendlyWriteError("create backup", backupPath, copied.error()));
  }
  if (auto written = replaceFile(target.path, text); !written) {
    if (shouldOfferPrivilegeRetry(app, written.error())) {
      return privilegedSave(app, target, text, backupPath);
    }
    return fail(friendlyWriteError("write config", target.path, written.error()));
  }
  if (target.reportSuccess) {
    app.printf("Config written to {}\n", target.path);
    app.printf("Backup saved to {}\n", backupPath);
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

Result<void> copyFile(const std::string& src, const std::string& dst) {
  Result<std::string> data = readFile(src);
  if (!data) {
    return fail(data.error());
  }
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(src.c_str(), &st) == 0) {
    mode &= st.st_mode;
  }
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return fail(Error::system("open", dst, errno));
  }
  FileGuard file(fd, "");
  // A backup left from earlier in the same second may be wider than the file now is.
  const mode_t wanted = mode & ~currentUmask();
  struct stat existing {};
  if (::fstat(fd, &existing) == 0 && (existing.st_mode & 07777 & ~wanted) != 0 && ::fchmod(fd, wanted) != 0) {
    return fail(Error::system("chmod", dst, errno));
  }
  if (auto written = writeAll(fd, *data); !written) {
    return fail(Error::wrap("write " + dst, written.error()));
  }
  if (::fsync(fd) != 0) {
    return fail(Error::system("sync", dst, errno));
  }
  return file.close();
}

Result<void> replaceFile(const std::string& path, std::string_view text) {
  Result<std::string> resolved = resolveTarget(path);
  if (!resolved) {
    return fail(resolved.error());
  }
  const std::string& target = *resolved;
  struct stat old {};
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

  const std::string dir = parentDir(target);
  std::string tempName = dir + "/." + baseName(target) + ".tarnwick-XXXXXX";
  int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::system("create temporary file in", dir, errno));
  }
  FileGuard temp(fd, tempName);

  const mode_t mode = exists ? (old.st_mode & 07777) : (0644 & ~currentUmask());
  if (::fchmod(fd, mode) != 0) {
    return fail(Error::fromErrno(errno));
  }
  struct stat made {};
  if (exists && ::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
    // Without the right to give the file its old owner, this is a failure for
    // lack of rights: the privileged save takes over rather than change the owner.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      return fail(Error::system("keep owner of", target, errno));
    }
  }
  if (auto written = writeAll(fd, text); !written) {
    return written;
  }
  if (::fsync(fd) != 0) {
    return fail(Error::fromErrno(errno));
  }
  if (auto closed = temp.close(); !closed) {
    return closed;
  }
  if (::rename(tempName.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err == EBUSY) {
      return writeInPlace(target, text);
    }
    return fail(Error::fromErrno(err));
  }
  temp.keep();
  syncDir(dir);
  return {};
}

Result<std::string> writeTempConfig(App& /*app*/, const std::string& text) {
  const char* env = std::getenv("TMPDIR");
  const std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = fmt::format("{}/tarnwick-{}.conf", dir, random() % 10'000'000'000ULL);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return fail(Error::system("open", path, errno));
    }
    FileGuard temp(fd, path);
    if (auto written = writeAll(fd, text); !written) {
      return fail(Error::wrap("write " + path, written.error()));
    }
    if (auto closed = temp.close(); !closed) {
      return fail(Error::wrap("close " + path, closed.error()));
    }
    temp.keep();
    return path;
  }
  return fail(fmt::format("create temporary file in {}: no free name found", dir));
}

Result<void> writeConfigWithPrivilegeRetry(App& app, const std::string& text, const std::string& backupPath) {
  return privilegedSave(app, configTarget(app), text, backupPath);
}

Result<void> writeFstabWithPrivilegeRetry(App& app, const std::string& text, const std::string& backupPath) {
  return privilegedSave(app, fstabTarget(app), text, backupPath);
}

Result<void> writeConfig(App& app, const Document& doc) {
  if (auto folders = ensureShareDirectories(app, doc); !folders) {
    return folders;
  }
  return saveWithBackup(app, configTarget(app), doc.serialize());
}

Result<void> writeFstabContents(App& app, const std::string& text) {
  return saveWithBackup(app, fstabTarget(app), text);
}

}  // namespace tarnwick
