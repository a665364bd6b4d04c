/*
 * Turns the JSON that smbstatus --json prints into an SmbStatus of sessions, tree connects, open
 * files and byte-range locks. Each list may come as an object keyed by an id or as an array, and
 * several fields are read under more than one name. After reading, each open file is given a share
 * name through its smbd pid. The lookup functions then tie connects, opens and locks to a session,
 * and return pointers into the SmbStatus that stay valid only while it is unchanged.
 */
#include "formats/smb_status.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/text.hpp"
#include "formats/json.hpp"

namespace tarnwick {
namespace {

// The text of a member, empty when it is missing or not a plain value.
std::string field(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  return value != nullptr ? value->scalar() : std::string();
}

// The first of several names a field has gone by.
std::string fieldOf(const JsonValue& object, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    // A name that is present but holds an empty value falls through to the next name, so
    // {"filename":"", "file_name":"a"} gives "a".
    if (const JsonValue* value = object.find(name); value != nullptr && !value->scalar().empty()) {
      return value->scalar();
    }
  }
  return {};
}

std::string serverPid(const JsonValue& object) {
  // When server_id is an object without a pid, the result is empty; the top-level pid is read only
  // when server_id is missing altogether.
  if (const JsonValue* id = object.find("server_id"); id != nullptr) {
    return id->isObject() ? field(*id, "pid") : id->scalar();
  }
  return field(object, "pid");
}

// The values of a list smbstatus writes as an object keyed by an id (or, in
// some other version, as an array).
std::vector<const JsonValue*> entries(const JsonValue& root, std::string_view name) {
  std::vector<const JsonValue*> out;
  const JsonValue* list = root.find(name);
  if (list == nullptr) {
    return out;
  }
  // Members that are not objects are skipped. A list that is neither an object nor an array gives
  // nothing.
  if (list->isObject()) {
    for (const auto& [key, value] : list->members) {
      if (value.isObject()) {
        out.push_back(&value);
      }
    }
  } else if (list->isArray()) {
    for (const JsonValue& value : list->items) {
      if (value.isObject()) {
        out.push_back(&value);
      }
    }
  }
  return out;
}

// How encryption or signing is on: "-" when off, otherwise the cipher, with
// the degree when it is only partial, as smbstatus's table prints it.
std::string protection(const JsonValue& session, std::string_view name) {
  const JsonValue* value = session.find(name);
  if (value == nullptr) {
    return {};
  }
  if (!value->isObject()) {
    return value->scalar();
  }
  const std::string cipher = field(*value, "cipher");
  const std::string degree = field(*value, "degree");
  // Traced: degree "partial" with cipher "AES-128-GCM" gives "partial(AES-128-GCM)"; "full" gives
  // the cipher alone; "none" or an empty degree gives "-"; "partial" with cipher "-" gives
  // "partial".
  if (degree.empty() || degree == "none" || cipher.empty() || cipher == "-") {
    return degree == "none" || degree.empty() ? "-" : degree;
  }
  return degree == "full" ? cipher : degree + "(" + cipher + ")";
}

// An oplock or a lease: its "text" when it has one, else the names of the
// flags that are set; empty for none ({}).
std::string flagsText(const JsonValue& open, std::string_view name) {
  const JsonValue* value = open.find(name);
  if (value == nullptr) {
    return {};
  }
  if (!value->isObject()) {
    return value->scalar();
  }
  if (const JsonValue* text = value->find("text")) {
    return text->scalar();
  }
  std::string out;
  // Only Bool members that are true count, in member order:
  // {"EXCLUSIVE":true,"BATCH":false,"LEVEL_II":true} gives "EXCLUSIVE,LEVEL_II".
  for (const auto& [flag, set] : value->members) {
    if (set.kind == JsonValue::Kind::Bool && set.flag) {
      out += out.empty() ? flag : "," + flag;
    }
  }
  return out;
}

// An object gives its "text" member, and anything else gives its plain value.
std::string textOf(const JsonValue& open, std::string_view name) {
  const JsonValue* value = open.find(name);
  if (value == nullptr) {
    return {};
  }
  return value->isObject() ? field(*value, "text") : value->scalar();
}

void readOpens(const JsonValue& file, std::string_view key, std::vector<SmbOpenFile>& out) {
  // The file-wide fields are filled once in base and copied into every open. A file listed with no
  // opens still yields one record, with only its paths. The path falls back to the key the file
  // was listed under, which is empty for an array.
  SmbOpenFile base;
  base.path = fieldOf(file, {"filename", "file_name"});
  base.sharePath = fieldOf(file, {"service_path", "share_path"});
  if (base.path.empty()) {
    base.path = key;
  }
  std::vector<const JsonValue*> opens = entries(file, "opens");
  if (opens.empty()) {
    out.push_back(base);
    return;
  }
  for (const JsonValue* open : opens) {
    SmbOpenFile one = base;
    one.pid = serverPid(*open);
    one.uid = field(*open, "uid");
    one.access = textOf(*open, "access_mask");
    one.shareMode = textOf(*open, "sharemode");
    one.oplock = flagsText(*open, "oplock");
    one.lease = flagsText(*open, "lease");
    one.openedAt = field(*open, "opened_at");
    out.push_back(std::move(one));
  }
}

void readLocks(const JsonValue& file, std::string_view key, std::vector<SmbLock>& out) {
  SmbLock base;
  // The names are tried in the opposite order to readOpens. Unlike readOpens, a file with no locks
  // adds no record.
  base.path = fieldOf(file, {"file_name", "filename"});
  base.sharePath = fieldOf(file, {"share_path", "service_path"});
  if (base.path.empty()) {
    base.path = key;
  }
  for (const JsonValue* lock : entries(file, "locks")) {
    SmbLock one = base;
    one.pid = serverPid(*lock);
    one.type = field(*lock, "type");
    one.start = field(*lock, "start");
    one.size = field(*lock, "size");
    out.push_back(std::move(one));
  }
}

template <typename Each>
void eachKeyed(const JsonValue& root, std::string_view name, Each each) {
  // The key is passed only when the list is an object. An array or a missing list goes through
  // entries with an empty key, so paths then come only from the file's own fields.
  const JsonValue* list = root.find(name);
  if (list == nullptr || !list->isObject()) {
    for (const JsonValue* value : entries(root, name)) {
      each(std::string_view(), *value);
    }
    return;
  }
  for (const auto& [key, value] : list->members) {
    if (value.isObject()) {
      each(std::string_view(key), value);
    }
  }
}

}  // namespace

