#pragma once
// The commands' own parts, shared by the files of src/commands: the request a
// command line makes, what a change did, and the command that runs it.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "commands/command_line.hpp"
#include "commands/command_root.hpp"
#include "core/acl.hpp"
#include "core/cluster.hpp"
#include "core/folders.hpp"
#include "core/protection.hpp"
#include "core/registry.hpp"
#include "core/share_access.hpp"
#include "core/store.hpp"
#include "formats/json.hpp"
#include "formats/samba_params.hpp"
#include "formats/smb_conf.hpp"
#include "system/capture.hpp"

namespace tarnwick::cli {

// A command line that reads but asks for two things at once: exit status 2.
extern const Error kUsage;

enum class Action { List, Set, Remove, Apply, Help };

struct Request {
  Action action = Action::Help;
  std::string name;
  std::optional<std::string> configPath;
  std::optional<std::string> path;
  std::optional<std::string> comment;
  std::optional<std::string> browseable;
  std::optional<std::string> readOnly;
  std::optional<std::string> guestOK;
  std::optional<std::string> validUsers;
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::string> unsets;
  // The protection switches: auto|off, DAYS|off, on|off.
  std::optional<std::string> previousVersions;
  std::optional<std::string> recycleBin;
  std::optional<std::string> audit;
  // Where a new share goes: "file" or "registry" (--store).
  std::optional<StoreKind> store;
  // The folder's ACL in setfacl's entry syntax (each flag may come more than
  // once: its entries add up), whether what is inside gets it too, who may
  // connect (USER:READ, ...), and Windows permissions (on|off).
  std::vector<std::string> acl;
  std::vector<std::string> defaultAcl;
  bool aclGiven = false;
  bool defaultAclGiven = false;
  bool aclInside = false;
  std::vector<std::string> shareAccess;
  bool shareAccessGiven = false;
  std::optional<std::string> windowsPermissions;
  bool check = false;
  bool diff = false;
  bool prune = false;
  bool json = false;
  bool createFolder = false;
  bool applyPermissions = false;
  bool allowCommands = false;
};

// Samba on each node of a cluster after a save.
struct ClusterReload {
  std::vector<NodeReload> nodes;
  std::string error;  // why there was no reload at all
};

// What a set or remove did (or, with --check, would do).
struct Outcome {
  bool changed = false;      // the file, the folder or its permissions
  bool fileChanged = false;  // the file
  std::string diff;
  std::string backup;
  std::vector<std::string> messages;
  std::optional<ClusterReload> reload;  // on a cluster, after a save
  std::vector<StoreKind> saved;         // the stores written, in order
};

// What a command asks of a share's folder's ACL and of its share access,
// checked before the file is read.
struct AccessRequest {
  AclWanted acl;        // not any(): the ACL is left as it is
  bool inside = false;  // what is inside gets the same entries
  std::optional<std::vector<ShareAccessEntry>> shareAccess;
  std::optional<bool> windowsPermissions;

  [[nodiscard]] bool any() const { return acl.any() || shareAccess || windowsPermissions; }
};

// Reads and checks the ACL, share access and Windows flags (entries joined
// with commas; windows on or off), named in the errors as the flags of set
// ("--acl") or, for a document, as its fields ("acl").
[[nodiscard]] Result<AccessRequest> accessRequest(const std::optional<std::string>& acl,
                                                  const std::optional<std::string>& defaultAcl, bool inside,
                                                  const std::optional<std::string>& shareAccess,
                                                  const std::optional<std::string>& windows,
                                                  bool document = false);

// One store as a plan found it and as it leaves it.
struct StoreChange {
  StoreKind store = StoreKind::File;
  Snapshot before;
  Document doc;
};

// A plan made on one reading of the stores: each store it changes (the text
// read and the document with the plan applied), what it did, and the share
// whose folder the command sees to (empty for none) in the first store.
struct Planned {
  std::vector<StoreChange> changes;
  Outcome outcome;
  std::string share;
  bool shareOnDisk = true;  // the file as read holds the share
};

// Whether writing (or removing) a retention rule would change its file.
[[nodiscard]] bool ruleChanges(const TmpfilesRule& rule);

// What the stores held on one reading: smb.conf, and the registry when
// smb.conf brings it in (or a command was told to use it).
struct ReadStores {
  StoreChange file;
  std::optional<StoreChange> registry;
  RegistryUse use = RegistryUse::None;
};

// How many times a command plans and saves when other saves keep landing
// between its reading and its writing.
inline constexpr int kSaveAttempts = 10;

// Text from files and arguments, shown without its control characters, line by line.
[[nodiscard]] std::string visibleLines(std::string_view text);

class Command {
 public:
  Command(const CliServices& services, Request req, std::string configPath)
      : sv_(services),
        req_(std::move(req)),
        path_(std::move(configPath)),
        runner_(services),
        root_(services),
        store_(path_, configWords(), root_, services.isRoot, services.now),
        registry_(path_, root_, services.isRoot, services.now, programRun(services), services.lookPath) {
    store_.readThroughRoot(true);
  }

