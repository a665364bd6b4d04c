#include "workflows/connections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/privilege.hpp"
#include "base/text.hpp"
#include "core/connections.hpp"

namespace tarnwick {
namespace {

std::string shown(const std::string& text) {
  return text.empty() ? "-" : visibleText(text);
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// "13:53:28" of smbstatus's "2026-12-17T13:53:28.566318+00:00": the day is
// rarely news, the time is.
std::string clockOf(const std::string& stamp) {
  const std::size_t t = stamp.find('T');
  if (t == std::string::npos || stamp.size() < t + 9) {
    return shown(stamp);
  }
  return visibleText(stamp.substr(0, t)) + " " + visibleText(stamp.substr(t + 1, 8));
}

std::string fileLine(const SmbOpenFile& file) {
  const std::string cache = !file.lease.empty()    ? "lease " + visibleText(file.lease)
                            : !file.oplock.empty() ? "oplock " + visibleText(file.oplock)
                                                   : "no oplock";
  return fmt::format("  {}  in {}  access {}  {}", shown(file.path),
                     file.share.empty() ? shown(file.sharePath) : visibleText(file.share), shown(file.access),
                     cache);
}

std::string sessionName(const SmbSession& session) {
  return fmt::format("{} from {}", shown(session.user), shown(session.address));
}

// What one session holds, as lines above its questions.
std::vector<std::string> sessionDetails(const SmbStatus& status, const SmbSession& session) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("User {}, group {}, address {} ({})", shown(session.user), shown(session.group),
                              shown(session.address), shown(session.hostname)));
  lines.push_back(fmt::format("Protocol {}, encryption {}, signing {}", shown(session.protocol),
                              shown(session.encryption), shown(session.signing)));
  const auto shares = sharesOf(status, session);
  lines.push_back(shares.empty() ? "No share connected." : "Shares:");
  for (const SmbShareUse* use : shares) {
    lines.push_back(fmt::format("  {}  since {}", shown(use->share), clockOf(use->connectedAt)));
  }
  const auto files = openFilesOf(status, session);
  lines.push_back(files.empty() ? "No file open." : "Open files:");
  for (const SmbOpenFile* file : files) {
    lines.push_back(fileLine(*file));
  }
  const auto locks = locksOf(status, session);
  if (!locks.empty()) {
    lines.push_back("Byte-range locks:");
  }
  for (const SmbLock* lock : locks) {
    lines.push_back(fmt::format("  {} lock on {}  bytes {} (+{})", shown(lock->type), shown(lock->path),
                                shown(lock->start), shown(lock->size)));
  }
  return lines;
}

// Reads the connections; a failure the screen words itself comes back as a
// line to show, not an error.
struct Reading {
  std::optional<SmbStatus> status;
  std::string problem;
};

// A route that never asks: for a note nobody asked for, an ordinary account
// gets no sudo question and the note is left out.
class QuietRoot : public RootRoute {
 public:
  Result<void> permit(const RootAsk&) override { return fail(kRootDeclined); }
  Result<std::string> run(const std::vector<std::string>&) override { return fail(kRootDeclined); }
};

// The list reads itself again every few seconds while it is open.
constexpr std::chrono::seconds kRefreshEvery{5};

// The dialogues' route, asked once: a list that reads itself again every few
// seconds must not ask again each time (sudo keeps its own timestamp).
class AskedOnceRoot : public RootRoute {
 public:
  explicit AskedOnceRoot(App& app) : asking_(app) {}
  Result<void> permit(const RootAsk& ask) override {
    if (!permitted_) {
      TRY(asking_.permit(ask));
      permitted_ = true;
    }
    return {};
  }
  Result<std::string> run(const std::vector<std::string>& argv) override { return asking_.run(argv); }

