#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// One CIFS or SMBFS line of /etc/fstab as found in the file.
struct FstabMountEntry {
  int lineIndex = 0;                 // position in the text split at every line feed, from 0
  std::string source;                // first field as written, still escaped
  std::string mountPoint;            // second field, unescaped
  std::string fsType;                // third field, letter case kept
  std::vector<std::string> options;  // fourth field split at unescaped commas, escapes kept
  std::string dump = "0";
  std::string pass = "0";
  std::string rawLine;      // the whole line, untrimmed (a trailing carriage return included)
  std::string displayName;  // "//nas/Media Files (cifs)"

  friend bool operator==(const FstabMountEntry&, const FstabMountEntry&) = default;
};

// The settings of one client mount as the user edits them. Username and
// Password live in the credentials file only, never in /etc/fstab.
struct CIFSMountConfig {
  std::string server;
  std::string share;  // may hold a path below the share: "share/sub"
  std::string mountPoint;
  std::string username;
  std::string password;
  std::string domain;
  std::string uid;
  std::string gid;
  std::string fileMode;
  std::string dirMode;
  bool autoMount = false;
  bool readOnly = false;
  std::string credentialsFile;
  // "smb3" when the line said so (letter case as written); any other type,
  // smbfs included, is written back as cifs.
  std::string fsType;
  // Mount when first used: x-systemd.automount with x-systemd.idle-timeout.
  bool automount = false;
  std::string idleTimeout;
  // Don't hold up the boot: nofail, _netdev and x-systemd.mount-timeout.
  bool noFail = false;
  bool netdev = false;
  std::string mountTimeout;
  std::string vers;   // SMB protocol version: "3.1.1", "3.0", "2.1", "1.0"; "" lets the kernel choose
  bool seal = false;  // encrypt the traffic
  std::string sec;    // "krb5" signs in with Kerberos; then no credentials file is needed
  std::string cruid;  // whose Kerberos tickets the mount uses
  bool multiuser = false;
  // Every option the settings above do not cover, as written (escapes kept),
  // in file order: written back byte for byte.
  std::vector<std::string> otherOptions;

  friend bool operator==(const CIFSMountConfig&, const CIFSMountConfig&) = default;
};

struct CIFSSource {
  std::string server;
  std::string share;

  friend bool operator==(const CIFSSource&, const CIFSSource&) = default;
};

// The three settings of a mount.cifs credentials file.
struct CIFSCredentials {
  std::string username;
  std::string password;
  std::string domain;

  friend bool operator==(const CIFSCredentials&, const CIFSCredentials&) = default;
};

// Returned by checkFstabLineUnchanged when the line at an index is no longer
// the one that was listed.
extern const Error kFstabChanged;

// The CIFS and SMBFS entries of a file text, in file order.
[[nodiscard]] std::vector<FstabMountEntry> parseCIFSMountEntries(std::string_view contents);
// The entry of one line, or nothing when the line is not a CIFS or SMBFS entry.
[[nodiscard]] std::optional<FstabMountEntry> parseFstabMountLine(std::string_view line, int index);
// An options field split at commas that no backslash escapes; escapes stay in.
[[nodiscard]] std::vector<std::string> splitFstabOptions(std::string_view value);

// Backslash, comma and blank escaped as \\, \, and \040.
[[nodiscard]] std::string escapeFstabValue(std::string_view value);
// \040, \, and \\ resolved, in that order, as mount(8) reads \\040 as a
// backslash and a blank.
[[nodiscard]] std::string unescapeFstabValue(std::string_view value);

// Server and share of an escaped //server/share source, or nothing.
[[nodiscard]] std::optional<CIFSSource> splitCIFSSource(std::string_view source);
// The settings an entry holds, or nothing when its source is not //server/share.
[[nodiscard]] std::optional<CIFSMountConfig> cifsMountConfigFromEntry(const FstabMountEntry& entry);

// One answer of the mount form checked as buildFstabLine will check it, so
// that it can be asked again at once: "server name" (required, no slash),
// "share name", "mount folder" (required), and the optional texts (blanks
// allowed, escaped in the line) and modes (no blank).
[[nodiscard]] Result<void> checkMountAnswer(std::string_view label, std::string_view value, bool required);
[[nodiscard]] Result<void> checkServerAnswer(std::string_view value);
[[nodiscard]] Result<void> checkModeAnswer(std::string_view label, std::string_view value);

// A server answer typed as //server/share or \\server\share (a path below
// the share included), split; nothing when it is not one.
[[nodiscard]] std::optional<CIFSSource> splitServerAnswer(std::string_view answer);

// The defaults the questions offer: systemd's idle and mount timeouts in
// seconds, and the SMB version of a new mount.
inline constexpr std::string_view kDefaultIdleTimeout = "60";
inline constexpr std::string_view kDefaultMountTimeout = "30";
inline constexpr std::string_view kDefaultSMBVersion = "3.1.1";

// Whether a mount signs in with Kerberos (sec=krb5 or krb5i), which needs no
// credentials file.
[[nodiscard]] bool usesKerberos(const CIFSMountConfig& config);

// The fstab line for a mount, without a line feed. It never holds the user
// name or the password. A value that the line cannot carry so that both
// mount(8) and parseFstabMountLine read it back unchanged (a comma, a
// backslash, a control character, white space other than a blank, bytes that
// are not UTF-8, an empty server, share or mount folder, a slash in the server
// name) is refused with an error naming the setting.
[[nodiscard]] Result<std::string> buildFstabLine(const CIFSMountConfig& config);

// The new file text with line added (lineIndex negative), put in place of the
// line at lineIndex (line not empty) or that line removed (line empty).
// Every other line is kept byte for byte.
[[nodiscard]] Result<std::string> updateFstabContents(std::string_view contents, std::string_view line,
                                                      int lineIndex);
// No error when lineIndex is negative (an addition) or when the line at
// lineIndex of contents is exactly rawLine; "mount entry line %d is out of
// range" when there is no such line, and kFstabChanged when it differs.
// Callers check this on the text they are about to update, so that an edit
// never lands on a line another program moved there since the listing.
[[nodiscard]] Result<void> checkFstabLineUnchanged(std::string_view contents, int lineIndex,
                                                   std::string_view rawLine);

// The credentials-file text: username, password and, when set, domain lines.
[[nodiscard]] std::string buildCIFSCredentials(const CIFSMountConfig& config);
// The three settings of a credentials-file text; a missing key gives empty.
[[nodiscard]] CIFSCredentials parseCIFSCredentials(std::string_view text);

}  // namespace tarnwick
