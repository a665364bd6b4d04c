/*
 * Reads and writes whole files with raw POSIX calls, turning each failure into an Error that names
 * the operation and path and keeps the errno. readFile reads anything it can open. readRegularFile
 * checks the type of the opened descriptor before reading and stops at a size cap. writeAll loops
 * until every byte is written.
 */
#include "base/file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick {

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::system("open", path, errno));
  }
  std::string data;
  struct stat st{};
  // The size only reserves memory; reading goes on until read returns 0, so a file reporting size
  // 0 or growing meanwhile still reads fully.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return fail(Error::system("read", path, err));
    }
    if (n == 0) {
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, bool followLinks) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    // With O_NOFOLLOW, a symbolic link as the last path element fails with ELOOP, which is
    // reported as a link rather than as a loop.
    if (!followLinks && errno == ELOOP) {
      return fail(Error("read " + path + ": it is a symbolic link"));
    }
    return fail(Error::system("open", path, errno));
  }
  struct stat st{};
  // The checks use the opened descriptor, not the path, so the type tested is that of the file
  // actually read.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error::system("stat", path, err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(Error::system("read", path, EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error("read " + path + ": not a regular file"));
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;
      ::close(fd);
      return fail(Error::system("read", path, err));
    }
    if (n == 0) {
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
    // The cap is checked after each chunk, so up to one buffer beyond maxBytes is read before
    // refusing. The message rounds down to whole MiB: 256 for the default, but 0 for a cap under 1
    // MiB.
    if (data.size() > maxBytes) {
      ::close(fd);
      return fail(Error("read " + path + ": larger than " + std::to_string(maxBytes >> 20) + " MiB"));
    }
  }
  ::close(fd);
  return data;
}

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // A partial write drops only the written prefix and loops for the rest.
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    // On a non-blocking descriptor, poll without a timeout waits until it is writable; an
    // interrupted poll just retries the write.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
        return fail(Error::fromErrno(errno));
      }
      continue;
    }
    return fail(Error::fromErrno(errno));
  }
  return {};
}

}  // namespace tarnwick
