#pragma once
// Who is connected to smbd, as `smbstatus --json` tells it: the sessions
// (one per client sign-in), the shares each has connected, the files they
// hold open and the byte-range locks on them. Every value is the client's or
// the server's word and may be hostile: nothing here checks it for a command
// line or a terminal.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// One signed-in client.
struct SmbSession {
  std::string id;    // smbstatus's session id
  std::string pid;   // the smbd process that serves it
  std::string user;  // "tester", or the guest account's name
  std::string group;
  std::string address;     // the client's address, "127.0.0.1" or "::1"
  std::string hostname;    // how smbd names the connection: "ipv4:127.0.0.1:36748"
  std::string protocol;    // "SMB3_11"
  std::string encryption;  // "-" or "none" when off, else the cipher ("AES-128-GCM")
  std::string signing;     // the same for signing, "partial(AES-128-GMAC)" form
  friend bool operator==(const SmbSession&, const SmbSession&) = default;
};

// One share a client has connected (a tree connect).
struct SmbShareUse {
  std::string share;      // the share's name ("IPC$" too)
  std::string sessionId;  // the session that connected it
  std::string pid;
  std::string address;      // the client's machine
  std::string connectedAt;  // as smbstatus writes it, ISO 8601
  friend bool operator==(const SmbShareUse&, const SmbShareUse&) = default;
};

// One file a client holds open.
struct SmbOpenFile {
  std::string path;       // the file's name inside the share
  std::string sharePath;  // the share's folder
  std::string share;      // the share's name, when the process has only one share connected
  std::string pid;
  std::string uid;
  std::string access;     // "R", "W", "RW"...
  std::string shareMode;  // what others may do meanwhile: "RW", "" for nothing
  std::string oplock;     // "EXCLUSIVE", "BATCH", "LEVEL_II", "" for none
  std::string lease;      // "RWH" and the like, "" for none
  std::string openedAt;
  friend bool operator==(const SmbOpenFile&, const SmbOpenFile&) = default;
};

// One byte-range lock.
struct SmbLock {
  std::string path;
  std::string sharePath;
  std::string pid;
  std::string type;  // "R" or "W" (read or write lock)
  std::string start;
  std::string size;
  friend bool operator==(const SmbLock&, const SmbLock&) = default;
};

struct SmbStatus {
  std::string version;  // Samba's version, as smbstatus names it
  std::vector<SmbSession> sessions;
  std::vector<SmbShareUse> shares;
  std::vector<SmbOpenFile> openFiles;
  std::vector<SmbLock> locks;
  friend bool operator==(const SmbStatus&, const SmbStatus&) = default;
};

// Reads what `smbstatus --json` printed. Any field may be missing (older and
// newer Samba versions add and drop some, and an account that may not read
// the lock files gets the header alone): a missing list is empty, a missing
// field empty text. A text that is not one JSON object is an error.
[[nodiscard]] Result<SmbStatus> parseSmbStatusJson(std::string_view text);

// The open files and shares of one session (the same smbd process).
[[nodiscard]] std::vector<const SmbShareUse*> sharesOf(const SmbStatus& status, const SmbSession& session);
[[nodiscard]] std::vector<const SmbOpenFile*> openFilesOf(const SmbStatus& status, const SmbSession& session);
[[nodiscard]] std::vector<const SmbLock*> locksOf(const SmbStatus& status, const SmbSession& session);

// The sessions that have the share connected (share names compare without
// case, as Samba compares them).
[[nodiscard]] std::vector<const SmbSession*> sessionsUsing(const SmbStatus& status, std::string_view share);

}  // namespace tarnwick
