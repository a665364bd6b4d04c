// Random sessions against the real binary: a model of what each session asked
// for, checked after it against the real files and Samba's own reading of them.
//
// Each session starts the program in a pseudo-terminal on a copy of a real
// configuration of the corpus (with a private copy of /etc over /etc), takes
// random steps through the server menu with values drawn from a grammar that
// includes hostile ones, and may be killed (SIGKILL, SIGTERM) at a random
// moment while a second writer may change smb.conf at another. The model
// counts an edit as saved only once the program said "Config written to".
// After each session:
//   - smb.conf is its old text (byte for byte), the second writer's text, or a
//     text testparm accepts that Samba reads as the old (or the writer's) one
//     with exactly the session's edits;
//   - a save reported with the writer's change made before it began and then
//     lost is a fault, as is a success reported for a file left as it was;
//   - no file of /etc (the private copy) changed mode, owner or content;
//   - a program ended other than by SIGKILL gave the terminal back as it found it;
//   - a session not killed leaves no temporary file behind.
// The figures are printed at the end with, for each fault, the seed and the
// session number that reproduce it. SOAK_SESSIONS and SOAK_SEED choose the run
// (`make soak`); without them a short run with a fixed seed.
//
// The second loop runs the save's root steps through a real sudo as an
// ordinary account and kills the program and its sudo child at random moments
// during them: the file is the old text or the new, never half, and no file
// left beside it or in the temporary folder is readable by others or holds
// the secret the file holds.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long envNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return end != nullptr && *end == '\0' && value >= 0 ? value : fallback;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return "";
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// ---- What Samba reads ---------------------------------------------------------

// section (lower case) -> parameter -> value, as `testparm -s -v` prints them.
using SambaView = std::map<std::string, std::map<std::string, std::string>>;

struct Reading {
  bool accepted = false;
  SambaView view;
};

// testparm's reading of a text, remembered: the corpus texts come back often.
class SambaReader {
 public:
  explicit SambaReader(fs::path scratch) : scratch_(std::move(scratch)) {}

  const Reading& read(const std::string& text) {
    if (auto found = cache_.find(text); found != cache_.end()) {
      return found->second;
    }
    writeText(scratch_, text);
    auto out = runCommand({"testparm", "-s", "-v", "--suppress-prompt", scratch_.string()}, "",
                          support::Stderr::Dropped);
    Reading reading;
    reading.accepted = out.status == 0;
    std::string section;
    std::size_t at = 0;
    while (at < out.output.size()) {
      std::size_t end = out.output.find('\n', at);
      if (end == std::string::npos) {
        end = out.output.size();
      }
      const std::string line = out.output.substr(at, end - at);
      at = end + 1;
      const std::string bare = trimmed(line);
      if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
        section = lower(bare.substr(1, bare.size() - 2));
        reading.view[section];
      } else if (auto eq = line.find(" = "); eq != std::string::npos && !section.empty()) {
        reading.view[section][lower(trimmed(line.substr(0, eq)))] = trimmed(line.substr(eq + 3));
      } else if (line.ends_with(" =") && !section.empty()) {
        reading.view[section][lower(trimmed(line.substr(0, line.size() - 2)))] = "";
      }
    }
    if (cache_.size() > 200) {
      cache_.clear();
    }
    return cache_.emplace(text, std::move(reading)).first->second;
  }

 private:
  fs::path scratch_;
  std::map<std::string, Reading> cache_;
};

// ---- The model -----------------------------------------------------------------

// What one session changed in a section: removed, or these parameters set.
struct SectionEdit {
  bool removed = false;
  bool fresh = false;  // added in this session: parameters not set are Samba's defaults
  std::map<std::string, std::string> set;
};
using Edits = std::map<std::string, SectionEdit>;  // section (lower case) -> edit

// What Samba reads for a parameter of a share: testparm prints a share's
// parameter only where it differs from the server-wide default in [global].
std::string effective(const SambaView& view, const std::string& section, const std::string& key) {
  for (const std::string& where : {section, std::string("global")}) {
    if (auto found = view.find(where); found != view.end()) {
      if (auto value = found->second.find(key); value != found->second.end()) {
        return value->second;
      }
    }
  }
  return "";
}

// Why `now` is not `base` with `edits`, or nothing when it is.
std::optional<std::string> differsFromModel(const SambaView& base, const Edits& edits, const SambaView& now) {
  for (const auto& [name, edit] : edits) {
    auto found = now.find(name);
    if (edit.removed) {
      if (found != now.end()) {
        return "[" + name + "] was deleted, yet Samba still reads it";
      }
      continue;
    }
    if (found == now.end()) {
      return "[" + name + "] is missing";
    }
    for (const auto& [key, value] : edit.set) {
      const std::string have = effective(now, name, key);
      const bool same = key == "workgroup" ? lower(have) == lower(value) : have == value;
      if (!same) {
        return "[" + name + "] " + key + ": Samba reads \"" + have + "\", the session set \"" + value + "\"";
      }
    }
    auto before = base.find(name);
    if (edit.fresh || before == base.end()) {
      continue;
    }
    for (const auto& [key, value] : before->second) {
      if (edit.set.contains(key)) {
        continue;
      }
      if (effective(now, name, key) != value) {
        return "[" + name + "] " + key + " changed from \"" + value + "\" though the session did not set it";
      }
    }
  }
  for (const auto& [name, params] : base) {
    if (edits.contains(name)) {
      continue;
    }
    auto found = now.find(name);
    if (found == now.end()) {
      return "[" + name + "] vanished though the session did not touch it";
    }
    if (found->second != params) {
      for (const auto& [key, value] : params) {
        auto got = found->second.find(key);
        if (got == found->second.end() || got->second != value) {
          return "[" + name + "] " + key + " changed from \"" + value +
                 "\" though the session did not touch it";
        }
      }
      return "[" + name + "] gained a parameter though the session did not touch it";
    }
  }
  for (const auto& [name, params] : now) {
    if (!base.contains(name) && !edits.contains(name)) {
      return "[" + name + "] appeared though the session did not add it";
    }
  }
  return std::nullopt;
}

// ---- Snapshots of folders ------------------------------------------------------

struct FileFacts {
  unsigned mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string content;  // the bytes of a regular file, the target of a link
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};
using Snapshot = std::map<std::string, FileFacts>;

Snapshot snapshotOf(const fs::path& root, const std::function<bool(const fs::path&)>& skip = {}) {
  Snapshot shot;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    const fs::path& path = it->path();
    if (skip && skip(path)) {
      if (it->is_directory() && !it->is_symlink()) {
        it.disable_recursion_pending();
      }
      continue;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      continue;
    }
    FileFacts facts{static_cast<unsigned>(st.st_mode), st.st_uid, st.st_gid, {}};
    if (S_ISREG(st.st_mode)) {
      facts.content = readText(path);
    } else if (S_ISLNK(st.st_mode)) {
      facts.content = fs::read_symlink(path, ec).string();
    }
    shot.emplace(path.string(), std::move(facts));
  }
  return shot;
}

