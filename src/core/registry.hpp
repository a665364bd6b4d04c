#pragma once
// Shares kept in Samba's registry: the second kind of configuration store,
// read and changed through `net conf`. Its text is what `net conf list`
// prints; a change is the difference between the sections read and the new
// ones, made with the fewest calls of net conf (setparm, delparm, delshare,
// and an import of one section, which net conf makes in one transaction),
// after Samba itself has checked every new setting in a registry of our own
// that nobody serves, so that a refused name or value changes nothing.

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/edits.hpp"
#include "core/root.hpp"
#include "core/store.hpp"
#include "formats/samba_params.hpp"
#include "formats/smb_conf.hpp"
#include "system/process.hpp"

namespace tarnwick {

// How smb.conf brings the registry in, from its [global]: `include =
// registry` reads the registry's settings at the include's place (its shares
// replace those of the file with the same name), `config backend = registry`
// makes the registry the whole configuration.
enum class RegistryUse { None, Include, Backend };
[[nodiscard]] RegistryUse registryUse(const Document& smbConf);

// What Samba serves from smb.conf and the registry together: with include =
// registry, the registry's [global] settings stand at the include's place
// (later lines of the file still override them) and its shares replace the
// file's of the same name; with config backend = registry, the registry
// alone. For the screens that read the whole configuration (the health
// check, the security review, the accounts shares name).
[[nodiscard]] Document servedConfiguration(const Document& file, const Document* registry, RegistryUse use);

// What smb.conf and the registry leave unserved between them, which Samba
// itself never says: the registry's shares while smb.conf brings the registry
// in neither way; the file's shares that a registry share of the same name
// hides (include = registry), or every one of them (config backend =
// registry). Names as each store has them, in its order.
struct Unserved {
  std::vector<std::string> registryShares;
  std::vector<std::string> fileShares;
  bool registryGlobal = false;  // with registryShares: the registry's [global] sets something too
};
[[nodiscard]] Unserved unservedShares(const Document& file, const Document& registry, RegistryUse use);

// Where a registry that smb.conf does not bring in may be looked into without
// making it: Samba's registry.tdb in its state directory, or, on a clustered
// Samba (whose registry is CTDB's), nothing to look at.
[[nodiscard]] std::optional<std::string> registryDatabase(const Document& smbConf);

// Where a setting of [global] that Samba reads is kept: the registry's
// [global] when it sets it and no line of the file's after the include does.
[[nodiscard]] StoreKind globalSettingStore(const Document& file, const Document* registry, RegistryUse use,
                                           std::string_view parameter, const ParameterTable& table);

// Runs a program (argv[0] found on PATH) and returns what it wrote to
// standard output; input, when given, goes to its standard input.
using ProgramRun = std::function<Result<std::string>(const std::vector<std::string>& argv,
                                                     std::optional<std::string_view> input)>;

// One call of net conf: the words after "conf" (the verb, "--", the data),
// the section text an import reads on its standard input, and the sections
// of the registry it changes.
struct NetConfCall {
  std::vector<std::string> args;
  std::optional<std::string> input;
  std::vector<std::string> sections;
  friend bool operator==(const NetConfCall&, const NetConfCall&) = default;
};

// The calls that turn the registry's sections `before` into `after`: for a
// section whose one setting changed or went, setparm or delparm; for a new
// section, or one with more to change, an import of the whole section (one
// call, made by net conf in one transaction); delshare for a section that
// went. Refuses, naming it, a section name or setting that net conf would
// store or print so that it reads back as something else (a line break, a
// control character, a bracket in a name, a value ending in a backslash).
[[nodiscard]] Result<std::vector<NetConfCall>> registryCalls(const Document& before, const Document& after);

// What net printed and how it ended.
struct NetAnswer {
  int status = 0;
  std::string out;
  std::string err;
};

// The command line that runs net with args and tells its standard output,
// its standard error and its exit status apart in what it prints, behind the
// marker token (which no text net prints can know): a root step gives back
// only what it printed.
[[nodiscard]] std::vector<std::string> netCommand(std::string_view token, bool withInput,
                                                  const std::vector<std::string>& netArgs);
[[nodiscard]] Result<NetAnswer> parseNetAnswer(std::string_view printed, std::string_view token);

// Samba refused a change of the registry: its own words.
extern const Error kRegistryRefuses;
// net is not installed here.
extern const Error kNetMissing;

// The registry's store, for the Samba configuration at configPath (net -s).
// Its backups are "<configPath>.registry.bak.<UTC time>" beside smb.conf,
// root's alone (0600), so that Restore lists them beside the file's.
class RegistryStore : public ConfigStore {
 public:
  RegistryStore(std::string configPath, RootRoute& root, std::function<bool()> isRoot,
                std::function<std::time_t()> now, ProgramRun run, LookPathFunc lookPath);

  // "Samba's registry".
  [[nodiscard]] const std::string& name() const override { return name_; }
  // `net conf list`, through root when this account may not open the registry.
  [[nodiscard]] Result<Snapshot> read() override;
  // Checks every new setting in a private registry first (a refusal is
  // kRegistryRefuses with net's words, and nothing changed), then, under
  // smb.conf's save lock: refuses with kChangedMeanwhile when the registry no
  // longer holds base's text, keeps that text as the backup, and makes the
  // calls. When one fails, the sections already changed are put back as the
  // backup has them. A text that changes nothing changes nothing and keeps no
  // backup (Saved::backup is empty).
  [[nodiscard]] Result<Saved> write(const std::optional<Snapshot>& base, const std::string& text) override;

  // What the backups are named after: "<configPath>.registry".
  [[nodiscard]] const std::string& backupTarget() const { return backupTarget_; }
  [[nodiscard]] const std::string& configPath() const { return configPath_; }

 private:
  struct Route;
  [[nodiscard]] Result<NetAnswer> net(const std::vector<std::string>& args,
                                      std::optional<std::string_view> input, const RootAsk& ask);
  [[nodiscard]] Result<NetAnswer> runNet(const std::vector<std::string>& netArgs,
                                         std::optional<std::string_view> input, bool asRoot);
  [[nodiscard]] Result<std::string> list(const RootAsk& ask);
  [[nodiscard]] Result<void> check(const std::vector<NetConfCall>& calls);
  [[nodiscard]] Result<std::string> keepBackup(const std::string& text);
  [[nodiscard]] Error putBack(const Document& before, const std::vector<std::string>& touched,
                              const std::string& current, const std::string& backup, const Error& why);

  std::string configPath_;
  std::string backupTarget_;
  std::string name_ = "Samba's registry";
  RootRoute& root_;
  std::function<bool()> isRoot_;
  std::function<std::time_t()> now_;
  ProgramRun run_;
  LookPathFunc lookPath_;
  bool viaRoot_ = false;
};

// The command line root runs (after "sudo") to keep text it reads on its
// standard input as a new backup at backup (exclusive, never through a link,
// mode 0600, synced; a taken name gets ".1", ".2", ...); it prints the path.
[[nodiscard]] std::vector<std::string> rootBackupTextCommand(const std::string& backup);

}  // namespace tarnwick
