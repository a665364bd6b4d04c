#include "workflows/mount_actions.hpp"

#include <fcntl.h>

#include "app/privilege.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "system/files.hpp"
#include "system/install_plan.hpp"
#include "workflows/folders.hpp"
#include "workflows/save.hpp"

namespace tarnwick {
namespace {

Result<void> lookUp(const App& app, const std::string& program) {
  Result<std::string> found = app.lookPath(program);
  if (!found) {
    return fail(found.error());
  }
  return {};
}

// Checks that sudo is there and says why it is about to ask for a password.
Result<void> prepareSudo(App& app, std::string_view action) {
  if (auto found = lookUp(app, "sudo"); !found) {
    return fail(
        Error::withCause("administrator permission is needed and sudo is not available", found.error()));
  }
  app.println("");
  app.printf("The credentials file is kept readable only by root, so I'll use sudo to {} it.\n", action);
  return {};
}

// As an ordinary user: root's shell reads the text from a pipe into a new
// file of mode 0600 beside the target in root's own folder, and renames it
// over the target only once it came whole. The secret is never in a file
// outside the credentials folder, not even for a moment, whatever ends us.
Result<void> installRootOnlyFileWithSudo(App& app, const std::string& path, const std::string& text) {
  TRY(prepareSudo(app, "save"));
  return app.runner().runWithInput("sudo", rootCredentialsCommand(text.size(), path), text);
}

Result<void> refuseForeignFile(std::string_view path) {
  if (!isOwnCIFSCredentialsFile(path)) {
    return fail(
        fmt::format("it is not in {}, where tarnwick keeps its own credentials files", kCIFSCredentialsDir));
  }
  return {};
}

}  // namespace

Result<void> ensureCIFSUtilsInstalled(App& app) {
  if (lookUp(app, "mount.cifs")) {
    return {};
  }
  app.println("");
  app.println("This computer does not seem to have the CIFS mount tools installed yet.");
  std::optional<InstallPlan> plan = detectCIFSUtilsInstallPlan(app.lookPathFunc(), app.isRoot());
  if (!plan) {
    app.println("I couldn't find a supported package manager automatically.");
    app.println("Install cifs-utils for your Linux distribution, then try again.");
    return fail("cifs-utils is not installed");
  }
  app.printf("I found {} and can try to install the CIFS client tools for you.\n", plan->managerName);
  app.printf("This would run: {}\n", plan->displayCommand());
  Result<bool> install = app.confirm("Install the CIFS client tools now", true);
  if (!install) {
    return fail(install.error());
  }
  if (!*install) {
    return fail("cifs-utils is required for client mounts");
  }
  const std::vector<std::string> args(plan->command.begin() + 1, plan->command.end());
  if (auto ran = app.runner().run(plan->command.front(), args); !ran) {
    return fail(
        Error::wrap(fmt::format("install CIFS client tools with {}", plan->managerName), ran.error()));
  }
  if (auto found = lookUp(app, "mount.cifs"); !found) {
    return fail(Error::wrap("cifs-utils installation finished, but mount.cifs is still not available",
                            found.error()));
  }
  return {};
}

Result<void> ensureMountPoint(App& app, const std::string& path) {
  Result<PathKind> kind = pathKind(path);
  if (!kind) {
    // The folder's own name is already in the context.
    return fail(Error::wrap("check mount folder " + path, Error::fromErrno(kind.error().code())));
  }
  if (*kind == PathKind::Folder) {
    return {};
  }
  if (*kind == PathKind::Other) {
    return fail(fmt::format("mount folder exists but is not a directory: {}", path));
  }
  app.println("");
  app.printf("The local mount folder {} does not exist yet.\n", path);
  app.println("I can create it now.");
  Result<bool> create = app.confirm("Create this folder now", true);
  if (!create) {
    return fail(create.error());
  }
  if (!*create) {
    return fail("a mount folder is needed before continuing");
  }
  return createDirectory(app, path);
}

std::string mountToolReason(std::string_view program, std::string_view path, std::string_view standardError) {
  for (std::string_view line : splitLines(standardError)) {
    std::string reason = visibleText(trimView(line));
    if (reason.empty()) {
      continue;
    }
    // "mount: /mnt/x: can't find in /etc/fstab." names what the error's own
    // context names already.
    for (const std::string& named : {std::string(program) + ": ", std::string(path) + ": "}) {
      if (reason.starts_with(named) && reason.size() > named.size()) {
        reason.erase(0, named.size());
      }
    }
    constexpr std::size_t kMost = 300;
    if (reason.size() > kMost) {
      std::size_t cut = 0;
      while (cut < reason.size()) {
        const std::size_t next = cut + decodeRune(reason, cut).length;
        if (next > kMost) {
          break;
        }
        cut = next;
      }
      reason = reason.substr(0, cut) + "…";
    }
    return reason;
  }
  return "";
}

namespace {

// The tool's failure in its own words where it gave some, its exit status
// kept as the cause (the sudo retry is offered by it).
Error toolFailure(std::string_view program, std::string_view path, const Error& failed,
                  const std::string& standardError) {
  const std::string reason = mountToolReason(program, path, standardError);
  return reason.empty() ? failed : Error::withCause(reason, failed);
}

// What the tool said on success (util-linux's hints) stays on the screen.
void passOnWhatItSaid(App& app, const std::string& standardError) {
  for (std::string_view line : splitLines(standardError)) {
    if (!isBlank(line)) {
      app.println(trimView(line));
    }
  }
}

// mount or umount of one folder with the user's own rights, then through sudo
// when the retry rule allows it. Their exit status says little ("exit status
// 32"): the failure reads "<context>: <the tool's first line of standard error>".
Result<void> runMountTool(App& app, const std::string& program, const std::string& path,
                          const std::string& reason, const std::string& context) {
  if (auto valid = checkPathOperand(path); !valid) {
    return fail(Error::wrap(context, valid.error()));
  }
  std::string said;
  Result<void> local = app.runner().runCapturingError(program, {path}, said);
  if (local) {
    passOnWhatItSaid(app, said);
    return {};
  }
  const Error failed = Error::wrap(context, toolFailure(program, path, local.error(), said));
  if (!shouldOfferPrivilegeRetry(app, local.error())) {
    return fail(failed);
  }
  Result<bool> retry = offerSudoRetry(app, reason, "Retry with sudo");
  if (!retry) {
    // A cancel of the question keeps the operation's context.
    return fail(Error::wrap(context, retry.error()));
  }
  if (!*retry) {
    return fail(failed);
  }
  Result<void> sudo = app.runner().runCapturingError("sudo", {program, path}, said);
  if (!sudo) {
    return fail(Error::wrap(context + " with sudo", toolFailure(program, path, sudo.error(), said)));
  }
  passOnWhatItSaid(app, said);
  return {};
}

}  // namespace

Result<void> mountCIFS(App& app, const std::string& path) {
  return runMountTool(app, "mount", path, "Mounting the network share needs administrator permission.",
                      "mount " + path);
}

Result<void> unmountCIFS(App& app, const std::string& path) {
  return runMountTool(app, "umount", path, "Unmounting the network share needs administrator permission.",
                      "unmount " + path);
}

Result<void> reloadSystemdIfNeeded(App& app) {
  const std::string& systemdMarker = app.systemdMarker;
  Result<PathKind> marker = pathKind(systemdMarker);
  if (!marker) {
    return fail(Error::wrap("check for systemd", marker.error()));
  }
  if (*marker == PathKind::Missing) {
    return {};
  }
  if (!lookUp(app, "systemctl")) {
    return {};
  }
  if (auto reloaded =
          runPrivilegedOrLocal(app, "systemctl", {"daemon-reload"},
                               "Refreshing system mount settings needs administrator permission.");
      !reloaded) {
    return fail(Error::wrap("reload systemd after updating /etc/fstab", reloaded.error()));
  }
  return {};
}

Result<void> saveCIFSCredentials(App& app, const CIFSMountConfig& config) {
  const std::string& path = config.credentialsFile;
  const std::string context = "save credentials file " + path;
  if (auto own = refuseForeignFile(path); !own) {
    return fail(Error::wrap(context, own.error()));
  }
  const std::string text = buildCIFSCredentials(config);
  Result<void> saved =
      app.isRoot() ? writeRootOnlyFile(path, text) : installRootOnlyFileWithSudo(app, path, text);
  if (!saved) {
    return fail(Error::wrap(context, saved.error()));
  }
  return {};
}

Result<CIFSCredentials> loadCIFSCredentials(App& app, const std::string& path) {
  const std::string context = "read credentials file " + path;
  if (app.isRoot()) {
    Result<std::string> text = readFile(path);
    if (!text) {
      if (isNotExist(text.error())) {
        return CIFSCredentials{};
      }
      return fail(Error::wrap(context, text.error()));
    }
    return parseCIFSCredentials(*text);
  }
  if (auto sudo = prepareSudo(app, "read"); !sudo) {
    return fail(Error::wrap(context, sudo.error()));
  }
  // A missing file gives no output and success, like an empty one; the text
  // comes back through a pipe and is never shown.
  Result<std::string> text =
      app.runner().output("sudo", {"sh", "-c", "if [ -e \"$1\" ]; then exec cat -- \"$1\"; fi", "sh", path});
  if (!text) {
    return fail(Error::wrap(context, text.error()));
  }
  return parseCIFSCredentials(*text);
}

Result<void> removeCIFSCredentials(App& app, const std::string& path) {
  const std::string context = "remove credentials file " + path;
  if (auto own = refuseForeignFile(path); !own) {
    return fail(Error::wrap(context, own.error()));
  }
  if (app.isRoot()) {
    if (auto removed = removeFileIfPresent(path); !removed) {
      return fail(Error::wrap(context, Error::fromErrno(removed.error().code())));
    }
    return {};
  }
  if (auto sudo = prepareSudo(app, "remove"); !sudo) {
    return fail(Error::wrap(context, sudo.error()));
  }
  if (auto removed = app.runner().run("sudo", {"rm", "-f", "--", path}); !removed) {
    return fail(Error::wrap(context, removed.error()));
  }
  return {};
}

}  // namespace tarnwick