// The first difference between two snapshots, or nothing.
std::optional<std::string> snapshotChange(const Snapshot& before, const Snapshot& after) {
  for (const auto& [path, facts] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      return path + " was removed";
    }
    if (found->second.mode != facts.mode || found->second.uid != facts.uid ||
        found->second.gid != facts.gid) {
      return path + " changed mode or owner";
    }
    if (found->second.content != facts.content) {
      return path + " changed content";
    }
  }
  for (const auto& [path, facts] : after) {
    if (!before.contains(path)) {
      return path + " appeared";
    }
  }
  return std::nullopt;
}

// ---- The grammar ---------------------------------------------------------------

// Values an administrator might type, and values a hostile file or a careless
// paste might bring: control characters, escape sequences, bidi controls,
// newlines, Samba's own syntax, bytes that are no UTF-8, very long text, system
// folders and paths that climb out.
const std::vector<std::string>& hostileValues() {
  static const std::vector<std::string> values = {
      "a\x01"
      "b",
      "\x1b[31mred\x1b[0m",
      "\x1b]0;title\x07",
      "\x1b[2J\x1b[H",
      "left\xe2\x80\xaeright",  // right-to-left override
      "zero\xe2\x80\x8bwidth",  // zero-width space
      "line\nbreak",
      "car\rreturn",
      "tab\there",
      "a = b",
      "[global]",
      "x]\n[evil]\npath = /",
      "semi;colon",
      "#hash",
      "ends in a backslash\\",
      "%S and %u",
      "bad\xff\xfe"
      "bytes",
      "cut\xc3",
      std::string(3000, 'x'),
      "\xc2\x85next line",  // C1 control in UTF-8
      "no\xc2\xa0"
      "break space",
      "/etc",
      "/etc/cron.d",
      "/usr",
      "/",
      "/var/lib/samba",
      "/proc",
      "../etc",
      "/srv/../etc",
  };
  return values;
}

class Grammar {
 public:
  explicit Grammar(std::mt19937_64& rng) : rng_(rng) {}

  int below(int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng_)); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
  }

  std::string word() {
    static const std::vector<std::string> words = {"team",   "Data", "music", "office", "scans",
                                                   "Archiv", "proj", "video", "café",   "Ünï"};
    return pick(words) + std::to_string(below(1000));
  }
  std::string hostile() { return pick(hostileValues()); }
  std::string text() { return chance(0.4) ? hostile() : (chance(0.5) ? word() : "Files of " + word()); }

 private:
  std::mt19937_64& rng_;
};

// ---- Driving the program -------------------------------------------------------

// True when `label` is the title of the question now shown (not text in an
// input box or a line of the menu).
bool asking(const Terminal& term, std::string_view label) {
  for (int r = 0; r < term.rows(); ++r) {
    std::string line = term.row(r);
    std::size_t at = line.find("│  ");
    if (at != std::string::npos &&
        line.compare(at + std::string_view("│  ").size(), label.size(), label) == 0) {
      return true;
    }
  }
  return false;
}

bool running(const Terminal& term) {
  return ::kill(term.pid(), 0) == 0;
}

enum class Step { Ok, Lost, Ended };

struct Session {
  Terminal& term;
  Grammar& grammar;
  Edits edits{};
  int shareCount = 0;  // the sections Samba reads besides [global]
  bool wrote = false;  // "Write and exit" was chosen
  milliseconds patience{5000};

  // Waits for a question, then clears its box, pastes `value` and sends Enter.
  Step type(std::string_view label, const std::string& value) {
    if (!term.waitUntil([&] { return asking(term, label); }, label, patience)) {
      return running(term) ? Step::Lost : Step::Ended;
    }
    term.sendKey("ctrl+e");
    term.sendKey("ctrl+u");
    if (!value.empty()) {
      term.paste(value);
    }
    term.sendKey("enter");
    return Step::Ok;
  }

  // Types `value` for the question `label`; when it is refused (a warning, then
  // the same question) types `fallback`. The answer kept, or nothing when lost.
  std::optional<std::string> field(std::string_view label, const std::string& value, std::string_view next,
                                   const std::string& fallback, std::string_view orNext = {}) {
    const int warnings = timesWritten(term, "WARN");
    if (type(label, value) != Step::Ok) {
      return std::nullopt;
    }
    auto moved = [&] { return asking(term, next) || (!orNext.empty() && asking(term, orNext)); };
    if (!term.waitUntil([&] { return timesWritten(term, "WARN") > warnings || moved(); }, next, patience)) {
      return std::nullopt;
    }
    if (timesWritten(term, "WARN") == warnings) {
      return value;
    }
    if (type(label, fallback) != Step::Ok) {
      return std::nullopt;
    }
    return fallback;
  }

  Step menu(std::string_view key) {
    if (!term.waitUntil([&] { return asking(term, "Server Share Editor"); }, "the server menu", patience)) {
      return running(term) ? Step::Lost : Step::Ended;
    }
    term.sendKeys(key);
    return Step::Ok;
  }

