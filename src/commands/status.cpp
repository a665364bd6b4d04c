/*
 * Implements the status subcommand: it parses the flags, reads smbd's connections through
 * readConnections, and prints them either as text or as one JSON object. runStatusCommand parses
 * first and answers help before it builds any runner, then hands a SambaAccess (runner, root
 * helper, root flag, config path) to readConnections. The text form nests shares, open files and
 * locks under each session, while the JSON form lists the four collections flat. A failed read
 * exits 1 with the error text, and with --json the same error also goes to stdout as JSON.
 */
#include "commands/status.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "commands/command_root.hpp"
#include "core/connections.hpp"
#include "formats/json.hpp"

namespace tarnwick {
namespace {

// The parsed flags; configPath starts as the global path and a config flag replaces it.
struct StatusRequest {
  bool json = false;
  bool help = false;
  std::string configPath;
};

Result<StatusRequest> parseStatusArgs(const std::vector<std::string>& args, const std::string& configPath) {
  StatusRequest req{.configPath = configPath};
  // Starts at 1 because args[0] is the word "status" itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json" || arg == "-json") {
      req.json = true;
    } else if (arg == "-h" || arg == "-help" || arg == "--help" || arg == "help") {
      req.help = true;
    } else if (arg == "-config" || arg == "--config") {
      if (i + 1 >= args.size()) {
        return fail("flag needs an argument: " + arg);
      }
      // The pre-increment consumes the value so the loop never reads it as a flag;
      // ["status","--config","/x"] sets "/x" and ends.
      req.configPath = args[++i];
    } else if (arg.starts_with("-config=") || arg.starts_with("--config=")) {
      // Keeps everything after the first '=', so "--config=a=b" gives "a=b" and "--config=" gives
      // an empty path.
      req.configPath = arg.substr(arg.find('=') + 1);
    } else {
      // Any other word fails, and runStatusCommand reports it as a usage error.
      return fail("status takes no argument " + quoted(arg));
    }
  }
  return req;
}

// An empty field prints as "-" so every text line keeps the same number of words.
std::string orDash(const std::string& text) {
  return text.empty() ? "-" : visibleText(text);
}

std::string statusText(const SmbStatus& status) {
  if (status.sessions.empty()) {
    return "Nobody is connected.\n";
  }
  std::string out;
  for (const SmbSession& session : status.sessions) {
    out += fmt::format("{} ({}) from {}  {}  encryption {}  signing {}\n", orDash(session.user),
                       orDash(session.group), orDash(session.address), orDash(session.protocol),
                       orDash(session.encryption), orDash(session.signing));
    // Each session's share uses, open files and locks are picked out of the flat lists in status
    // and printed indented under it.
    for (const SmbShareUse* use : sharesOf(status, session)) {
      out += fmt::format("  share {}  since {}\n", orDash(use->share), orDash(use->connectedAt));
    }
    for (const SmbOpenFile* file : openFilesOf(status, session)) {
      // A lease wins over an oplock; when both are empty the line says "no oplock".
      const std::string cache = !file->lease.empty()    ? "lease " + visibleText(file->lease)
                                : !file->oplock.empty() ? "oplock " + visibleText(file->oplock)
                                                        : std::string("no oplock");
      out += fmt::format("  open {}  in {}  access {}  {}\n", orDash(file->path),
                         file->share.empty() ? orDash(file->sharePath) : visibleText(file->share),
                         orDash(file->access), cache);
    }
    for (const SmbLock* lock : locksOf(status, session)) {
      out += fmt::format("  lock {} {}  bytes {} (+{})\n", orDash(lock->type), orDash(lock->path),
                         orDash(lock->start), orDash(lock->size));
    }
  }
  return out;
}

// Values go in as read, without orDash or visibleText, and every list is whole rather than grouped
// by session.
std::string statusJson(const SmbStatus& status) {
  JsonWriter json;
  json.beginObject().key("version").value(status.version).key("sessions").beginArray();
  for (const SmbSession& s : status.sessions) {
    json.beginObject()
        .key("id")
        .value(s.id)
        .key("pid")
        .value(s.pid)
        .key("user")
        .value(s.user)
        .key("group")
        .value(s.group)
        .key("address")
        .value(s.address)
        .key("protocol")
        .value(s.protocol)
        .key("encryption")
        .value(s.encryption)
        .key("signing")
        .value(s.signing)
        .endObject();
  }
  json.endArray().key("shares").beginArray();
  for (const SmbShareUse& u : status.shares) {
    json.beginObject()
        .key("share")
        .value(u.share)
        .key("session")
        .value(u.sessionId)
        .key("pid")
        .value(u.pid)
        .key("address")
        .value(u.address)
        .key("connected_at")
        .value(u.connectedAt)
        .endObject();
  }
  json.endArray().key("open_files").beginArray();
  for (const SmbOpenFile& f : status.openFiles) {
    json.beginObject()
        .key("path")
        .value(f.path)
        .key("share")
        .value(f.share)
        .key("share_path")
        .value(f.sharePath)
        .key("pid")
        .value(f.pid)
        .key("access")
        .value(f.access)
        .key("oplock")
        .value(f.oplock)
        .key("lease")
        .value(f.lease)
        .key("opened_at")
        .value(f.openedAt)
        .endObject();
  }
  json.endArray().key("locks").beginArray();
  for (const SmbLock& l : status.locks) {
    json.beginObject()
        .key("path")
        .value(l.path)
        .key("share_path")
        .value(l.sharePath)
        .key("pid")
        .value(l.pid)
        .key("type")
        .value(l.type)
        .key("start")
        .value(l.start)
        .key("size")
        .value(l.size)
        .endObject();
  }
  json.endArray().endObject();
  return json.text() + "\n";
}

}  // namespace

std::string statusUsageText(const std::string& program) {
  return fmt::format(
      "  {0} status [--json]\n"
      "    \twho is connected to smbd: sessions, their shares, open files and locks (smbstatus);\n"
      "    \texit status 0 also when nobody is, 1 when smbd does not run\n",
      program);
}

CliResult runStatusCommand(const std::string& program, const std::string& configPath,
                           const std::vector<std::string>& args, const CliServices& services) {
  Result<StatusRequest> req = parseStatusArgs(args, configPath);
  if (!req) {
    return usageError(program, "status", req.error().message());
  }
  // Help exits 0 with the usage in the third field, the same field where error text goes.
  if (req->help) {
    return CliResult{0, "", "Usage:\n" + statusUsageText(program)};
  }
  // These are built only after parsing succeeds, so help and usage errors run nothing.
  CapturedRunner runner(services);
  CommandRoot root(services);
  SambaAccess access{runner, root, services.isRoot(), req->configPath};
  Result<SmbStatus> status = readConnections(access);
  if (!status) {
    // The terminal message goes through visibleText; the JSON copy carries the raw message.
    CliResult failed{1, "", "error: " + visibleText(status.error().message()) + "\n"};
    if (req->json) {
      JsonWriter json;
      json.beginObject().key("error").value(status.error().message()).endObject();
      failed.out = json.text() + "\n";
    }
    return failed;
  }
  // No sessions still exits 0, and the text then reads "Nobody is connected."
  return CliResult{0, req->json ? statusJson(*status) : statusText(*status), ""};
}

}  // namespace tarnwick
