#include "formats/share_presets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"

namespace tarnwick {
namespace {

// A name written into valid users or force group: one entry of a Samba list,
// with nothing that Samba reads as a separator, a quote, a group marker or a macro.
Result<void> checkListName(std::string_view name, std::string_view what) {
  if (name.empty()) {
    return fail(fmt::format("this kind of share needs {}", what));
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == ' ' || c == ',' || c == '"' || c == '=' || c == '%') {
      return fail(fmt::format("{} is not a name Samba can read in a list", quoted(name)));
    }
  }
  if (name.front() == '@' || name.front() == '+' || name.front() == '&' || name.front() == '#' ||
      name.front() == ';' || name.back() == '\\') {
    return fail(fmt::format("{} is not a name Samba can read in a list", quoted(name)));
  }
  return {};
}

// fruit reads a number with an optional K, M, G, T or P; no upper bound there.
Result<void> checkMaxSize(std::string_view size) {
  std::size_t end = 0;
  while (end < size.size() && size[end] >= '0' && size[end] <= '9') {
    ++end;
  }
  std::string_view unit = trimView(size.substr(end));
  bool unitOK = unit.empty() ||
                (unit.size() == 1 && std::string_view("KMGTPkmgtp").find(unit[0]) != std::string_view::npos);
  if (end == 0 || !unitOK) {
    return fail(fmt::format("{} is not a size; write a number with an optional K, M, G, T or P, such as 1T",
                            quoted(size)));
  }
  return {};
}

// The groups of a group folder: one, or several separated by commas or blanks.
std::vector<std::string> groupNames(std::string_view text) {
  std::vector<std::string> names;
  std::string name;
  for (char c : std::string(text) + " ") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!name.empty()) {
        names.push_back(name);
      }
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

AclEntry groupEntry(const std::string& group, unsigned perms) {
  return AclEntry{AclTag::Group, group, perms};
}

// What new files and folders of a folder get: the owner's, the folder's
// group's and the others' rights, whatever the program that makes them asks.
std::vector<AclEntry> inheritedBase(unsigned owner, unsigned group, unsigned other) {
  return {{AclTag::Owner, "", owner}, {AclTag::OwningGroup, "", group}, {AclTag::Other, "", other}};
}

}  // namespace

const std::vector<SharePreset>& sharePresets() {
  static const std::vector<SharePreset> kPresets{
      {PresetKind::PrivateShare, "Private share", "One account reads and writes; nobody else gets in", true,
       false},
      {PresetKind::GroupFolder, "Group folder",
       "Members of one or more groups read and write; new files stay writable for them", false, true},
      {PresetKind::ReadOnlyShare, "Read-only share",
       "Accounts with a Samba password read, one group or nobody writes (Guest ok = yes: all the LAN reads)",
       false, false},
      {PresetKind::GuestDropBox, "Guest drop box",
       "Anyone may add files without a password; only members of a group may read them", false, true},
      {PresetKind::TimeMachine, "Time Machine", "Backups of a Mac for one account", true, false},
  };
  return kPresets;
}

const SharePreset& sharePreset(PresetKind kind) {
  const auto& presets = sharePresets();
  return *std::find_if(presets.begin(), presets.end(), [&](const SharePreset& p) { return p.kind == kind; });
}