 private:
  DialogueRoot asking_;
  bool permitted_ = false;
};

Result<Reading> readForScreen(App& app, RootRoute& root) {
  SambaAccess access{app.runner(), root, app.isRoot(), app.configPath};
  Result<SmbStatus> status = readConnections(access);
  if (status) {
    return Reading{std::move(*status), ""};
  }
  if (is(status.error(), kCancelled)) {
    return fail(status.error());
  }
  if (is(status.error(), kSmbdNotRunning)) {
    return Reading{std::nullopt, "smbd is not running, so nobody is connected."};
  }
  if (is(status.error(), kNoSmbstatus)) {
    return Reading{std::nullopt, "smbstatus is not installed, so the connections cannot be listed."};
  }
  return Reading{std::nullopt, "The connections cannot be read: " + visibleText(status.error().message())};
}

// Asks (default No), then acts on Samba's server through sudo when need be:
// a failure is a warning and the list comes back; a cancel ends the dialogue.
Result<void> confirmAndAct(App& app, const std::string& question,
                           const std::function<Result<void>(SambaAccess&)>& act, const std::string& done) {
  Result<bool> yes = app.confirm(question, false);
  if (!yes) {
    return fail(yes.error());
  }
  if (!*yes) {
    return {};
  }
  DialogueRoot root(app);
  SambaAccess access{app.runner(), root, app.isRoot(), app.configPath};
  if (Result<void> acted = act(access); !acted) {
    if (is(acted.error(), kCancelled)) {
      return fail(acted.error());
    }
    app.showMessage("warn", visibleText(acted.error().message()));
    return {};
  }
  app.showMessage("ok", done);
  app.keepResult(done);
  return {};
}

Result<void> closeShare(App& app, const SmbStatus& status, const std::string& asked) {
  // smbd is told the name it reported itself, whatever case the file used.
  std::string share = asked;
  for (const SmbShareUse& use : status.shares) {
    if (equalFold(use.share, asked)) {
      share = use.share;
      break;
    }
  }
  std::vector<std::string> users;
  for (const SmbSession* session : sessionsUsing(status, share)) {
    users.push_back(sessionName(*session));
  }
  app.println(fmt::format("Share {} is connected by {}: {}.", quoted(share),
                          plural(users.size(), "client", "clients"), join(users, ", ")));
  return confirmAndAct(
      app, "Close this share's connections",
      [&](SambaAccess& access) { return closeShareConnections(access, share); },
      fmt::format("Closed the connections to {}.", quoted(share)));
}

Result<void> disconnect(App& app, const SmbStatus& status, const SmbSession& session) {
  const auto files = openFilesOf(status, session);
  if (files.empty()) {
    app.println(fmt::format("{} has no file open.", sessionName(session)));
  } else {
    app.println(
        fmt::format("{} still has {} open:", sessionName(session), plural(files.size(), "file", "files")));
    for (const SmbOpenFile* file : files) {
      app.println(fileLine(*file));
    }
  }
  app.println(fmt::format("Every connection from {} ends.", shown(session.address)));
  return confirmAndAct(
      app, "Disconnect this client",
      [&](SambaAccess& access) { return disconnectClient(access, session.address); },
      fmt::format("Disconnected {}.", sessionName(session)));
}

// One session: what it holds, then Disconnect or one of its shares.
Result<void> sessionScreen(App& app, const SmbStatus& status, const SmbSession& session) {
  // The shares first: their numbers are then their row numbers too.
  std::vector<tui::MenuOption> rows;
  const auto shares = sharesOf(status, session);
  for (std::size_t i = 0; i < shares.size(); ++i) {
    rows.push_back({fmt::format("{}", i + 1), "share:" + shares[i]->share,
                    fmt::format("Share {}", shown(shares[i]->share)),
                    "since " + clockOf(shares[i]->connectedAt)});
  }
  rows.push_back({"d", "disconnect", "Disconnect this client", ""});
  rows.push_back({"b", "back", "Back", ""});
  Result<std::string> choice =
      app.chooseMenu("Session", sessionName(session), sessionDetails(status, session), rows, "lines");
  if (!choice) {
    return is(choice.error(), kCancelled) ? Result<void>{} : fail(choice.error());
  }
  if (*choice == "disconnect") {
    return disconnect(app, status, session);
  }
  if (choice->starts_with("share:")) {
    return closeShare(app, status, choice->substr(6));
  }
  return {};
}

}  // namespace

ShareChanges shareChanges(const Document& before, const Document& after) {
  std::unordered_map<std::string, const Section*> old;
  for (const auto& section : before.shareSections()) {
    old.emplace(toLower(section->name), section.get());
  }
  ShareChanges changes;
  std::unordered_set<std::string> kept;
  for (const auto& section : after.shareSections()) {
    const std::string key = toLower(section->name);
    kept.insert(key);
    auto found = old.find(key);
    // An edit replaces a section rather than changing it, so within one
    // session an unchanged share is the same object in both; two readings of
    // a file compare line by line.
    if (found == old.end() || (found->second != section.get() && (found->second->name != section->name ||
                                                                  found->second->lines != section->lines))) {
      changes.touched.push_back(section->name);
    }
  }
  for (const auto& section : before.shareSections()) {
    if (!kept.contains(toLower(section->name))) {
      changes.touched.push_back(section->name);
      changes.deleted.push_back(section->name);
    }
  }
  return changes;
}

std::string connectionsSubtitle(const SmbStatus& status) {
  if (status.sessions.empty()) {
    return "Nobody is connected.";
  }
  return fmt::format("{}, {}, {}", plural(status.sessions.size(), "session", "sessions"),
                     plural(status.openFiles.size(), "open file", "open files"),
                     plural(status.locks.size(), "lock", "locks"));
}

