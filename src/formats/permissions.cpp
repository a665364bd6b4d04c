#include "formats/permissions.hpp"

#include "base/text.hpp"

namespace tarnwick {
namespace {

bool isSet(const std::string& value) {
  return equalFold(normalizeBoolish(value, "no"), "yes");
}

}  // namespace

PermissionRecommendation recommendSharePermissions(const ShareConfig& cfg) {
  const bool readOnly = isSet(cfg.readOnly);
  if (isSet(cfg.guestOK)) {
    return {"0777", "", "",
            "This share allows guests, so wider permissions are usually needed for uploads and edits."};
  }
  const std::string accountMode = readOnly ? "0755" : "0770";
  if (cfg.validUsers.size() == 1) {
    return {accountMode, cfg.validUsers[0], cfg.validUsers[0],
            "This share is limited to one account, so making that account the owner is the simplest setup."};
  }
  if (cfg.validUsers.size() > 1) {
    return {
        accountMode, "", "users",
        "This share has multiple allowed accounts, so a shared writable group-style setup is recommended."};
  }
  if (readOnly) {
    return {"0755", "", "users", "This share is marked read-only, so a safer folder mode is recommended."};
  }
  return {"0770", "", "users",
          "Members of the allowed account list should usually be able to read and write here."};
}

}  // namespace tarnwick
