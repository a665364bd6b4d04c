#include "formats/permissions.hpp"

#include <fmt/format.h>

#include <string_view>

#include "base/text.hpp"
#include "formats/share.hpp"

namespace tarnwick {
namespace {

bool isSet(const std::string& value) {
  return equalFold(normalizeBoolish(value, "no"), "yes");
}

}  // namespace

PermissionRecommendation recommendSharePermissions(const ShareConfig& cfg) {
  const bool readOnly = isSet(cfg.readOnly);
  // Guests come in as the guest account, so only the mode can let them in. A
  // read-only guest share needs nothing written by anyone but its owner; a
  // writable one gets the sticky bit, so that no one deletes another's files.
  if (isSet(cfg.guestOK) && readOnly) {
    return {"0755", "", "",
            "This share lets guests read, so everyone may read the folder and only its owner may change it."};
  }
  if (isSet(cfg.guestOK)) {
    return {"1777", "", "",
            "This share lets guests write, so everyone may add files, and the sticky bit keeps anyone from "
            "deleting another's files."};
  }
  const std::string accountMode = readOnly ? "0755" : "0770";
  if (cfg.validUsers.size() == 1 && namesAnAccount(cfg.validUsers[0])) {
    return {accountMode, cfg.validUsers[0], cfg.validUsers[0],
            "This share is limited to one account, so making that account the owner is the simplest setup."};
  }
  // @staff and +staff name a Unix group (&staff a netgroup, which no chown knows).
  if (const std::string& only = cfg.validUsers.size() == 1 ? cfg.validUsers[0] : "";
      (only.starts_with('@') || only.starts_with('+')) && only.find_first_of("&%") == std::string::npos &&
      only.size() > 1) {
    return {accountMode, "", only.substr(1),
            "This share is limited to one group, so giving the folder to that group is the simplest setup."};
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

namespace {

// Folders of the system itself: changing their mode or owner breaks the
// system for every account, whatever a share says. The trees are the
// system's with everything in them (/etc/cron.d made 0777 would give every
// account root); the places where shares are made are protected themselves only.
constexpr std::string_view kSystemTrees[] = {
    "/bin",       "/boot",      "/dev",      "/etc",  "/lib", "/lib32",      "/lib64",   "/libx32",
    "/proc",      "/root",      "/run",      "/sbin", "/sys", "/usr",        "/var/lib", "/var/log",
    "/var/cache", "/var/spool", "/var/mail", "/snap", "/efi", "/lost+found",
};
constexpr std::string_view kSystemFolders[] = {
    "/", "/home", "/media", "/mnt", "/opt", "/srv", "/tmp", "/var", "/var/tmp",
};

constexpr unsigned kSticky = 01000;
constexpr unsigned kOthersWrite = 0002;

}  // namespace

bool isSystemFolder(std::string_view path) {
  for (std::string_view system : kSystemFolders) {
    if (path == system) {
      return true;
    }
  }
  for (std::string_view tree : kSystemTrees) {
    if (path == tree || (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string protectedFolderReason(const FolderState& folder) {
  if (isSystemFolder(folder.path)) {
    return fmt::format("I left {} as it is: it is one of the system's own folders.", folder.path);
  }
  if ((folder.mode & kSticky) != 0) {
    return fmt::format("I left {} as it is: it is a sticky folder that other accounts share.", folder.path);
  }
  if ((folder.mode & kOthersWrite) != 0) {
    return fmt::format("I left {} as it is: every account may write to it.", folder.path);
  }
  return "";
}

bool permissionsDiffer(const PermissionRecommendation& rec, const FolderState& folder) {
  unsigned wanted = 0;
  for (char c : rec.mode) {
    wanted = wanted * 8 + static_cast<unsigned>(c - '0');
  }
  return wanted != (folder.mode & 07777) || (!rec.owner.empty() && rec.owner != folder.owner) ||
         (!rec.group.empty() && rec.group != folder.group);
}

}  // namespace tarnwick