  CliResult run();

 private:
  // The file as it is now, and what it says.
  struct Read {
    Snapshot before;
    Document doc;
  };
  Result<Read> readConfig();
  // smb.conf and, when it brings the registry in or registryToo, the registry.
  Result<ReadStores> readStores(bool registryToo = false);
  ConfigStore& storeFor(StoreKind kind) {
    return kind == StoreKind::File ? static_cast<ConfigStore&>(store_) : registry_;
  }
  // "/etc/samba/smb.conf" or "Samba's registry".
  [[nodiscard]] std::string storeName(StoreKind kind) const {
    return kind == StoreKind::File ? path_ : registry_.name();
  }
  // The store the share lives in on this reading (the registry's where both
  // have it), or where a new one goes (--store; the registry with config
  // backend = registry).
  Result<StoreChange*> placeOf(ReadStores& read, const std::string& name);
  // The commands' way to run net for the registry: without a terminal.
  static ProgramRun programRun(const CliServices& services);
  ParameterTable keyTable();
  Result<void> list(JsonWriter& json, std::string& text);
  Result<Outcome> set();
  Result<Outcome> remove();
  // shares apply, in apply.cpp: its own run, for its result per share.
  CliResult runApply();
  // The refusal of a command, as text and (with --json) as JSON.
  CliResult failed(const Error& err);
  // Plans on the file as read, has testparm check the new text, sees to the
  // share's folder and saves; when another save changed the file meanwhile,
  // plans again on its new text, up to kSaveAttempts times in all.
  Result<Outcome> finish(const std::function<Result<Planned>()>& plan);
  Result<void> testparmGate(const std::string& before, const std::string& after);
  // The folder of one share: created when missing and create is true, given
  // the owner, group and mode that suit the share when permissions is true.
  Result<void> folderSteps(const Document& doc, const Section& share, bool create, bool permissions,
                           Outcome& outcome);
  Result<void> applyPermissions(const FolderPlan& plan, bool created, Outcome& outcome);
  // After a save on a cluster (clustering = yes), in cluster.cpp: Samba
  // reloaded on every node; nothing on a server that is not clustered, whose
  // smbd reads the changed file by itself.
  void reloadCluster(Outcome& outcome);
  // The reload's part of the output, after the messages.
  [[nodiscard]] std::string reloadText(const Outcome& outcome) const;
  void reloadJson(const Outcome& outcome, JsonWriter& json) const;
  // A warning is said once, however often the plan is made.
  void warn(const std::string& text) {
    const std::string line = "warning: " + visibleText(text) + "\n";
    if (err_.find(line) == std::string::npos) {
      err_ += line;
    }
  }
  // The protection switches of set (in protection.cpp): their settings join
  // the share's edits, their retention rule is kept for after the save.
  Result<void> protectionEdits(const Document& doc, const std::string& name, const std::string& path,
                               std::vector<SettingEdit>& settings, std::vector<SettingEdit>& globals,
                               std::vector<std::string>& notes);
  // Writes or removes the retention rules planned (with --check: says it
  // would), each shown first and added to the diff.
  Result<void> ruleStep(Outcome& outcome);
  // The ACL, share access and Windows permissions of set and apply (in
  // access.cpp). The folder's ACL is set with the folder, before the file is
  // saved; the share access after it (sharesec finds the share in the file).
  Result<void> aclStep(const Document& doc, const Section& share, const AccessRequest& request,
                       Outcome& outcome);
  Result<void> shareAccessStep(const Document& doc, const std::string& share, bool savedBefore,
                               const AccessRequest& request, Outcome& outcome);
  // A share taken out of the configuration takes its own access list with
  // it, so that a later share of its name does not inherit it: the lists are
  // read before the save (sharesec knows only the shares of the
  // configuration), and removed after it (with --check: said).
  void readGoneAccess(const Document& doc, const std::vector<std::string>& shares);
  Result<void> goneAccessStep(Outcome& outcome);
  // The ACL, default ACL, Windows permissions and share access of each
  // share, for list --json.
  void listAccess(const std::string& path, JsonWriter& json, const Section& share,
                  const std::unordered_map<std::string, SecurityDescriptor>* access);
  std::optional<std::unordered_map<std::string, SecurityDescriptor>> readListAccess(const Document& doc);

  const CliServices& sv_;
  Request req_;
  std::string path_;
  CapturedRunner runner_;
  CommandRoot root_;
  FileStore store_;
  RegistryStore registry_;
  std::string err_;
  std::vector<TmpfilesRule> rules_;
  std::optional<AccessRequest> access_;
  std::vector<OwnShareAccess> goneAccess_;
};

}  // namespace tarnwick::cli
