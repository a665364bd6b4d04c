#pragma once
// The root steps of a change: what both doors share when the user's own
// rights are not enough. The core never asks; a door gives it a RootRoute
// that asks (the dialogues) or checks (the commands, sudo -n).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// Why root is needed, as the dialogues explain it before they ask.
struct RootAsk {
  std::string reason;  // one sentence: "Saving Samba settings usually needs administrator permission."
  std::string label;   // the yes/no question: "Retry saving with sudo"
};

// The kinds of "no" a RootRoute gives before any root step ran.
extern const Error kRootDeclined;       // the user said No, or sudo is not there to ask
extern const Error kSudoMissing;        // no sudo on this machine (the commands)
extern const Error kSudoNeedsPassword;  // sudo -n refuses: it wants a password or allows nothing

// The way to root: sudo, asked for or checked.
class RootRoute {
 public:
  virtual ~RootRoute() = default;
  // Called before the root steps of one change: an error is a kind above (or
  // a cancel), and no root step runs.
  [[nodiscard]] virtual Result<void> permit(const RootAsk& ask) = 0;
  // Runs argv as root and returns what it wrote to standard output. A run
  // that failed carries its exit status (exitStatus(err)).
  [[nodiscard]] virtual Result<std::string> run(const std::vector<std::string>& argv) = 0;
  // Runs argv as root with input on its standard input through a pipe: the
  // way a secret reaches a root step. A route that cannot hand input over
  // says so.
  [[nodiscard]] virtual Result<void> runWithInput(const std::vector<std::string>& argv,
                                                  std::string_view input);
  // Both: argv reads input on its standard input (a few kilobytes) and what
  // it writes to standard output comes back.
  [[nodiscard]] virtual Result<std::string> outputWithInput(const std::vector<std::string>& argv,
                                                            std::string_view input);
};

// One command line for root and the context its failure is reported under:
// "<errorContext>: <error>".
struct RootCommand {
  std::vector<std::string> argv;
  std::string errorContext;
};

// Runs the local step; when it fails for lack of rights (or, with
// programFailuresToo, a program it ran failed) and this is not root, runs the
// commands through the route. A declined route gives "<context>: <first
// error>"; every other error of the route comes back unchanged.
[[nodiscard]] Result<void> localOrRoot(bool isRoot, const std::function<Result<void>()>& local,
                                       const std::string& context, RootRoute& root, const RootAsk& ask,
                                       const std::vector<RootCommand>& commands,
                                       bool programFailuresToo = false);

// A failed write worded for the user: "<action> <path>: administrator
// permission is needed" for a permission failure (the cause is dropped),
// otherwise "<action> <path>: <err>" with the cause kept.
[[nodiscard]] Error friendlyWriteError(const std::string& action, const std::string& path, const Error& err);

// Account names and paths come from smb.conf, which other people write. A value
// beginning with "-" would reach useradd, chown, mkdir and the rest as an
// option, so it is refused before any program runs:
//   refusing account name "-rf": it begins with "-"
//   refusing path "-rf": it begins with "-"
[[nodiscard]] Result<void> checkAccountName(const std::string& name);
[[nodiscard]] Result<void> checkPathOperand(const std::string& path);

}  // namespace tarnwick
