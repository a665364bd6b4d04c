/*
 * After a save, offers to make Samba re-read its configuration. `offerReload` with a document
 * takes the cluster path when clustering is enabled, asking once and letting `reloadEveryNode`
 * reach every node. Otherwise it checks that smbd runs, asks, and runs `smbcontrol … smbd
 * reload-config` through `reloadSmbd`, which can retry with sudo. Only a cancel returns an error;
 * a refusal, a declined sudo or a failed reload each end in printed results that include the
 * command to run later.
 */
#include "workflows/reload.hpp"

#include "app/privilege.hpp"
#include "base/text.hpp"
#include "core/cluster.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {

namespace {

// smbcontrol as this account, and through sudo when its rights do not reach
// smbd. Declined is the user's choice, not a failure.
enum class Reload { Done, Declined };

// Runs `smbcontrol` as the current account first. The sudo retry is offered only when
// `shouldOfferPrivilegeRetry` accepts the error and sudo is on the PATH; otherwise the error is
// wrapped with the command line.
Result<Reload> reloadSmbd(App& app, const std::vector<std::string>& args) {
  const std::string commandLine = "smbcontrol " + join(args, " ");
  Result<void> ran = app.runner().run("smbcontrol", args);
  if (ran) {
    return Reload::Done;
  }
  if (!shouldOfferPrivilegeRetry(app, ran.error()) || !app.lookPath("sudo")) {
    return fail(Error::wrap(commandLine, ran.error()));
  }
  Result<bool> retry =
      offerSudoRetry(app, "Reloading Samba needs administrator permission.", "Retry with sudo");
  if (!retry) {
    return fail(retry.error());
  }
  // Declining the sudo retry is returned as `Declined`, so the caller prints the later command
  // instead of a failure.
  if (!*retry) {
    return Reload::Declined;
  }
  // Under sudo the arguments become `sudo smbcontrol <args>`, with the same arguments as the first
  // attempt.
  std::vector<std::string> argv{"smbcontrol"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (Result<void> sudo = app.runner().run("sudo", argv); !sudo) {
    return fail(Error::wrap(commandLine + " with sudo", sudo.error()));
  }
  return Reload::Done;
}

Result<void> offerClusterReload(App& app, const Document& doc, ChangeKept kept) {
  app.println("");
  // "all reload-config" after the config arguments addresses every smbd. The later hint is
  // prefixed with sudo when not running as root.
  std::vector<std::string> args = smbcontrolConfigArgs(app.configPath);
  args.insert(args.end(), {"all", "reload-config"});
  const std::string later = (app.isRoot() ? "smbcontrol " : "sudo smbcontrol ") + join(args, " ");
  Result<bool> reload = app.confirm("Reload Samba on every node of the cluster now", true);
  if (!reload) {
    return fail(reload.error());
  }
  if (!*reload) {
    app.printResult(fmt::format(
        "Samba keeps its old settings on each node until it reloads. You can do that later with: {}", later));
    return {};
  }
  DialogueRoot root(app);
  ClusterAccess access{app.runner(),      root, app.isRoot(), app.configPath, ctdbdSocket(doc),
                       app.lookPathFunc()};
  Result<std::vector<NodeReload>> done = reloadEveryNode(access);
  // A cancel propagates. Any other failure is printed, followed by when the saved settings take
  // effect.
  if (!done) {
    if (is(done.error(), kCancelled)) {
      return fail(done.error());
    }
    // Declining sudo's part is a choice, as declining the reload is.
    if (is(done.error(), kRootDeclined)) {
      app.printResult(fmt::format(
          "Samba keeps its old settings on each node until it reloads. You can do that later with: {}",
          later));
      return {};
    }
    app.printResult(fmt::format("I couldn't reload Samba on the cluster: {}", done.error().message()));
    app.printResult(fmt::format(
        "The new settings are saved and take effect on each node when its Samba reloads or restarts ({}).",
        later));
    return {};
  }
  // One line per node reported by `reloadEveryNode`, then the notes `reloadNotes` draws from the
  // results and `kept`.
  app.printResult(fmt::format("Samba on the {} nodes of the cluster:", done->size()));
  for (const NodeReload& node : *done) {
    app.printResult("  " + nodeReloadLine(node));
  }
  for (const std::string& note : reloadNotes(*done, kept, app.configPath)) {
    app.printResult(note);
  }
  return {};
}

}  // namespace

Result<void> offerReload(App& app, const Document& doc, ChangeKept kept) {
  // Clustering chooses the cluster-wide reload; otherwise the single-server path below is used.
  if (clusteringEnabled(doc)) {
    return offerClusterReload(app, doc, kept);
  }
  return offerReload(app);
}

Result<void> offerReload(App& app) {
  app.println("");
  // With smbd stopped there is nothing to reload, so no question is asked; the start command is
  // printed instead.
  if (!smbdRunning(app.runner(), app.configPath)) {
    app.printResult("Samba (smbd) is not running, so the new settings take effect when it starts.");
    app.printResult(fmt::format("You can start it with: {}", smbdStartCommand(app.systemdMarker)));
    return {};
  }
  std::vector<std::string> args = smbcontrolConfigArgs(app.configPath);
  args.insert(args.end(), {"smbd", "reload-config"});
  // An ordinary account reloads Samba later through sudo as well.
  const std::string later = (app.isRoot() ? "smbcontrol " : "sudo smbcontrol ") + join(args, " ");
  Result<bool> reload = app.confirm("Reload Samba now so the new settings take effect", true);
  if (!reload) {
    return fail(reload.error());
  }
  // A "No" is treated as `Declined`, so it prints the same later hint as a declined sudo retry.
  Result<Reload> done = *reload ? reloadSmbd(app, args) : Result<Reload>(Reload::Declined);
  if (!done) {
    // Only a cancel propagates. A failed reload is reported, and the save still counts as done.
    if (is(done.error(), kCancelled)) {
      return fail(done.error());
    }
    app.printResult(fmt::format("I couldn't reload Samba: {}", done.error().message()));
    app.printResult(fmt::format(
        "The new settings are saved in {} and take effect when Samba reloads or restarts.", app.configPath));
    return {};
  }
  if (*done == Reload::Declined) {
    app.printResult(
        fmt::format("Samba keeps its old settings until it reloads. You can do that later with: {}", later));
    return {};
  }
  app.printResult("Samba reloaded its settings.");
  return {};
}

}  // namespace tarnwick
