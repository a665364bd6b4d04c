/*
 * Keeps program output in a cache folder that only this account can have written, and takes an
 * entry back only under the key it was stored with. readCached opens the folder through
 * openTrustedDir and then the file with openat on that same descriptor, so the checks apply to
 * what is read. It then reads exactly the size fstat reported and checks the header: the magic
 * line, the key, and the text's length. writeCached writes a complete entry under a random
 * dot-name, registered for removal on a signal, and renames it over the entry's name. On any
 * failure it unlinks that temporary file. Fd closes every descriptor these steps open.
 */
#include "system/cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <random>
#include <utility>

#include "base/file.hpp"
#include "system/signal_cleanup.hpp"

namespace tarnwick {
namespace {

// The first line of every entry, so that a file of another kind is never read as one.
constexpr std::string_view kMagic = "tarnwick cache 1\n";
// Far above any entry: testparm's list of settings is about 20 kB.
constexpr off_t kMaxEntry = 4 << 20;

// Owns one descriptor, with -1 meaning none, and closes it when destroyed; copying is deleted so
// each descriptor is closed once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Hands the descriptor out and leaves -1, so this object's destructor no longer closes it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// What only this account can have written: owned by it, writable by no one else.
bool ownedAlone(const struct stat& st) {
  // Mask 022 holds the group and other write bits: mode 0644 passes, 0664 and 0646 fail.
  return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// The cache folder, opened when it is a folder of this account's alone and no link.
Fd openTrustedDir(const std::string& dir) {
  // O_NOFOLLOW refuses a link as the last part, and O_DIRECTORY refuses anything but a folder;
  // fstat then checks the descriptor itself, which later openat calls go through.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !ownedAlone(st)) {
    return Fd(-1);
  }
  return Fd(fd.release());
}

// Keeps the name inside the folder, and refuses ".", "..", and every dot-name, which covers the
// temporary names writeCached makes.
bool validName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name[0] != '.';
}

// Creates the missing folders of path, each private to this account.
Result<void> makePrivateFolders(const std::string& path) {
  // Starts the search at index 1 so that the leading slash of an absolute path yields no empty
  // part: "/a/b" tries "/a", then "/a/b". Existing folders keep their modes; openTrustedDir judges
  // the last one afterwards.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(Error::system("mkdir", part, errno));
    }
    if (slash == std::string::npos) {
      return {};
    }
  }
}

}  // namespace

std::string userCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/tarnwick";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    // Adds a slash only when HOME lacks one: "/home/u/" gives "/home/u/.cache/tarnwick".
    return std::string(home) + (std::string_view(home).ends_with('/') ? "" : "/") + ".cache/tarnwick";
  }
  return "";
}

std::optional<std::string> fileIdentityKey(const std::string& path) {
  struct stat st{};
  // A newline is refused because the key becomes one header line of the entry. stat follows links,
  // so the key names the file reached.
  if (path.find('\n') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  // Nanoseconds are padded to nine digits, so 1.5 s prints as "1.500000000" and cannot equal 1.05
  // s, which prints as "1.050000000".
  return fmt::format("{} dev={} ino={} size={} mtime={}.{:09} ctime={}.{:09}", path, st.st_dev, st.st_ino,
                     st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec);
}

std::optional<std::string> readCached(const std::string& dir, const std::string& name,
                                      const std::string& key) {
  if (!validName(name)) {
    return std::nullopt;
  }
  Fd folder = openTrustedDir(dir);
  if (!folder.ok()) {
    return std::nullopt;
  }
  // O_NONBLOCK keeps a FIFO under the name from blocking the open; the S_ISREG check then refuses
  // it.
  Fd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedAlone(st) ||
      st.st_size > kMaxEntry) {
    return std::nullopt;
  }
  std::string data;
  // Reads exactly the size fstat gave; a file that shrinks meanwhile ends in a zero read, and so
  // in no entry.
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(file.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  // magic, key, the text's length in bytes, the text: an entry cut short by a crash is no entry.
  const std::string head = std::string(kMagic) + key + "\n";
  // The newline after the key stops key "k" from matching an entry stored under "kx".
  if (!data.starts_with(head)) {
    return std::nullopt;
  }
  const std::size_t lengthEnd = data.find('\n', head.size());
  std::size_t length = 0;
  if (lengthEnd == std::string::npos) {
    return std::nullopt;
  }
  const char* first = data.data() + head.size();
  const char* last = data.data() + lengthEnd;
  // The whole length line must be digits: "", "-1" and "12x" all fail.
  if (auto [end, ec] = std::from_chars(first, last, length); ec != std::errc() || end != last) {
    return std::nullopt;
  }
  // The bytes after the length line must number exactly the length: for "…\n5\nhello" that is 5,
  // and a cut or extended entry is refused.
  if (data.size() - lengthEnd - 1 != length) {
    return std::nullopt;
  }
  return data.substr(lengthEnd + 1);
}

Result<void> writeCached(const std::string& dir, const std::string& name, const std::string& key,
                         const std::string& text) {
  // The folder must be absolute for makePrivateFolders' loop from index 1.
  if (!validName(name) || key.find('\n') != std::string::npos || !dir.starts_with('/')) {
    return fail("cache: a bad name or key");
  }
  TRY(makePrivateFolders(dir));
  Fd folder = openTrustedDir(dir);
  if (!folder.ok()) {
    return fail(fmt::format("cache: {} is not a folder of this account's alone", dir));
  }
  std::random_device seed;
  // Two draws from random_device are combined into one 64-bit seed.
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::string temp;
  std::string tempPath;  // where the signal's removal reads it
  std::optional<RemoveOnSignal> onSignal;
  int fd = -1;
  // O_EXCL with O_NOFOLLOW turns an existing name, including a link, into EEXIST and another of up
  // to 100 tries. Any other error ends the write.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = fmt::format(".{}.{:x}", name, random());
    tempPath = dir + "/" + temp;
    // Held back from before the file exists until it is registered.
    BlockTerminatingSignals blocked;
    fd = ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      return fail(Error::system("open", tempPath, errno));
    }
    if (fd >= 0) {
      // The loop stops once fd is valid, so tempPath is not reassigned while registered.
      onSignal.emplace(tempPath.c_str());
    }
  }
  if (fd < 0) {
    return fail(fmt::format("cache: no free name in {}", dir));
  }
  // Key "k" and text "hi" give "tarnwick cache 1\nk\n2\nhi".
  const std::string entry = fmt::format("{}{}\n{}\n{}", kMagic, key, text.size(), text);
  Result<void> done = writeAll(fd, entry);
  if (!done) {
    done = fail(Error::wrap("write " + dir + "/" + temp, done.error()));
  }
  // A close error is recorded only when the write succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && done) {
    done = fail(Error::system("close", dir + "/" + temp, errno));
  }
  // Both names are in the same folder descriptor, so the rename replaces the old entry in one
  // step.
  if (done && ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
    done = fail(Error::system("rename", dir + "/" + name, errno));
  }
  if (!done) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
  }
  return done;
}

}  // namespace tarnwick