  // What Samba reads for a value the input took: the line editor drops bytes
  // that are no UTF-8 and control characters, and the form trims.
  static std::string asRead(const std::string& typed) {
    std::string kept;
    int runes = 0;
    for (std::size_t i = 0; i < typed.size();) {
      const auto c = static_cast<unsigned char>(typed[i]);
      const std::size_t length = c < 0x80           ? 1
                                 : (c >> 5) == 0x6  ? 2
                                 : (c >> 4) == 0xe  ? 3
                                 : (c >> 3) == 0x1e ? 4
                                                    : 0;
      bool valid = length > 0 && i + length <= typed.size();
      for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(typed[i + k]) & 0xc0) == 0x80;
      }
      if (!valid) {
        ++i;
        continue;
      }
      const bool c0 = c < 0x20 || c == 0x7f;
      const bool c1 = c == 0xc2 && static_cast<unsigned char>(typed[i + 1]) < 0xa0;
      // The prompt takes at most kTextPromptLimit (512) characters.
      if (!c0 && !c1 && runes < 512) {
        kept += typed.substr(i, length);
        ++runes;
      }
      i += length;
    }
    return trimmed(kept);
  }

  Step addShare(const fs::path& folders) {
    if (Step s = menu("a"); s != Step::Ok) {
      return s;
    }
    const std::string name = grammar.chance(0.3) ? grammar.hostile() : grammar.word();
    auto kept = field("Share name", name, "Path", grammar.word());
    if (!kept) {
      return Step::Lost;
    }
    const std::string shareName = asRead(*kept);
    std::string path;
    switch (grammar.below(4)) {
      case 0:
        path = grammar.hostile();
        break;
      case 1:
        path = (folders / grammar.word()).string();  // not there yet
        break;
      default:
        path = (folders / "existing").string();
    }
    auto pathKept = field("Path", path, "Comment", (folders / "existing").string());
    if (!pathKept) {
      return Step::Lost;
    }
    auto comment = field("Comment", grammar.text(), "Browseable", "plain comment");
    if (!comment) {
      return Step::Lost;
    }
    static const std::vector<std::string> yesNo = {"", "yes", "no", "y", "n", "maybe", "Yes\x1b[0m"};
    const char* labels[] = {"Browseable (yes/no)", "Read only (yes/no)", "Guest ok (yes/no)"};
    const char* nexts[] = {"Read only (yes/no)", "Guest ok (yes/no)", "Valid users"};
    const char* params[] = {"browseable", "read only", "guest ok"};
    const bool defaults[] = {true, false, false};
    SectionEdit edit;
    edit.fresh = true;
    // The form cleans a path as the kernel would read it: "/srv/../etc" is /etc.
    std::string cleaned = fs::path(asRead(*pathKept)).lexically_normal().string();
    if (cleaned.size() > 1 && cleaned.ends_with('/')) {
      cleaned.pop_back();
    }
    edit.set["path"] = cleaned;
    edit.set["comment"] = asRead(*comment);
    for (int i = 0; i < 3; ++i) {
      auto answer = field(labels[i], grammar.pick(yesNo), nexts[i], "");
      if (!answer) {
        return Step::Lost;
      }
      const std::string a = lower(asRead(*answer));
      const bool on = a.empty() ? defaults[i] : (a == "yes" || a == "y");
      edit.set[params[i]] = on ? "Yes" : "No";
    }
    static const std::vector<std::string> users = {"", "root", "@users", "root @users"};
    const std::string who = grammar.pick(users);
    const int added = timesWritten(term, "Share added.");
    const int exists = timesWritten(term, "already exists");
    const int reserved = timesWritten(term, "is reserved");
    if (type("Valid users", who) != Step::Ok) {
      return Step::Lost;
    }
    edit.set["valid users"] = who;
    if (!term.waitUntil(
            [&] {
              return timesWritten(term, "Share added.") > added ||
                     timesWritten(term, "already exists") > exists ||
                     timesWritten(term, "is reserved") > reserved;
            },
            "the share added", patience)) {
      return running(term) ? Step::Lost : Step::Ended;
    }
    if (timesWritten(term, "Share added.") > added) {
      edits[lower(shareName)] = edit;
      known.insert(lower(shareName));
      ++shareCount;
    }
    return Step::Ok;
  }

  // Picks one of the first nine shares: "" when there is none to pick, nothing when lost.
  std::optional<std::string> chooseShare() {
    if (!term.waitUntil(
            [&] { return asking(term, "Choose A Share") || contains(term.screenText(), "no shares to"); },
            "Choose A Share", patience)) {
      return std::nullopt;
    }
    if (!asking(term, "Choose A Share") || shareCount <= 0) {
      if (asking(term, "Choose A Share")) {
        term.sendKeys("b");
      }
      return std::string();
    }
    term.sendKeys(std::to_string(grammar.below(std::min(shareCount, 9)) + 1));
    if (!term.waitUntil([&] { return !asking(term, "Choose A Share"); }, "the share chosen",
                        milliseconds{1500})) {
      term.sendKeys("b");  // fewer rows than Samba reads sections (an included file)
      return std::string();
    }
    if (asking(term, "Server Share Editor")) {
      return std::string();  // the number was the row Back: the menu lists fewer shares than Samba reads
    }
    return std::string("?");
  }

  // The section a name shown on the screen stands for: the screen shows
  // control and format characters as visible symbols, so names are matched on
  // their plain ASCII letters. Empty when no single known name fits.
  std::set<std::string> known{};
  bool untracked = false;  // an edit whose section the model could not name

  static std::string plain(const std::string& name) {
    std::string kept;
    for (char c : name) {
      if (c > 0x20 && c < 0x7f) {
        kept += c;
      }
    }
    return kept;
  }
  std::string resolve(const std::string& shown) {
    if (known.contains(shown)) {
      return shown;
    }
    std::string match;
    for (const auto& name : known) {
      if (plain(name) == plain(shown)) {
        if (!match.empty()) {
          return "";
        }
        match = name;
      }
    }
    return match;
  }

  // The name shown after `prefix` on the screen, lower case.
  std::string shownName(std::string_view prefix, bool quotedName) {
    for (int r = 0; r < term.rows(); ++r) {
      std::string line = term.row(r);
      auto at = line.find(prefix);
      if (at == std::string::npos) {
        continue;
      }
      std::string rest = line.substr(at + prefix.size());
      if (auto border = rest.rfind("│"); border != std::string::npos) {
        rest = rest.substr(0, border);
      }
      rest = trimmed(rest);
      if (quotedName && rest.size() >= 2 && rest.front() == '"') {
        rest = rest.substr(1, rest.rfind('"') - 1);
      }
      return lower(rest);
    }
    return "";
  }

  Step deleteShare() {
    if (Step s = menu("d"); s != Step::Ok) {
      return s;
    }
    const int warned = timesWritten(term, "Samba merges them");
    auto name = chooseShare();
    if (!name) {
      return Step::Lost;
    }
    if (name->empty()) {
      return Step::Ok;
    }
    const bool yes = grammar.chance(0.7);
    const int deleted = timesWritten(term, "Share deleted.");
    if (!term.waitUntil(
            [&] { return asking(term, "Delete share") || timesWritten(term, "Samba merges them") > warned; },
            "Delete share", patience)) {
      return Step::Lost;
    }
    if (timesWritten(term, "Samba merges them") > warned) {
      return Step::Ok;
    }
    const std::string shown = shownName("Delete share ", true);
    term.sendKeys(yes ? "y" : "n");
    if (yes) {
      if (!term.waitUntil([&] { return timesWritten(term, "Share deleted.") > deleted; }, "Share deleted.",
                          patience)) {
        return Step::Lost;
      }
      if (const std::string section = resolve(shown); !section.empty()) {
        edits[section] = SectionEdit{true, false, {}};
        known.erase(section);
      } else {
        untracked = true;
      }
      --shareCount;
    }
    return Step::Ok;
  }

  // One setting of a share through Share settings: a parameter Samba knows
  // with a value of its type, or a hostile name the program must refuse.
  Step shareSetting() {
    if (Step s = menu("t"); s != Step::Ok) {
      return s;
    }
    const int warned = timesWritten(term, "Samba merges them");
    auto name = chooseShare();
    if (!name) {
      return Step::Lost;
    }
    if (name->empty()) {
      return Step::Ok;
    }
    if (!term.waitUntil(
            [&] {
              return asking(term, "Settings Of Share") || timesWritten(term, "Samba merges them") > warned;
            },
            "Settings Of Share", patience)) {
      return Step::Lost;
    }
    if (timesWritten(term, "Samba merges them") > warned) {
      return Step::Ok;
    }
    const std::string shown = shownName("Settings Of Share ", false);
    term.sendKeys("a");
    struct Choice {
      std::string key;
      std::vector<std::string> values;
      std::string fallback;  // typed when the value is refused
    };
    static const std::vector<Choice> choices = {
        {"comment", {}, "plain comment"},
        {"max connections", {"0", "5", "100", "many"}, "5"},
        {"hosts allow", {"127.0.0.1", "127.0.0.1 10.0.0.0/8"}, "127.0.0.1"},
        {"create mask", {"0660", "0770", "999"}, "0660"},
        {"bad=key", {"x"}, "x"},
        {"[evil]", {"x"}, "x"},
        {"root preexec", {"/bin/true"}, "/bin/true"},
        {"no such setting", {"x"}, "x"},
    };
    const Choice& choice = grammar.pick(choices);
    const std::string value = choice.values.empty() ? grammar.text() : grammar.pick(choice.values);
    const std::string keyLabel = "Setting name";
    auto key = field(keyLabel, choice.key, "Value for", "");
    if (!key) {
      return Step::Lost;
    }
    if (key->empty()) {
      return backFromSettings();
    }
    const int set = timesWritten(term, "Set " + choice.key + " = ");
    auto kept = field("Value for", value, "Settings Of Share", choice.fallback, "Write this command setting");
    if (!kept) {
      // A command setting asks first.
      if (asking(term, "Write this command setting")) {
        term.sendKeys("n");
        return backFromSettings();
      }
      return Step::Lost;
    }
    if (!term.waitUntil(
            [&] {
              return timesWritten(term, "Set " + choice.key + " = ") > set ||
                     asking(term, "Write this command setting");
            },
            "the setting set", patience)) {
      return Step::Lost;
    }
    if (asking(term, "Write this command setting")) {
      term.sendKeys("n");
      return backFromSettings();
    }
    // A blank answer keeps what Samba read before: nothing changes.
    if (!asRead(*kept).empty()) {
      if (const std::string section = resolve(shown); !section.empty()) {
        edits[section].set[choice.key] = asRead(*kept);
      } else {
        untracked = true;
      }
    }
    return backFromSettings();
  }

  Step backFromSettings() {
    if (!term.waitUntil([&] { return asking(term, "Settings Of Share"); }, "Settings Of Share", patience)) {
      return Step::Lost;
    }
    term.sendKeys("b");
    return Step::Ok;
  }

  Step workgroup() {
    if (Step s = menu("s"); s != Step::Ok) {
      return s;
    }
    if (!term.waitUntil([&] { return asking(term, "Server Settings"); }, "Server Settings", patience)) {
      return Step::Lost;
    }
    term.sendKeys("w");
    const std::string typed =
        grammar.chance(0.5) ? grammar.hostile() : "WG" + std::to_string(grammar.below(100));
    const int set = timesWritten(term, "Set workgroup = ");
    auto kept = field("Value for workgroup", typed, "Server Settings", "");
    if (!kept) {
      return Step::Lost;
    }
    if (!term.waitUntil([&] { return timesWritten(term, "Set workgroup = ") > set; }, "the workgroup set",
                        patience)) {
      return Step::Lost;
    }
    if (!asRead(*kept).empty()) {
      edits["global"].set["workgroup"] = asRead(*kept);
    }
    if (!term.waitUntil([&] { return asking(term, "Server Settings"); }, "Server Settings", patience)) {
      return Step::Lost;
    }
    term.sendKeys("b");
    return Step::Ok;
  }

  Step review() {
    if (Step s = menu("v"); s != Step::Ok) {
      return s;
    }
    if (!term.waitUntil(
            [&] {
              return asking(term, "Review Changes") || contains(term.screenText(), "No changes to write");
            },
            "Review Changes", patience)) {
      return Step::Lost;
    }
    term.sendKey("esc");
    return Step::Ok;
  }

  // Write and exit, answering what the save asks: folders only inside the
  // session's own folder are created or adjusted.
  Step write(const fs::path& folders) {
    if (Step s = menu("w"); s != Step::Ok) {
      return s;
    }
    wrote = true;
    return answerUntilEnd(folders);
  }

  Step quit() {
    if (Step s = menu("q"); s != Step::Ok) {
      return s;
    }
    return answerUntilEnd({});
  }

  // The client mount form from the chooser: a share of 127.0.0.1 with a
  // password, saved to /etc/fstab with its credentials file, no mount tried.
  Step mount(const std::string& password, bool save) {
    if (!term.waitUntil([&] { return asking(term, "Client Mount Setup"); }, "Client Mount Setup", patience)) {
      return running(term) ? Step::Lost : Step::Ended;
    }
    term.sendKeys("a");
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Server name or IP", "127.0.0.1"},
        {"Remote username", grammar.chance(0.3) ? grammar.hostile() : grammar.word()},
        {"Remote password", password},
        {"Domain or workgroup", grammar.chance(0.5) ? "" : "WORKGROUP"},
        {"Share name", grammar.chance(0.3) ? grammar.hostile() : grammar.word()},
        {"Local mount folder", grammar.chance(0.3) ? grammar.hostile() : "/srv/mnt-" + grammar.word()},
        {"Local owner username or uid", ""},
        {"Local group name or gid", ""},
        {"File permissions", ""},
        {"Folder permissions", ""}};
    const std::vector<std::pair<std::string, std::string>> fallbacks = {
        {"Remote username", "soakuser"},
        {"Share name", "soakshare"},
        {"Local mount folder", "/srv/mnt-fallback"}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& [label, value] = fields[i];
      // Kerberos and the choice of a listed share are asked only where they apply.
      if (!term.waitUntil(
              [&] {
                return asking(term, label) || asking(term, "Sign in with Kerberos") ||
                       asking(term, "Choose A Share");
              },
              label, patience)) {
        return running(term) ? Step::Lost : Step::Ended;
      }
      if (asking(term, "Sign in with Kerberos")) {
        term.sendKeys("n");
      } else if (asking(term, "Choose A Share")) {
        term.sendKeys("t");
      }
      std::string fallback;
      for (const auto& [l, f] : fallbacks) {
        if (l == label) {
          fallback = f;
        }
      }
      const std::string next = i + 1 < fields.size() ? fields[i + 1].first : "Mount automatically at startup";
      if (!field(label, value, next, fallback, i + 1 == 1 ? "Sign in with Kerberos" : "")) {
        return running(term) ? Step::Lost : Step::Ended;
      }
    }
    // The yes/no questions of the form keep their defaults; then the save.
    const std::vector<std::string> questions = {"Mount automatically at startup",
                                                "Make this mount read-only",
                                                "Mount when first used",
                                                "Don't hold up the boot if the server is away",
                                                "SMB Version",
                                                "Encrypt the traffic",
                                                "Each user signs in as themselves",
                                                "Create this folder now",
                                                "with these details first",
                                                "Add this line to /etc/fstab now",
                                                "Try mounting it now",
                                                "Change the answers and try again",
                                                "Client Mount Setup"};
    for (int answered = 0; answered < 30; ++answered) {
      std::string label;
      if (!term.waitUntil(
              [&] {
                for (const auto& q : questions) {
                  if (asking(term, q) ||
                      (q == "with these details first" && contains(term.screenText(), q))) {
                    label = q;
                    return true;
                  }
                }
                return !running(term);
              },
              "a question of the mount form", patience)) {
        return Step::Lost;
      }
      if (label.empty()) {
        return Step::Ended;
      }
      const std::size_t drawn = term.output().size();
      if (label == "Client Mount Setup") {
        term.sendKeys("b");
        return Step::Ended;
      }
      if (label == "with these details first" || label == "Try mounting it now" ||
          label == "Change the answers and try again") {
        term.sendKeys("n");
      } else if (label == "Add this line to /etc/fstab now") {
        wrote = true;
        term.sendKeys(save ? "y" : "n");
      } else {
        term.sendKeys("\r");
      }
      if (!term.waitUntil([&] { return term.output().size() > drawn || !running(term); }, "a redraw",
                          patience)) {
        return Step::Lost;
      }
      (void)term.waitForQuiet(milliseconds{40}, milliseconds{2000});
    }
    return Step::Lost;
  }

  Step answerUntilEnd(const fs::path& folders) {
    const std::vector<std::string> questions = {"Create this folder now",
                                                "Adjust this folder now",
                                                "Quit without saving",
                                                "Save anyway",
                                                "Reload Samba now",
                                                "Set mode",
                                                "Close ",
                                                "Changes Written",
                                                "Server Share Editor"};
    auto shown = [&]() -> std::string {
      for (const auto& label : questions) {
        // The save's report is a viewer: its title is on the first row, unframed.
        if (label == "Changes Written" ? term.row(0).starts_with(label) : asking(term, label)) {
          return label;
        }
      }
      return "";
    };
    for (int answered = 0; answered < 40; ++answered) {
      std::string label;
      if (!term.waitUntil([&] { return !(label = shown()).empty() || !running(term); }, "a question",
                          patience)) {
        return Step::Lost;
      }
      if (label.empty()) {
        return Step::Ended;
      }
      const std::string screen = term.screenText();
      // Only a folder under the sandbox's /srv is ever changed: never one of
      // the machine's, whatever the program would do with it.
      bool ours = !folders.empty() && contains(screen, folders.string() + "/");
      for (const char* other : {"..", "/var", "/usr", "/etc", "/proc", "/tmp", "/home", "/boot", "/dev",
                                "/run", "/sys", "/root", "/opt", "/lib", "/bin", "/sbin", "/mnt", "/media"}) {
        ours = ours && !contains(screen, other);
      }
      const std::size_t drawn = term.output().size();
      if (label == "Create this folder now" || label == "Adjust this folder now") {
        if (envNumber("SOAK_TRACE", 0) > 1) {
          std::printf("%s\n", screen.c_str());
        }
        term.sendKeys(ours && grammar.chance(label == "Create this folder now" ? 0.9 : 0.5) ? "y" : "n");
      } else if (label == "Quit without saving") {
        term.sendKeys("y");
      } else if (label == "Server Share Editor" || label == "Changes Written") {
        // The save's report is read and left; or the save failed and the
        // menu is back: leave without saving.
        term.sendKeys("q");
      } else {
        term.sendKeys("n");
      }
      // The answer is taken once the program draws again.
      if (!term.waitUntil([&] { return term.output().size() > drawn || !running(term); }, "a redraw",
                          patience)) {
        return Step::Lost;
      }
      (void)term.waitForQuiet(milliseconds{40}, milliseconds{2000});
    }
    return Step::Lost;
  }
};

