/*
 * Reads the raw POSIX ACL extended attributes of a folder or of the files inside it, together with
 * the owner and mode taken from stat. Both folder readers open a descriptor, stat it and hand it
 * to attributesOf, which reads the attributes through that descriptor. countInside walks the tree
 * with fts instead and reads each entry by path without following links. A file system without ACL
 * support is not an error: it clears AclAttributes::supported and leaves the attributes absent.
 */
#include "system/acls.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fts.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarnwick {
namespace {

constexpr const char* kAccessName = "system.posix_acl_access";
constexpr const char* kDefaultName = "system.posix_acl_default";

bool unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTSUP;
}

// One attribute through a descriptor or (fd < 0) a path without following a
// link: its bytes, nothing when the file has none.
Result<std::optional<std::string>> attribute(int fd, const char* path, const char* name, bool& supported) {
  // The size is asked first and the bytes are read second. If the attribute grows in between, the
  // read fails with ERANGE and the loop asks again, giving up after four tries.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = fd >= 0 ? ::fgetxattr(fd, name, nullptr, 0) : ::lgetxattr(path, name, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) {
        return std::optional<std::string>();
      }
      if (unsupported(errno)) {
        supported = false;
        return std::optional<std::string>();
      }
      return fail(Error::system("read the ACL of", path, errno));
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const ssize_t got = fd >= 0 ? ::fgetxattr(fd, name, bytes.data(), bytes.size())
                                : ::lgetxattr(path, name, bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return std::optional<std::string>(std::move(bytes));
    }
    if (errno != ERANGE) {
      return fail(Error::system("read the ACL of", path, errno));
    }
    // It grew between the two calls: ask its size again.
  }
  return fail(fmt::format("read the ACL of {}: it keeps changing", path));
}

// The default ACL is read only for folders. It is skipped once the access read has found no ACL
// support.
Result<AclAttributes> attributesOf(int fd, const char* path, const struct stat& st) {
  AclAttributes attrs;
  attrs.mode = st.st_mode;
  attrs.uid = st.st_uid;
  attrs.gid = st.st_gid;
  auto access = attribute(fd, path, kAccessName, attrs.supported);
  if (!access) {
    return fail(access.error());
  }
  attrs.access = std::move(*access);
  if (S_ISDIR(st.st_mode) && attrs.supported) {
    auto defaults = attribute(fd, path, kDefaultName, attrs.supported);
    if (!defaults) {
      return fail(defaults.error());
    }
    attrs.defaults = std::move(*defaults);
  }
  return attrs;
}

}  // namespace

// O_NOFOLLOW makes the open fail when the last part of path is a link. The device and inode check
// then rejects a folder that was replaced after it was shown.
Result<AclAttributes> readFolderAcl(const std::string& path, const FileIdentity& shown) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::system("open", path, errno));
  }
  TempFile folder(fd);  // closes the descriptor on every way out
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    return fail(Error::system("stat", path, errno));
  }
  if (FileIdentity{st.st_dev, st.st_ino} != shown) {
    return fail(fmt::format("{} is no longer the folder I showed", path));
  }
  return attributesOf(fd, path.c_str(), st);
}

// This reader has no O_NOFOLLOW and no identity check, so whatever path now names is read.
Result<AclAttributes> readFolderAclOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::system("open", path, errno));
  }
  TempFile folder(fd);  // closes the descriptor on every way out
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    return fail(Error::system("stat", path, errno));
  }
  return attributesOf(fd, path.c_str(), st);
}

// Asking with size 0 only reports the attribute's length. Any failure other than "not supported",
// such as the attribute being absent, still counts as a file system that keeps it.
bool keepsSecurityAttributes(const std::string& path) {
  char byte = 0;
  if (::getxattr(path.c_str(), "security.NTACL", &byte, 0) >= 0) {
    return true;
  }
  return !unsupported(errno);
}

Result<std::size_t> countInside(const std::string& path, const FileIdentity& shown,
                                const std::function<bool(const AclAttributes&)>& visit) {
  std::string root = path;
  char* roots[] = {root.data(), nullptr};
  // FTS_NOCHDIR keeps the working directory unchanged, so fts_accpath is a path usable from here.
  // FTS_PHYSICAL reports links as links.
  FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  if (walk == nullptr) {
    return fail(Error::system("walk", path, errno));
  }
  std::size_t counted = 0;
  // The result starts as a success. A failure replaces it, and the loop leaves so fts_close still
  // runs.
  Result<std::size_t> result = counted;
  for (;;) {
    // errno is cleared so that a null result can be told apart: the end of the walk leaves errno
    // at 0, and a failure sets it.
    errno = 0;
    FTSENT* entry = ::fts_read(walk);
    if (entry == nullptr) {
      if (errno != 0) {
        result = fail(Error::system("walk", path, errno));
      }
      break;
    }
    if (entry->fts_info == FTS_DP) {
      continue;  // a folder seen again on the way out
    }
    // Only the root's identity is checked, and the root is never passed to visit.
    if (entry->fts_level == 0) {
      if (entry->fts_statp == nullptr ||
          FileIdentity{entry->fts_statp->st_dev, entry->fts_statp->st_ino} != shown) {
        result = fail(fmt::format("{} is no longer the folder I showed", path));
        break;
      }
      continue;
    }
    if (entry->fts_info == FTS_SL || entry->fts_info == FTS_SLNONE) {
      continue;  // never followed, never changed
    }
    // These entries carry no usable stat data, so the walk stops here rather than reading
    // attributes from them.
    if (entry->fts_info == FTS_DNR || entry->fts_info == FTS_ERR || entry->fts_info == FTS_NS) {
      result = fail(Error::system("read", entry->fts_path, entry->fts_errno));
      break;
    }
    Result<AclAttributes> attrs = attributesOf(-1, entry->fts_accpath, *entry->fts_statp);
    if (!attrs) {
      result = fail(attrs.error());
      break;
    }
    if (visit(*attrs)) {
      ++counted;
    }
  }
  // Only when nothing failed is the placeholder 0 replaced by the final count.
  if (result) {
    result = counted;
  }
  ::fts_close(walk);
  return result;
}

// Both a missing entry and a failed look-up give "".
std::string userNameOf(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return pw.pw_name;
  }
  return "";
}

std::string groupNameOf(gid_t gid) {
  std::vector<char> buf(16384);
  struct group gr{};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return gr.gr_name;
  }
  return "";
}

}  // namespace tarnwick