Result<PresetSettings> presetSettings(PresetKind kind, const PresetInput& input) {
  const SharePreset& preset = sharePreset(kind);
  std::string account(trimView(input.account));
  std::string group(trimView(input.group));
  if (preset.needsAccount) {
    if (auto ok = checkListName(account, "an account"); !ok) {
      return fail(ok.error());
    }
  }
  std::vector<std::string> groups = groupNames(group);
  if (preset.needsGroup && groups.empty()) {
    return fail("this kind of share needs a group");
  }
  if (groups.size() > 1 && kind != PresetKind::GroupFolder) {
    return fail(fmt::format("this kind of share takes one group, not {}", quoted(group)));
  }
  for (const std::string& name : groups) {
    if (auto ok = checkListName(name, "a group"); !ok) {
      return fail(ok.error());
    }
  }
  if (!groups.empty()) {
    group = groups.front();
  }

  PresetSettings result;
  auto& s = result.settings;
  switch (kind) {
    case PresetKind::PrivateShare:
      // valid users is what keeps others out. Hiding the share (browseable = no)
      // would protect nothing and make the owner type its name; the masks keep
      // the files private on the server too, from other local accounts.
      s = {{"valid users", account},
           {"read only", "no"},
           {"guest ok", "no"},
           {"create mask", "0600"},
           {"directory mask", "0700"}};
      result.folder = {account, "", 0700};
      break;
    case PresetKind::GroupFolder:
      if (groups.size() > 1) {
        // Several groups: the mode has room for one, so every other group
        // gets an ACL entry on the folder, and the default ACL gives each
        // of them read and write on every new file and folder, whoever
        // makes it and whatever their primary group. force group would
        // make every member act with the first group's rights everywhere,
        // so it is left out; inherit acls has Samba create with a mode that
        // lets the default ACL through instead of capping it with the
        // masks.
        std::vector<std::string> members;
        result.folder = {"root", group, 02770, {}, inheritedBase(7, 7, 0)};
        for (const std::string& name : groups) {
          members.push_back("@" + name);
          if (name != group) {
            result.folder.acl.push_back(groupEntry(name, 7));
            result.folder.defaultAcl.push_back(groupEntry(name, 7));
          }
        }
        s = {{"valid users", join(members, ", ")},
             {"read only", "no"},
             {"guest ok", "no"},
             {"inherit acls", "yes"},
             {"create mask", "0660"},
             {"directory mask", "0770"},
             {"force directory mode", "2770"}};
        break;
      }
      // force group gives every new file and folder the group whatever the
      // member's own primary group; create mask 0660 makes files writable for
      // the group and closed to others. Samba ANDs the mode it computes (which
      // never holds setgid) with directory mask, so setgid comes from force
      // directory mode: new folders keep the group for files made on the server
      // itself too. inherit permissions is left off: it would override these
      // masks and copy a stray mode of one folder down the tree.
      s = {{"valid users", "@" + group},    {"read only", "no"},     {"guest ok", "no"},
           {"force group", group},          {"create mask", "0660"}, {"directory mask", "0770"},
           {"force directory mode", "2770"}};
      result.folder = {"root", group, 02770};
      break;
    case PresetKind::ReadOnlyShare:
      // Accounts only: a read-only share open to guests is still a leak to
      // anyone on the network, and invites the hosts allow finding of the review.
      s = {{"read only", "yes"}, {"guest ok", "no"}};
      // What the save proposes for any read-only share open to every
      // account, so that the two never disagree: readable by all, group users.
      result.folder = {"", "users", 0755};
      if (!groups.empty()) {
        // write list lets the group write a share that is read-only for the
        // rest; the folder is the group's, and its default ACL keeps what
        // one member makes writable for the others and readable for all.
        s.push_back({"write list", "@" + group});
        s.push_back({"inherit acls", "yes"});
        result.folder = {"root", group, 02775, {}, inheritedBase(7, 7, 5)};
      }
      break;
    case PresetKind::GuestDropBox:
      // Samba has no "write but not read" setting, so the folder does the work:
      // root:<group> 3773 lets others (the guest account) create files and
      // folders but not list them, setgid gives every new file the readers'
      // group, and the sticky bit stops anyone but the owner from deleting or
      // renaming a file. create mask 0640 lets the group read and nobody else;
      // guests then cannot open even their own uploads, since an anonymous
      // login is not the file's owner to Samba. New folders get the same 3773
      // through force directory mode, so a copied folder works like the top.
      // map to guest is left at Never: anonymous clients reach guest shares
      // without it, and it would let a mistyped account name in as guest.
      s = {{"guest ok", "yes"},
           {"read only", "no"},
           {"create mask", "0640"},
           {"directory mask", "0773"},
           {"force directory mode", "3773"}};
      // The default ACL keeps every new file readable for the group, and
      // closed to everyone else, whatever program makes it and with what
      // umask.
      result.folder = {"root", group, 03773, {}, inheritedBase(7, 5, 0)};
      break;
    case PresetKind::TimeMachine: {
      if (!input.maxSize.empty()) {
        if (auto ok = checkMaxSize(trimView(input.maxSize)); !ok) {
          return fail(ok.error());
        }
      }
      // fruit must be stacked with streams_xattr (and catia for the characters
      // macOS maps), and fruit:time machine advertises the share to Time Machine.
      // A size limit keeps backups from filling the disk.
      s = {{"valid users", account},
           {"read only", "no"},
           {"guest ok", "no"},
           {"vfs objects", "catia fruit streams_xattr"},
           {"fruit:time machine", "yes"}};
      if (!input.maxSize.empty()) {
        s.push_back({"fruit:time machine max size", std::string(trimView(input.maxSize))});
      }
      result.folder = {account, "", 0700};
      break;
    }
  }
  return result;
}

PresetProtection presetProtection(PresetKind kind) {
  PresetProtection offer;
  switch (kind) {
    case PresetKind::PrivateShare:
      // One account's own files: a way back from a mistaken delete, no one
      // else's actions to audit.
      offer.previousVersions = true;
      offer.recycleDays = 30;
      break;
    case PresetKind::GroupFolder:
      // Members delete each other's files too: a way back, and who did it
      // when asked (off at first: every open of a file is a line).
      offer.previousVersions = true;
      offer.recycleDays = 30;
      offer.audit = false;
      break;
    case PresetKind::ReadOnlyShare:
      // Nobody writes: nothing to bin or audit, but older versions to read.
      offer.previousVersions = true;
      break;
    case PresetKind::GuestDropBox:
      // Uploads without an account: the address in the audit log is all
      // that says who. Guests cannot delete others' files (the sticky bit)
      // nor read snapshots, so no bin and no versions.
      offer.audit = true;
      break;
    case PresetKind::TimeMachine:
      // macOS keeps its own versions in the backup, and a bin would keep
      // every band of the disk image macOS deletes, until the disk is full.
      break;
  }
  return offer;
}

