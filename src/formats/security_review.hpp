#pragma once
// A review of smb.conf for settings that weaken the server, judged as Samba
// reads the file: synonyms resolved, the last of duplicate keys winning, shares
// inheriting [global], boolean words read as Samba reads them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/smb_conf.hpp"

namespace tarnwick {

// What is known of a share's folder: its permission bits, setgid and sticky included.
struct FolderMode {
  unsigned mode = 0;
};

// Facts about a folder, or nothing when it does not exist or cannot be looked at.
using FolderModeLookup = std::function<std::optional<FolderMode>(const std::string& path)>;

enum class FindingKind {
  SMB1Allowed,          // server min protocol below SMB2_02
  NTLMv1Accepted,       // ntlm auth = yes or ntlmv1-permitted
  MapToGuest,           // map to guest lets failed logins in, with writable guest shares
  NoHostsAllow,         // guest shares reachable from any address
  WritableGuestShare,   // guests may change files
  WorldWritableFolder,  // every local account may delete the share's files
  SystemFolder,         // the share exposes /, /etc, /root, /var or similar
  UsershareGuests,      // any local account may publish a share guests reach
  LanmanAuth,           // LANMAN hashes, broken for decades, are accepted
  SigningDisabled,      // server signing = disabled: sessions can be tampered with
  RootCommand,          // a setting runs a command as root
};

// The settings whose value Samba runs as a command (as root, or as the
// connecting account unless force user makes it root), or reads as another
// file of settings: a line typed into them is a command the server runs.
[[nodiscard]] bool runsCommands(std::string_view parameter);
// The same for one setting with its value: include = registry reads Samba's
// registry, root's own database, not a file anyone could write.
[[nodiscard]] bool runsCommands(std::string_view parameter, std::string_view value);

// A setting that removes a finding: set key to value in the section.
struct SaferSetting {
  std::string section;
  std::string key;
  std::string value;

  friend bool operator==(const SaferSetting&, const SaferSetting&) = default;
};

// A folder mode that removes a finding (the sticky bit added).
struct SaferFolderMode {
  std::string path;
  unsigned mode = 0;
};

struct Finding {
  FindingKind kind;
  std::string section;  // the share's name, or the name of the [global] section
  std::string summary;  // one line: "SMB1 is allowed"
  std::string why;      // plain words: what it lets happen, and what to do
  std::optional<SaferSetting> fix;
  std::optional<SaferFolderMode> folderFix;
};

// The findings of the whole file: the server's first, then each share's in file
// order. Shares whose folder lookup answers nothing (or a null lookup) skip the
// folder checks. A writable guest share whose folder guests cannot list and
// whose sticky bit is set (a drop box) is not a writable guest share here:
// guests can add files there and nothing more.
[[nodiscard]] std::vector<Finding> reviewSecurity(const Document& doc, const FolderModeLookup& folders);

}  // namespace tarnwick