Result<SmbStatus> parseSmbStatusJson(std::string_view text) {
  Result<JsonValue> root = parseJson(text);
  // Missing members leave their fields empty. Only unreadable JSON or a root that is not an object
  // fails.
  if (!root) {
    return fail(Error::wrap("read smbstatus --json", root.error()));
  }
  if (!root->isObject()) {
    return fail("read smbstatus --json: the text is not a JSON object");
  }
  SmbStatus status;
  status.version = field(*root, "version");
  for (const JsonValue* entry : entries(*root, "sessions")) {
    SmbSession session;
    session.id = field(*entry, "session_id");
    session.pid = serverPid(*entry);
    session.user = field(*entry, "username");
    session.group = field(*entry, "groupname");
    session.address = fieldOf(*entry, {"remote_machine", "machine"});
    session.hostname = field(*entry, "hostname");
    session.protocol = field(*entry, "session_dialect");
    session.encryption = protection(*entry, "encryption");
    session.signing = protection(*entry, "signing");
    status.sessions.push_back(std::move(session));
  }
  for (const JsonValue* entry : entries(*root, "tcons")) {
    SmbShareUse use;
    use.share = fieldOf(*entry, {"service", "share"});
    use.sessionId = field(*entry, "session_id");
    use.pid = serverPid(*entry);
    use.address = field(*entry, "machine");
    use.connectedAt = field(*entry, "connected_at");
    status.shares.push_back(std::move(use));
  }
  eachKeyed(*root, "open_files",
            [&](std::string_view key, const JsonValue& file) { readOpens(file, key, status.openFiles); });
  eachKeyed(*root, "byte_range_locks",
            [&](std::string_view key, const JsonValue& file) { readLocks(file, key, status.locks); });
  // Open files do not name their share, only its folder: a process with one
  // share connected (the usual case, one client, one share) tells it.
  std::unordered_map<std::string_view, std::pair<const SmbShareUse*, int>> sharesByPid;
  // The map's keys view the pid strings inside status.shares, which is not changed again before
  // return. IPC$ is left out so that a client's IPC$ connect does not hide its one real share. For
  // example, pid 1234 with IPC$ and "docs" counts 1, so its open files get "docs"; with "docs" and
  // "music" it counts 2 and they get none.
  for (const SmbShareUse& use : status.shares) {
    if (use.share != "IPC$") {
      auto& [only, count] = sharesByPid[use.pid];
      only = &use;
      ++count;
    }
  }
  for (SmbOpenFile& file : status.openFiles) {
    if (auto found = sharesByPid.find(file.pid); found != sharesByPid.end() && found->second.second == 1) {
      file.share = found->second.first->share;
    }
  }
  return status;
}

namespace {

// A tree connect or an open belongs to a session when smbstatus names the
// session, or else when one smbd process serves both (one process per client
// connection).
bool sameSession(const SmbSession& session, std::string_view sessionId, std::string_view pid) {
  // Session ids win when both sides have one. Otherwise the pid decides, and an empty pid never
  // matches.
  if (!sessionId.empty() && !session.id.empty()) {
    return sessionId == session.id;
  }
  return !pid.empty() && pid == session.pid;
}

}  // namespace

std::vector<const SmbShareUse*> sharesOf(const SmbStatus& status, const SmbSession& session) {
  std::vector<const SmbShareUse*> out;
  for (const SmbShareUse& use : status.shares) {
    if (sameSession(session, use.sessionId, use.pid)) {
      out.push_back(&use);
    }
  }
  return out;
}

std::vector<const SmbOpenFile*> openFilesOf(const SmbStatus& status, const SmbSession& session) {
  std::vector<const SmbOpenFile*> out;
  for (const SmbOpenFile& file : status.openFiles) {
    // Open files carry no session id here, so they are matched by pid alone. locksOf below does
    // the same for locks.
    if (sameSession(session, {}, file.pid)) {
      out.push_back(&file);
    }
  }
  return out;
}

std::vector<const SmbLock*> locksOf(const SmbStatus& status, const SmbSession& session) {
  std::vector<const SmbLock*> out;
  for (const SmbLock& lock : status.locks) {
    if (sameSession(session, {}, lock.pid)) {
      out.push_back(&lock);
    }
  }
  return out;
}

std::vector<const SmbSession*> sessionsUsing(const SmbStatus& status, std::string_view share) {
  std::vector<const SmbSession*> out;
  // The share is compared case-insensitively, and each session is added at most once. sharesOf
  // runs once per session, so the work is sessions times tree connects.
  for (const SmbSession& session : status.sessions) {
    const auto uses = sharesOf(status, session);
    if (std::any_of(uses.begin(), uses.end(),
                    [&](const SmbShareUse* use) { return equalFold(use->share, share); })) {
      out.push_back(&session);
    }
  }
  return out;
}

}  // namespace tarnwick