std::vector<tui::MenuOption> connectionRows(const SmbStatus& status) {
  // Indexed once, so that a thousand sessions cost a thousand look-ups, not a
  // million comparisons. The rule is sharesOf's: the session id when both
  // name one, otherwise the smbd process.
  std::unordered_map<std::string_view, std::vector<const SmbShareUse*>> byId, byPidWithoutId, byPid;
  for (const SmbShareUse& use : status.shares) {
    (use.sessionId.empty() ? byPidWithoutId[use.pid] : byId[use.sessionId]).push_back(&use);
    byPid[use.pid].push_back(&use);
  }
  std::unordered_map<std::string_view, std::size_t> filesByPid;
  for (const SmbOpenFile& file : status.openFiles) {
    ++filesByPid[file.pid];
  }
  const auto names = [&](const auto& index, std::string_view key, std::vector<std::string>& out) {
    if (auto found = index.find(key); found != index.end() && !key.empty()) {
      for (const SmbShareUse* use : found->second) {
        out.push_back(shown(use->share));
      }
    }
  };
  std::vector<tui::MenuOption> rows;
  rows.reserve(status.sessions.size() + 2);
  for (std::size_t i = 0; i < status.sessions.size(); ++i) {
    const SmbSession& session = status.sessions[i];
    std::vector<std::string> shares;
    if (session.id.empty()) {
      names(byPid, session.pid, shares);
    } else {
      names(byId, session.id, shares);
      names(byPidWithoutId, session.pid, shares);
    }
    auto files = filesByPid.find(session.pid);
    const std::size_t fileCount = files == filesByPid.end() || session.pid.empty() ? 0 : files->second;
    rows.push_back({fmt::format("{}", i + 1), fmt::format("session:{}", i),
                    fmt::format("{} ({})  {}  enc {}  sign {}", sessionName(session), shown(session.group),
                                shown(session.protocol), shown(session.encryption), shown(session.signing)),
                    fmt::format("shares: {}  •  {}", shares.empty() ? "none" : join(shares, ", "),
                                plural(fileCount, "open file", "open files"))});
  }
  rows.push_back({"l", "list", "Read the whole list", "Every session with its shares, open files and locks"});
  rows.push_back({"r", "refresh", "Refresh", ""});
  rows.push_back({"b", "back", "Back", ""});
  return rows;
}

std::vector<std::string> connectionsReport(const SmbStatus& status) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < status.sessions.size(); ++i) {
    if (i > 0) {
      lines.emplace_back("");
    }
    lines.push_back(fmt::format("{}. {}", i + 1, sessionName(status.sessions[i])));
    for (const std::string& line : sessionDetails(status, status.sessions[i])) {
      lines.push_back("  " + line);
    }
  }
  if (lines.empty()) {
    lines.emplace_back("Nobody is connected.");
  }
  return lines;
}

Result<void> showConnections(App& app) {
  int cursor = 0;
  AskedOnceRoot root(app);
  for (;;) {
    Result<Reading> reading = readForScreen(app, root);
    if (!reading) {
      return is(reading.error(), kCancelled) ? Result<void>{} : fail(reading.error());
    }
    if (!reading->status) {
      app.showMessage("warn", reading->problem);
      return {};
    }
    const SmbStatus& status = *reading->status;
    Result<std::string> choice = app.chooseLiveMenu("Connections", connectionsSubtitle(status),
                                                    connectionRows(status), cursor, kRefreshEvery, "refresh");
    if (!choice) {
      return is(choice.error(), kCancelled) ? Result<void>{} : fail(choice.error());
    }
    if (*choice == "back") {
      return {};
    }
    if (*choice == "list") {
      // The list as last read, whole; the menu then reads it again.
      TRY(app.showReport("Connections", connectionsSubtitle(status), connectionsReport(status)));
      app.println("Read the whole list (l) shows it again, read anew.");
    }
    if (choice->starts_with("session:")) {
      const std::size_t index = std::stoul(choice->substr(8));
      TRY(sessionScreen(app, status, status.sessions[index]));
    }
    // "refresh" (the key or the timer) and every way back from a session
    // read the list again.
  }
}

Result<std::optional<SmbStatus>> noteSharesInUse(App& app, const ShareChanges& changes) {
  const std::vector<std::string>& touched = changes.touched;
  if (touched.empty()) {
    return std::optional<SmbStatus>();
  }
  // Only the offer to close a deleted share's connections is worth a sudo
  // question; the note alone is not.
  DialogueRoot asking(app);
  QuietRoot quiet;
  Result<Reading> reading =
      readForScreen(app, changes.deleted.empty() ? static_cast<RootRoute&>(quiet) : asking);
  if (!reading) {
    return fail(reading.error());
  }
  if (!reading->status) {
    return std::optional<SmbStatus>();
  }
  for (const std::string& share : touched) {
    const std::size_t clients = sessionsUsing(*reading->status, share).size();
    if (clients > 0) {
      app.printResult(
          fmt::format("Share {} is in use by {}.", quoted(share), plural(clients, "client", "clients")));
    }
  }
  return std::move(reading->status);
}

Result<void> offerCloseDeletedShares(App& app, const SmbStatus& status,
                                     const std::vector<std::string>& deleted) {
  for (const std::string& share : deleted) {
    if (sessionsUsing(status, share).empty()) {
      continue;
    }
    app.println(fmt::format("Share {} is deleted, but clients still have it connected until they disconnect.",
                            quoted(share)));
    TRY(closeShare(app, status, share));
  }
  return {};
}

}  // namespace tarnwick