namespace {

// The value Samba reads for a key in the section: the last line that sets it
// under this name (presets write every setting under its own name).
std::optional<std::string> lastValue(const Section& section, std::string_view key) {
  std::optional<std::string> found;
  for (const Line& line : section.lines) {
    if (line.isKV && !line.disabled && sambaNamesEqual(line.key, key)) {
      found = std::string(trimView(line.value));
    }
  }
  return found;
}

bool sameSetting(std::string_view written, std::string_view wanted) {
  auto a = parseSambaBool(written);
  auto b = parseSambaBool(wanted);
  if (a && b) {
    return *a == *b;
  }
  return trimView(written) == trimView(wanted);
}

bool holdsAll(const Section& section, const std::vector<PresetSetting>& settings) {
  return std::all_of(settings.begin(), settings.end(), [&](const PresetSetting& s) {
    auto value = lastValue(section, s.key);
    return value && sameSetting(*value, s.value);
  });
}

}  // namespace

std::optional<RecognisedPreset> recognisePreset(const Section& section) {
  PresetInput input;
  std::string users = lastValue(section, "valid users").value_or("");
  input.account = users;
  // A group folder of several groups names them all in valid users.
  std::vector<std::string> groups;
  for (const std::string& name : splitUsers(users)) {
    if (name.size() > 1 && name.front() == '@') {
      groups.push_back(name.substr(1));
    }
  }
  if (auto group = lastValue(section, "force group")) {
    input.group = *group;
  } else if (groups.size() > 1) {
    input.group = join(groups, " ");
  } else if (users.starts_with('@')) {
    input.group = users.substr(1);
  }
  input.maxSize = lastValue(section, "fruit:time machine max size").value_or("");
  // The most specific kinds first: a Time Machine share also holds what a
  // private share's valid users says.
  for (PresetKind kind : {PresetKind::TimeMachine, PresetKind::GroupFolder, PresetKind::GuestDropBox,
                          PresetKind::PrivateShare}) {
    PresetInput tried = input;
    if (kind == PresetKind::GuestDropBox) {
      tried.group = "readers";  // only the folder names it; any name gives the same settings
    }
    auto settings = presetSettings(kind, tried);
    if (!settings || !holdsAll(section, settings->settings)) {
      continue;
    }
    if (kind == PresetKind::GuestDropBox) {
      settings->folder.group.clear();
    }
    return RecognisedPreset{kind, settings->folder};
  }
  // The read-only share whose one group may write.
  std::string writers = lastValue(section, "write list").value_or("");
  if (writers.size() > 1 && writers.front() == '@') {
    auto settings = presetSettings(PresetKind::ReadOnlyShare, PresetInput{"", writers.substr(1), ""});
    if (settings && holdsAll(section, settings->settings)) {
      return RecognisedPreset{PresetKind::ReadOnlyShare, settings->folder};
    }
  }
  return std::nullopt;
}

std::optional<PermissionRecommendation> presetPermissions(const Section& section) {
  auto preset = recognisePreset(section);
  if (!preset) {
    return std::nullopt;
  }
  std::string why;
  switch (preset->kind) {
    case PresetKind::PrivateShare:
    case PresetKind::TimeMachine:
      why = "This share is for one account, so that account owns the folder and nobody else may enter it.";
      break;
    case PresetKind::GroupFolder:
      why = preset->folder.acl.empty()
                ? "This share is a group folder, so the group owns the folder and new files and folders keep "
                  "that group."
                : "This share is a group folder of several groups, so each of them gets an ACL entry and new "
                  "files and folders stay writable for all of them.";
      break;
    case PresetKind::GuestDropBox:
      why =
          "This share is a guest drop box: anyone may add files, the sticky bit keeps them from deleting "
          "others' files, and only the folder's group may list them.";
      break;
    case PresetKind::ReadOnlyShare:
      why =
          "This share is read-only but for one group, so that group owns the folder and new files stay "
          "writable for it and readable for everyone.";
      break;
  }
  return PermissionRecommendation{fmt::format("{:04o}", preset->folder.mode),
                                  preset->folder.owner,
                                  preset->folder.group,
                                  why,
                                  preset->folder.acl,
                                  preset->folder.defaultAcl};
}

}  // namespace tarnwick