// ---- The run ---------------------------------------------------------------------

struct Figures {
  long sessions = 0, sigkill = 0, sigterm = 0, writers = 0, saves = 0, quits = 0, lost = 0, unchecked = 0,
       mounts = 0;
  std::vector<std::string> faults;
};

void printFigures(const char* what, long seed, const Figures& f) {
  std::printf(
      "\n%s (seed %ld): sessions run %ld; kills by SIGKILL %ld, by SIGTERM %ld; second-writer events %ld; "
      "saves confirmed %ld (of them with a section the model could not name %ld); mounts saved to fstab %ld; "
      "quits %ld; driver lost its way %ld; faults found %zu\n",
      what, seed, f.sessions, f.sigkill, f.sigterm, f.writers, f.saves, f.unchecked, f.mounts, f.quits,
      f.lost, f.faults.size());
  for (const auto& fault : f.faults) {
    std::printf("  FAULT %s\n", fault.c_str());
  }
  std::fflush(stdout);
}

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(TARNWICK_TEST_DATA) / "smb")) {
    if (entry.path().extension() == ".conf") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The writer's change: a share of its own, so a save that loses it is seen.
std::string writerText(const std::string& text, long session) {
  std::string changed = text;
  if (!changed.empty() && changed.back() != '\n') {
    changed += '\n';
  }
  return changed + "\n[otherwriter" + std::to_string(session) + "]\n   path = /srv/other\n";
}

// Replaces the file as another editor would: a new file renamed over it.
void replaceFile(const fs::path& file, const std::string& text) {
  const fs::path next = file.string() + ".otherwriter";
  writeText(next, text);
  ::chmod(next.c_str(), 0644);
  fs::rename(next, file);
}

TEST(SoakE2E, RandomSessionsKeepTheFileWholeAndTheirEdits) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace over /etc");
  E2E_REQUIRE(havePrograms({"unshare", "testparm", "mount"}), "needs util-linux and samba (testparm)");
  const long sessions = envNumber("SOAK_SESSIONS", 30);
  const long seed = envNumber("SOAK_SEED", 20261217);
  const int maxSteps = static_cast<int>(std::max(1L, envNumber("SOAK_STEPS", 4)));  // before the last
  Sandbox sandbox("tarnwick-soak");
  ASSERT_TRUE(sandbox.bindEtcCopy());
  const fs::path samba = sandbox.etc() / "samba";
  fs::create_directories(samba);
  const fs::path config = samba / "smb.conf";
  // The shares' folders: a folder of the sandbox seen at /srv, where the
  // corpus keeps its shares, so the save may create and adjust them.
  const fs::path srv = sandbox.path("srv");
  fs::create_directories(srv);
  sandbox.bindOver(srv, "/srv");
  const fs::path folders = "/srv";
  SambaReader reader(sandbox.path("reading.conf"));
  const auto files = corpus();
  ASSERT_FALSE(files.empty());
  // What the sessions may change in /etc: smb.conf and its backups, fstab and
  // its backups and temporary files, and the mounts' credentials files.
  const fs::path fstab = sandbox.etc() / "fstab";
  const fs::path credentialsRoot = sandbox.etc() / "tarnwick";
  auto notSamba = [&](const fs::path& path) {
    return path == samba || path == credentialsRoot ||
           (path.parent_path() == sandbox.etc() && contains(path.filename().string(), "fstab"));
  };
  // This machine's fstab with CIFS lines of its own, which no session touches.
  const std::string oldFstab = readText(fstab) +
                               "//192.0.2.1/kept /mnt/kept cifs credentials=/etc/tarnwick/credentials/kept,"
                               "vers=3.1.1,nofail,_netdev 0 0\n# a comment the sessions keep\n"
                               "//192.0.2.2/other\\040share /mnt/other cifs guest,noauto 0 0\n";
  fs::remove_all(samba);
  fs::create_directories(samba);
  const Snapshot etcBefore = snapshotOf(sandbox.etc(), notSamba);

  Figures figures;
  // SOAK_FIRST=N with SOAK_SESSIONS=1 runs session N of the seed alone: a fault's reproduction.
  const long first = envNumber("SOAK_FIRST", 0);
  for (long n = first; n < first + sessions; ++n) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(seed) * 1'000'003u + static_cast<std::uint64_t>(n));
    Grammar grammar(rng);
    const std::string where = "seed " + std::to_string(seed) + " session " + std::to_string(n);
    auto fault = [&](const std::string& what) {
      figures.faults.push_back(where + ": " + what);
      ADD_FAILURE() << where << ": " << what;
    };
    // A fresh copy of one corpus file, and nothing else beside it.
    fs::remove_all(samba);
    fs::create_directories(samba);
    fs::remove_all(srv);
    fs::create_directories(srv / "existing");
    fs::remove_all(credentialsRoot);
    for (const auto& entry : fs::directory_iterator(sandbox.etc())) {
      if (entry.path() != fstab && contains(entry.path().filename().string(), "fstab")) {
        fs::remove_all(entry.path());
      }
    }
    writeText(fstab, oldFstab);
    ::chmod(fstab.c_str(), 0644);
    for (const auto& entry : fs::directory_iterator(sandbox.tmp())) {
      fs::remove_all(entry.path());
    }
    const fs::path source = files[static_cast<std::size_t>(grammar.below(static_cast<int>(files.size())))];
    const std::string old = readText(source);
    writeText(config, old);
    ::chmod(config.c_str(), 0644);
    const Reading& oldReading = reader.read(old);
    const SambaView oldView = oldReading.view;
    const bool oldAccepted = oldReading.accepted;
    const std::string other = writerText(old, n);

    // The plan of the session: its steps, and whether (and when) a kill and a writer come.
    const int steps = 1 + grammar.below(maxSteps);
    const int killSignal = grammar.chance(0.3) ? (grammar.chance(0.5) ? SIGKILL : SIGTERM) : 0;
    const int killAtStep = grammar.below(steps + 1);
    const int killDelayMs = grammar.below(400);
    const bool writer = grammar.chance(0.2);
    const bool mountSession = grammar.chance(0.15);
    const std::string password =
        "Pw-" + std::to_string(rng() % 1'000'000'000) +
        (grammar.chance(0.5)
             ? grammar.pick(std::vector<std::string>{"=x", " ;#", "\\", "\"q\"", "%S", " space"})
             : "");
    const int writerAtStep = grammar.below(steps + 1);
    std::atomic<bool> writerDone{false};
    std::atomic<bool> writerBeforeWrite{false};

    const auto began = Clock::now();
    auto since = [&] {
      return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - began).count());
    };
    std::optional<Terminal> term;
    term.emplace(sandbox.programOptions());
    Session session{*term, grammar};
    session.shareCount = static_cast<int>(oldView.size()) - (oldView.contains("global") ? 1 : 0);
    for (const auto& [name, params] : oldView) {
      session.known.insert(name);
    }
    std::thread killer, otherWriter;
    auto startKiller = [&] {
      killer = std::thread([&, pid = term->pid()] {
        std::this_thread::sleep_for(milliseconds{killDelayMs});
        ::kill(pid, killSignal);
      });
    };
    auto startWriter = [&](bool beforeWrite) {
      const int delayMs = beforeWrite ? 0 : grammar.below(600);
      otherWriter = std::thread([&, beforeWrite, delayMs] {
        std::this_thread::sleep_for(milliseconds{delayMs});
        replaceFile(config, other);
        writerBeforeWrite = beforeWrite;
        writerDone = true;
      });
    };

    Step state =
        term->waitUntil([&] { return asking(*term, "Choose A Workflow"); }, "the chooser", session.patience)
            ? Step::Ok
            : Step::Lost;
    const long atMenu = since();
    if (state == Step::Ok && mountSession) {
      term->sendKeys("c");
      if (killSignal != 0) {
        startKiller();
      }
      state = session.mount(password, grammar.chance(0.8));
    } else if (state == Step::Ok) {
      term->sendKeys("s");
      // Debian's file without testparm's blessing can come with a question first.
    }
    for (int step = 0; step <= steps && state == Step::Ok && !mountSession; ++step) {
      if (killSignal != 0 && step == killAtStep) {
        startKiller();
      }
      if (writer && step == writerAtStep) {
        // Between two steps, or while the last one (the save or the quit) runs.
        const bool during = step == steps && grammar.chance(0.5);
        startWriter(!during);
        if (!during) {
          otherWriter.join();
        }
      }
      if (step == steps) {
        state = grammar.chance(0.8) ? session.write(folders) : session.quit();
        break;
      }
      switch (grammar.below(10)) {
        case 0:
        case 1:
        case 2:
          state = session.addShare(folders);
          break;
        case 3:
        case 4:
          state = session.deleteShare();
          break;
        case 5:
        case 6:
          state = session.shareSetting();
          break;
        case 7:
          state = session.workgroup();
          break;
        default:
          state = session.review();
      }
    }
    if (killer.joinable()) {
      killer.join();
    }
    if (otherWriter.joinable()) {
      otherWriter.join();
    }
    if (state == Step::Lost && running(*term)) {
      ++figures.lost;
      if (figures.lost <= 3) {
        std::printf("%s: the driver lost its way:\n%s\n", where.c_str(), term->dump().c_str());
      }
      ::kill(term->pid(), SIGKILL);
    }
    auto status = term->waitExit(milliseconds{15000});
    if (!status) {
      ::kill(term->pid(), SIGKILL);
      status = term->waitExit();
    }
    ++figures.sessions;
    const long ended = since();
    if (envNumber("SOAK_TRACE", 0) != 0) {
      std::printf("%s: chooser at %ld ms, ended at %ld ms, checked at %ld ms\n", where.c_str(), atMenu, ended,
                  since());
      std::printf("%s: %s, %d steps, kill %d at %d+%dms, writer %d/%d, %s, state %d, edits %zu\n%s\n",
                  where.c_str(), source.filename().c_str(), steps, killSignal, killAtStep, killDelayMs,
                  writer ? 1 : 0, writerDone ? 1 : 0, status ? status->describe().c_str() : "running",
                  static_cast<int>(state), session.edits.size(), normalScreenText(*term).c_str());
    }
    figures.writers += writerDone ? 1 : 0;
    const bool killedByUs =
        status && status->signaled() && (status->signal() == SIGKILL || status->signal() == SIGTERM);
    if (status && status->signaled() && state != Step::Lost) {
      figures.sigkill += status->signal() == SIGKILL ? 1 : 0;
      figures.sigterm += status->signal() == SIGTERM ? 1 : 0;
    }
    const bool sawSaved = contains(term->output(), "Config written to");
    figures.saves += sawSaved ? 1 : 0;
    figures.mounts += contains(term->output(), "The mount entry was added to /etc/fstab") ? 1 : 0;
    figures.quits += (!sawSaved && status && status->exited()) ? 1 : 0;

    // The file: old, the writer's, or the session's edits on one of them.
    const std::string now = readText(config);
    if (status && status->exited() && status->code() != 0 && state != Step::Lost) {
      fault("the program ended with " + status->describe() + ": " + term->stderrText());
    }
    if (now == old) {
      if (sawSaved && !session.edits.empty()) {
        fault("the program said the config was written, yet the file is as it was");
      }
    } else if (writerDone && now == other) {
      // The writer's text stands. Had it come before the save began, the
      // save must have failed, not reported success.
      if (sawSaved && !session.edits.empty() && writerBeforeWrite) {
        fault("the program said the config was written, yet the file is the other writer's");
      }
    } else {
      const Reading& reading = reader.read(now);
      if (!reading.accepted && oldAccepted) {
        fault("testparm rejects the file the session left:\n" + now);
      } else if (!sawSaved && !(session.wrote && killedByUs)) {
        fault("the file changed though no save was confirmed:\n" + now);
      } else {
        auto onOld = differsFromModel(oldView, session.edits, reading.view);
        std::optional<std::string> onOther = std::string("no other writer");
        if (writerDone) {
          onOther = differsFromModel(reader.read(other).view, session.edits, reading.view);
        }
        if (session.untracked) {
          ++figures.unchecked;  // the model lost a name: only testparm's verdict counts
        } else if (onOld && onOther) {
          fault("the saved file is not the session's edits on the old text: " + *onOld +
                (writerDone ? " (nor on the other writer's: " + *onOther + ")" : ""));
        } else if (onOther && writerDone && writerBeforeWrite) {
          fault("the save wrote over the other writer's change made before it began");
        }
      }
    }

    // Nothing else in /etc changed; a session not killed left no temporary file.
    auto etcNow = snapshotOf(sandbox.etc(), notSamba);
    if (auto changed = snapshotChange(etcBefore, etcNow)) {
      fault("outside the session's folders: " + *changed);
    }
    // fstab: the old lines, byte for byte and in order, and at most one new one.
    {
      const std::string fstabNow = readText(fstab);
      std::vector<std::string> before, after;
      for (const auto& [text, lines] : {std::pair{&oldFstab, &before}, std::pair{&fstabNow, &after}}) {
        std::size_t at = 0;
        while (at < text->size()) {
          std::size_t end = text->find('\n', at);
          end = end == std::string::npos ? text->size() : end + 1;
          lines->push_back(text->substr(at, end - at));
          at = end;
        }
      }
      std::size_t matched = 0;
      std::vector<std::string> added;
      for (const auto& line : after) {
        if (matched < before.size() && line == before[matched]) {
          ++matched;
        } else {
          added.push_back(line);
        }
      }
      if (matched != before.size() || added.size() > (mountSession ? 1u : 0u)) {
        fault("fstab lost or changed lines the session did not touch:\n" + fstabNow);
      }
      for (const auto& line : added) {
        // mount(8) splits at blanks and tabs: the second field is the folder.
        const auto start = line.find_first_of(" \t");
        const auto folder =
            start == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", start);
        if (folder == std::string::npos || line[folder] != '/') {
          fault("fstab got a mount folder that is not an absolute path: " + line);
        }
      }
      if (contains(fstabNow, password)) {
        fault("the password is in fstab");
      }
    }
    // The password only in a credentials file for root alone.
    if (mountSession) {
      const Snapshot everything = snapshotOf(sandbox.root());
      for (const auto& [path, facts] : everything) {
        if (!contains(facts.content, password.substr(0, 12))) {
          continue;
        }
        const bool credentials = path.starts_with((credentialsRoot / "credentials").string() + "/");
        if (!credentials || (facts.mode & 07777) != 0600 || facts.uid != 0) {
          fault("the password is in " + path);
        }
      }
      // After a kill the pty's own echo may show what the driver still typed.
      if (!killedByUs && contains(term->output(), password.substr(0, 12))) {
        fault("the password was shown on the terminal");
      }
    }
    if (!(killedByUs && status->signal() == SIGKILL)) {
      for (const auto& entry : fs::directory_iterator(sandbox.tmp())) {
        fault("a temporary file was left behind (" + (status ? status->describe() : "still running") +
              "): " + entry.path().string());
      }
      for (const auto& entry : fs::directory_iterator(samba)) {
        const std::string name = entry.path().filename().string();
        if (name != "smb.conf" && !name.starts_with("smb.conf.bak.")) {
          fault("a file was left beside smb.conf: " + name);
        }
      }
      // The terminal as it was found: modes, main screen, cursor shown.
      if (status && term->modesAfter() != term->modesBefore()) {
        fault("the terminal modes were not restored (" + status->describe() + ")");
      }
      if (status && (term->altScreen() || !term->cursorVisible())) {
        fault("the alternate screen or hidden cursor was left (" + status->describe() + ")");
      }
    }
    term.reset();
  }
  printFigures("Random sessions", seed, figures);
}

