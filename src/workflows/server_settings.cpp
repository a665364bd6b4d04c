/*
 * Runs the server-wide settings menu and the security review, either over one configuration
 * document or over smb.conf together with Samba's registry. Each menu loop rebuilds its intro on
 * every pass from the documents as they stand, so the workgroup, the server string and the count
 * of findings reflect edits just made. The review runs reviewSecurity with folder modes read from
 * disk, shows the report, then asks about each fix in turn. Setting fixes go through
 * applySessionPlan into the document a target function picks, and folder fixes go through
 * applyFolderPermissions. With a registry, the review reads docs.served() and each write goes to
 * the store that globalSettingStore or storeOf names.
 */
#include "workflows/server_settings.hpp"

#include <fmt/format.h>

#include <functional>
#include <set>

#include "base/text.hpp"
#include "core/edits.hpp"
#include "formats/samba_params.hpp"
#include "system/files.hpp"
#include "workflows/folders.hpp"
#include "workflows/replay.hpp"
#include "workflows/share_settings.hpp"

namespace tarnwick {
namespace {

// The review looks at share folders as they are now.
std::optional<FolderMode> folderModeOf(const std::string& path) {
  // When inspectFolder fails, the review gets no mode for that path instead of an error, so a
  // missing folder never stops the review.
  auto facts = inspectFolder(path);
  if (!facts) {
    return std::nullopt;
  }
  return FolderMode{static_cast<unsigned>(facts->mode)};
}

std::string whereOf(const std::string& section) {
  // Any name that isGlobalSectionName accepts reads "the server"; every other section reads as
  // "share NAME", for example "share homes".
  return isGlobalSectionName(section) ? "the server" : "share " + section;
}

std::string modeText(unsigned mode) {
  // Keeps the permission, setuid, setgid and sticky bits and prints four octal digits: 040777
  // becomes "0777", and 01777 stays "1777".
  return fmt::format("{:04o}", mode & 07777);
}

// The value Samba reads for a setting of [global], or empty.
std::string globalValue(const Document& doc, const ParameterTable& table, std::string_view name) {
  // Only the first global section is searched, because the break after it ends the loop. Within
  // that section the first effective setting whose name sambaNamesEqual matches is returned.
  for (const auto& section : doc.sections) {
    if (!isGlobalSectionName(section->name)) {
      continue;
    }
    for (const auto& s : effectiveSettings(*section, table)) {
      if (sambaNamesEqual(s.name, name)) {
        return s.value;
      }
    }
    break;
  }
  // Empty when there is no global section or the setting is not in it; the menus then show
  // "(Samba's default)".
  return "";
}

}  // namespace

// The line the menu after a review shows, so that it can be read again.
constexpr std::string_view kSeeTheReviewAgain = "Security review (r) shows the review again.";

// A blank line separates findings, with none before the first. Each finding gives a heading with
// where it is, an indented reason, and at most two "Safer:" lines: one for a setting and one for a
// folder mode.
std::vector<std::string> securityReviewLines(const std::vector<Finding>& findings) {
  std::vector<std::string> lines;
  for (const auto& f : findings) {
    if (!lines.empty()) {
      lines.emplace_back("");
    }
    lines.push_back(fmt::format("{} ({})", f.summary, whereOf(f.section)));
    lines.push_back("  " + f.why);
    if (f.fix) {
      lines.push_back(fmt::format("  Safer: {} = {}", f.fix->key, f.fix->value));
    }
    if (f.folderFix) {
      lines.push_back(fmt::format("  Safer: mode {} on {}", modeText(f.folderFix->mode), f.folderFix->path));
    }
  }
  return lines;
}

// folderModeOf is passed so that folder modes are read at the moment of the call, not taken from
// the configuration text.
std::vector<Finding> reviewSecurityNow(const Document& doc) {
  return reviewSecurity(doc, folderModeOf);
}

// Same heading as in securityReviewLines, with the reason on the same line.
std::string findingLine(const Finding& finding) {
  return fmt::format("{} ({}): {}", finding.summary, whereOf(finding.section), finding.why);
}

namespace {

// The review of what Samba serves, each fix written into the document that
// targetOf gives for it.
Result<void> reviewAndFix(App& app, const Document& served,
                          const std::function<Document&(const Finding&)>& targetOf,
                          const ParameterTable& table) {
  // Findings come from the served view, but each fix is written into targetOf(f), which can be a
  // different document.
  const std::vector<Finding> findings = reviewSecurityNow(served);
  if (findings.empty()) {
    app.showMessage("info", "I found nothing in the settings that weakens the server.");
    return {};
  }
  // Title count: one finding reads "1 thing weakens the server", and three read "3 things weaken
  // the server". A failing report returns before any question is asked.
  TRY(app.showReport("Security Review",
                     fmt::format("{} {} the server", findings.size(),
                                 findings.size() == 1 ? "thing weakens" : "things weaken"),
                     securityReviewLines(findings)));
  // Two findings may name one folder (a guest share and a world-writable
  // folder): its mode is asked about once.
  std::set<std::string> foldersAsked;
  for (const auto& f : findings) {
    // Each question comes with its reason: the report has gone from the screen.
    if (f.fix || (f.folderFix && !foldersAsked.contains(f.folderFix->path))) {
      app.println(fmt::format("{} ({}): {}", f.summary, whereOf(f.section), f.why));
    }
    if (f.fix) {
      auto apply =
          app.confirm(fmt::format("Set {} = {} for {}", f.fix->key, f.fix->value, whereOf(f.section)), true);
      // A confirm error, cancel included, ends the review. Fixes already applied earlier in the
      // loop are not undone here.
      if (!apply) {
        return fail(apply.error());
      }
      // The confirmation line is printed only when the user agreed and the plan applied; a
      // declined fix prints nothing.
      if (*apply && applySessionPlan(app, targetOf(f), saferSettingPlan(*f.fix), table)) {
        app.printf("Set {} = {} for {}.\n", f.fix->key, f.fix->value, whereOf(f.section));
      }
    }
    // insert(...).second is true only for a path not seen before, so it both records the path and
    // skips repeats. The path is recorded before the question, so a folder the user declines is
    // not asked about again.
    if (f.folderFix && foldersAsked.insert(f.folderFix->path).second) {
      const std::string mode = modeText(f.folderFix->mode);
      auto apply = app.confirm(fmt::format("Set mode {} on {}", mode, f.folderFix->path), true);
      if (!apply) {
        return fail(apply.error());
      }
      if (!*apply) {
        continue;
      }
      // Owner and group are passed as empty strings, so only the mode is given.
      if (auto done = applyFolderPermissions(app, f.folderFix->path, "", "", mode, /*sharedFolderToo=*/true);
          !done) {
        // Cancel ends the whole review with its error. Any other failure is shown as a warning,
        // and the loop goes on to the next finding.
        if (is(done.error(), kCancelled)) {
          return done;
        }
        app.showMessage("warn",
                        fmt::format("I couldn't change {}: {}.", f.folderFix->path, done.error().message()));
        continue;
      }
      app.printf("Set mode {} on {}.\n", mode, f.folderFix->path);
    }
  }
  // Printed after the loop even when every fix was declined.
  app.println(kSeeTheReviewAgain);
  return {};
}

}  // namespace

Result<void> runSecurityReview(App& app, Document& doc, const ParameterTable& table) {
  // With a single document, every fix goes back into the document that was reviewed.
  return reviewAndFix(app, doc, [&doc](const Finding&) -> Document& { return doc; }, table);
}

Result<void> runSecurityReview(App& app, ConfigDocs& docs, const ParameterTable& table) {
  if (docs.registry == nullptr) {
    return runSecurityReview(app, docs.file, table);
  }
  // A fix goes where Samba reads the setting from: the share's own store, or
  // the [global] whose line has the last word.
  return reviewAndFix(
      app, docs.served(),
      [&](const Finding& f) -> Document& {
        // For a server-wide finding, globalSettingStore picks the store by the fix's key. A
        // finding with only a folder fix has no key, so an empty one is passed.
        if (isGlobalSectionName(f.section)) {
          return docs.of(
              globalSettingStore(docs.file, docs.registry, docs.use, f.fix ? f.fix->key : "", table));
        }
        // A share finding is written to the store that holds the share, or to the file when
        // storeOf finds none.
        return docs.of(docs.storeOf(f.section).value_or(StoreKind::File));
      },
      table);
}

Result<void> runServerSettings(App& app, ConfigDocs& docs, const ParameterTable& table) {
  if (docs.registry == nullptr) {
    return runServerSettings(app, docs.file, table);
  }
  // With config backend = registry, smb.conf's [global] is not offered here; only the registry's
  // [global] is edited, as a single document.
  if (docs.use == RegistryUse::Backend) {
    app.println(
        "smb.conf says config backend = registry: these are the settings of the registry's [global].");
    return runServerSettings(app, *docs.registry, table);
  }
  // served is rebuilt on each pass, because an edit in either store changes what Samba serves.
  for (;;) {
    const Document served = docs.served();
    const std::size_t found = reviewSecurity(served, folderModeOf).size();
    const std::string workgroup = globalValue(served, table, "workgroup");
    const std::string serverString = globalValue(served, table, "server string");
    std::vector<std::string> intro{
        fmt::format("Workgroup: {}", defaultString(workgroup, "(Samba's default)")),
        fmt::format("Server string: {}", defaultString(serverString, "(Samba's default)")),
        found == 0 ? std::string("Security review: nothing found.")
                   : fmt::format("Security review: {} {} the server.", found,
                                 found == 1 ? "thing weakens" : "things weaken"),
        "The registry's [global] settings override smb.conf's lines above include = registry.",
    };
    // chooseMenu returns the second field of the chosen row. Back's value is empty, and the w and
    // s rows return the parameter name itself.
    auto choice = app.chooseMenu(
        "Server Settings", "The [global] sections of smb.conf and of Samba's registry", intro,
        {{"w", "workgroup", "Workgroup", "The Windows workgroup or domain name."},
         {"s", "server string", "Server string", "The description clients see."},
         {"a", "all", "All server settings in smb.conf", "Every setting of smb.conf's [global]."},
         {"g", "registry", "All server settings in the registry",
          "Every setting of the registry's [global]."},
         {"r", "review", "Security review", "What weakens the server, and fixes."},
         {"b", "", "Back", "Return to the server menu."}});
    if (!choice) {
      return is(choice.error(), kCancelled) ? Result<void>{} : fail(choice.error());
    }
    if (choice->empty()) {
      return {};
    }
    if (*choice == "all") {
      TRY(editSectionSettings(app, docs.file, "global", table, ParameterScope::Global));
    } else if (*choice == "registry") {
      TRY(editSectionSettings(app, *docs.registry, "global", table, ParameterScope::Global));
    } else if (*choice == "review") {
      TRY(runSecurityReview(app, docs, table));
    } else {
      // Changed where Samba reads it from.
      Document& target = docs.of(globalSettingStore(docs.file, docs.registry, docs.use, *choice, table));
      TRY(changeSetting(app, target, "global", table, ParameterScope::Global, *choice));
    }
  }
}

// The single-document menu: the same loop as above, without the registry row and without the
// override note.
Result<void> runServerSettings(App& app, Document& doc, const ParameterTable& table) {
  for (;;) {
    const std::size_t found = reviewSecurity(doc, folderModeOf).size();
    const std::string workgroup = globalValue(doc, table, "workgroup");
    const std::string serverString = globalValue(doc, table, "server string");
    std::vector<std::string> intro{
        fmt::format("Workgroup: {}", defaultString(workgroup, "(Samba's default)")),
        fmt::format("Server string: {}", defaultString(serverString, "(Samba's default)")),
        found == 0 ? std::string("Security review: nothing found.")
                   : fmt::format("Security review: {} {} the server.", found,
                                 found == 1 ? "thing weakens" : "things weaken"),
    };
    auto choice =
        app.chooseMenu("Server Settings", "The [global] section: settings for the whole server", intro,
                       {{"w", "workgroup", "Workgroup", "The Windows workgroup or domain name."},
                        {"s", "server string", "Server string", "The description clients see."},
                        {"a", "all", "All server settings", "Every setting of [global]."},
                        {"r", "review", "Security review", "What weakens the server, and fixes."},
                        {"b", "", "Back", "Return to the server menu."}});
    if (!choice) {
      // Esc at this menu leaves it, like Back.
      return is(choice.error(), kCancelled) ? Result<void>{} : fail(choice.error());
    }
    if (choice->empty()) {
      return {};
    }
    if (*choice == "all") {
      TRY(editSectionSettings(app, doc, "global", table, ParameterScope::Global));
    } else if (*choice == "review") {
      TRY(runSecurityReview(app, doc, table));
    } else {
      // Only the w and s rows reach this branch, so *choice is always the parameter name to
      // change.
      TRY(changeSetting(app, doc, "global", table, ParameterScope::Global, *choice));
    }
  }
}

}  // namespace tarnwick
