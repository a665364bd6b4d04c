#pragma once

#include <string>

#include "base/error.hpp"

namespace tarnwick {

// Does an account exist.
class UserManager {
 public:
  virtual ~UserManager() = default;
  [[nodiscard]] virtual bool userExists(const std::string& name) = 0;
};

// The system's name service (getpwnam_r).
class RealUserManager : public UserManager {
 public:
  [[nodiscard]] bool userExists(const std::string& name) override;
};

// Effective user id 0.
[[nodiscard]] bool effectiveUserIsRoot();

// An account of the account database: its name and primary group id.
struct AccountRecord {
  std::string username;
  std::string groupID;  // decimal
};

// The look-ups of this process and its account database.
[[nodiscard]] std::string systemGetenv(const std::string& name);
[[nodiscard]] Result<AccountRecord> systemCurrentUser();
[[nodiscard]] Result<AccountRecord> systemLookupUser(const std::string& name);
[[nodiscard]] Result<std::string> systemLookupGroupID(const std::string& gid);

}  // namespace tarnwick