// Every process below `pid`, children first found first.
std::vector<pid_t> descendantsOf(pid_t pid) {
  std::vector<pid_t> found;
  std::vector<pid_t> queue{pid};
  while (!queue.empty()) {
    const pid_t next = queue.back();
    queue.pop_back();
    std::ifstream children("/proc/" + std::to_string(next) + "/task/" + std::to_string(next) + "/children");
    for (long child = 0; children >> child;) {
      found.push_back(static_cast<pid_t>(child));
      queue.push_back(static_cast<pid_t>(child));
    }
  }
  return found;
}

constexpr const char* kSudoPassword = "Soak-admin-3";

TEST(SoakE2E, KillsDuringTheSavesRootStepsThroughSudoLeaveTheOldTextOrTheNew) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: an account, a sudoers rule and a mount namespace");
  E2E_REQUIRE(havePrograms({"unshare", "setpriv", "sudo", "chpasswd", "useradd", "userdel", "testparm"}),
              "needs sudo, passwd, util-linux and samba");
  const long seed = envNumber("SOAK_SEED", 20261217);
  const long sessions = envNumber("SOAK_SUDO_SESSIONS", std::max(6L, envNumber("SOAK_SESSIONS", 30) / 20));
  SambaSandbox sandbox;
  ScopedAccount admin(uniqueName("twsoak"));
  ASSERT_TRUE(admin.createSudoer(kSudoPassword, SudoAsks::EveryTime));
  const passwd* account = ::getpwnam(admin.name().c_str());
  ASSERT_NE(account, nullptr);
  const gid_t adminGroup = account->pw_gid;
  const fs::path folder = sandbox.path("data");
  fs::create_directories(folder);
  SambaReader reader(sandbox.path("reading.conf"));

  Figures figures;
  long killedInRootSteps = 0;
  for (long n = 0; n < sessions; ++n) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(seed) * 7'000'003u + static_cast<std::uint64_t>(n));
    Grammar grammar(rng);
    const std::string where = "sudo loop, seed " + std::to_string(seed) + " session " + std::to_string(n);
    auto fault = [&](const std::string& what) {
      figures.faults.push_back(where + ": " + what);
      ADD_FAILURE() << where << ": " << what;
    };
    for (const auto& entry : fs::directory_iterator(sandbox.etcSamba())) {
      fs::remove_all(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(sandbox.tmp())) {
      fs::remove_all(entry.path());
    }
    // A secret in a file only root and the admin's group read: no copy of it
    // may end up where others read it.
    const std::string secret = "soak-secret-" + std::to_string(rng());
    const std::string old = sandbox.globalSection() + "# " + secret + "\n";
    writeText(sandbox.config(), old);
    ASSERT_EQ(::chown(sandbox.config().c_str(), 0, adminGroup), 0);
    ASSERT_EQ(::chmod(sandbox.config().c_str(), 0640), 0);
    const std::string share = "Soak" + std::to_string(n);
    Edits edits;
    edits[lower(share)] = SectionEdit{false, true, {{"path", folder.string()}}};
    const int signal = grammar.chance(0.5) ? SIGKILL : SIGTERM;
    const int delayMs = grammar.below(3000);

    Terminal term(sandbox.programOptions(admin.name()));
    term.replyToEvery("[sudo] password for " + admin.name(), std::string(kSudoPassword) + "\r");
    bool ready = press(term, "Choose A Workflow", "s") && press(term, "Server Share Editor", "a") &&
                 answer(term, "Share name", share) && answer(term, "Path", folder.string()) &&
                 answer(term, "Comment", grammar.word());
    for (const char* label : {"Browseable (yes/no)", "Read only (yes/no)", "Guest ok (yes/no)"}) {
      ready = ready && press(term, label, "\r");
    }
    ready = ready && answer(term, "Valid users", "") && press(term, "Server Share Editor", "w") &&
            press(term, "Adjust this folder now", "n") && press(term, "Retry saving with sudo", "y");
    if (!ready) {
      ++figures.lost;
      fault("the dialogue did not reach the save:\n" + term.dump());
      ::kill(term.pid(), SIGKILL);
      (void)term.waitExit();
      continue;
    }
    // The root steps run now: the program and everything it started are
    // killed at one random moment of them (or after them).
    const auto until = Clock::now() + milliseconds{delayMs};
    term.waitUntil([&] { return Clock::now() >= until; }, "the moment to kill", milliseconds{delayMs + 100});
    const bool saidSaved = contains(term.output(), "Config written to");
    std::vector<pid_t> family = descendantsOf(term.pid());
    const bool inRootSteps = !family.empty();
    ::kill(term.pid(), signal);
    for (pid_t pid : family) {
      ::kill(pid, signal);
    }
    auto status = term.waitExit(milliseconds{15000});
    if (!status) {
      ::kill(term.pid(), SIGKILL);
      status = term.waitExit();
    }
    // What the killed root steps had started, if they outlive the program.
    for (pid_t pid : family) {
      ::kill(pid, SIGKILL);
    }
    ++figures.sessions;
    ++(signal == SIGKILL ? figures.sigkill : figures.sigterm);
    killedInRootSteps += inRootSteps ? 1 : 0;
    const bool saved = contains(term.output(), "Config written to");
    figures.saves += saved ? 1 : 0;

    const std::string now = readText(sandbox.config());
    if (now == old) {
      if (saidSaved) {
        fault("the program said the config was written, yet the file is as it was");
      }
    } else {
      const Reading& reading = reader.read(now);
      if (!reading.accepted) {
        fault("half a file: testparm rejects what the killed save left:\n" + now);
      } else if (auto differs = differsFromModel(reader.read(old).view, edits, reading.view)) {
        fault("the file is neither the old text nor the new: " + *differs + "\n" + now);
      }
    }
    struct stat st{};
    if (::stat(sandbox.config().c_str(), &st) != 0 || st.st_uid != 0 || st.st_gid != adminGroup ||
        (st.st_mode & 07777) != 0640) {
      fault("smb.conf lost its owner or mode");
    }
    for (const fs::path& place : {sandbox.etcSamba(), sandbox.tmp()}) {
      for (const auto& entry : fs::directory_iterator(place)) {
        if (entry.path() == sandbox.config()) {
          continue;
        }
        struct stat left{};
        if (::lstat(entry.path().c_str(), &left) != 0) {
          continue;
        }
        const bool othersRead = (left.st_mode & 0004) != 0;
        const bool holdsSecret = S_ISREG(left.st_mode) && contains(readText(entry.path()), secret);
        if (othersRead) {
          fault(std::string("a file others may read was left: ") + entry.path().string() +
                (holdsSecret ? " (it holds the secret)" : ""));
        }
        // SIGKILL gives the program no chance to clear up; SIGTERM does.
        if (signal == SIGTERM && place == sandbox.tmp()) {
          fault("a temporary file was left after SIGTERM: " + entry.path().string() +
                (holdsSecret ? " (it holds the secret)" : ""));
        }
      }
    }
    if (status && signal == SIGTERM && term.modesAfter() != term.modesBefore()) {
      fault("the terminal modes were not restored after SIGTERM");
    }
  }
  std::printf("\nsudo kill loop: %ld of the kills came while a root step ran\n", killedInRootSteps);
  printFigures("Kills through sudo", seed, figures);
}

}  // namespace
}  // namespace tarnwick::e2e
