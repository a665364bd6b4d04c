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
