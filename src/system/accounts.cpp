/*
 * Answers questions about accounts and groups from the system's reentrant passwd and group
 * look-ups, and about this process's user and environment. Each look-up fills a caller-owned
 * buffer and returns a Result. accountFrom turns the look-up's outcome into either a name with a
 * decimal primary group id or an error.
 */
#include "system/accounts.hpp"

#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "base/text.hpp"

namespace tarnwick {

// An empty name is refused before the look-up.
bool RealUserManager::userExists(const std::string& name) {
  if (name.empty()) {
    return false;
  }
  struct passwd pwd{};
  struct passwd* found = nullptr;
  std::string buf(16384, '\0');
  return ::getpwnam_r(name.c_str(), &pwd, buf.data(), buf.size(), &found) == 0 && found != nullptr;
}

bool effectiveUserIsRoot() {
  return ::geteuid() == 0;
}

// An unset variable and a variable set to an empty value both give "".
std::string systemGetenv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : value;
}

namespace {

// A null result with rc 0 means the database has no such entry. A non-zero rc is a failure of the
// look-up itself and keeps its error number.
Result<AccountRecord> accountFrom(int rc, const passwd* found, std::string_view what) {
  if (found == nullptr) {
    return fail(rc != 0 ? Error::system("look up user", what, rc)
                        : Error(fmt::format("unknown user {}", what)));
  }
  return AccountRecord{found->pw_name, std::to_string(found->pw_gid)};
}

// sysconf returns -1 when the system gives no limit, so 16384 bytes are used instead.
std::size_t lookupBufferSize() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  return size > 0 ? static_cast<std::size_t>(size) : 16384;
}

}  // namespace

Result<AccountRecord> systemCurrentUser() {
  passwd pwd{};
  passwd* found = nullptr;
  std::string buf(lookupBufferSize(), '\0');
  const uid_t uid = ::getuid();
  int rc = ::getpwuid_r(uid, &pwd, buf.data(), buf.size(), &found);
  return accountFrom(rc, found, std::to_string(uid));
}

Result<AccountRecord> systemLookupUser(const std::string& name) {
  passwd pwd{};
  passwd* found = nullptr;
  std::string buf(lookupBufferSize(), '\0');
  int rc = ::getpwnam_r(name.c_str(), &pwd, buf.data(), buf.size(), &found);
  return accountFrom(rc, found, name);
}

// The id must be all decimal digits within gid_t's range. "100x" stops at 'x' before the end, and
// too many digits set ec, so both are refused before any look-up.
Result<std::string> systemLookupGroupID(const std::string& gid) {
  gid_t id = 0;
  const char* end = gid.data() + gid.size();
  auto [at, ec] = std::from_chars(gid.data(), end, id);
  if (gid.empty() || ec != std::errc() || at != end) {
    return fail(fmt::format("invalid group id {}", quoted(gid)));
  }
  group grp{};
  group* found = nullptr;
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  int rc = ::getgrgid_r(id, &grp, buf.data(), buf.size(), &found);
  if (found == nullptr) {
    return fail(rc != 0 ? Error::system("look up group", gid, rc)
                        : Error(fmt::format("unknown group {}", gid)));
  }
  return std::string(found->gr_name);
}

}  // namespace tarnwick
