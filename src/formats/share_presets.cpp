#include "formats/share_presets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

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

}  // namespace

const std::vector<SharePreset>& sharePresets() {
  static const std::vector<SharePreset> kPresets{
      {PresetKind::PrivateShare, "Private share", "One account reads and writes; nobody else gets in", true,
       false},
      {PresetKind::GroupFolder, "Group folder",
       "Members of a group read and write; new files stay writable for the group", false, true},
      {PresetKind::ReadOnlyShare, "Read-only share",
       "Every account with a Samba password reads; nobody writes", false, false},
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
  if (preset.needsGroup) {
    if (auto ok = checkListName(group, "a group"); !ok) {
      return fail(ok.error());
    }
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
      result.folder = {"root", "root", 0755};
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
      result.folder = {"root", group, 03773};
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

}  // namespace tarnwick
