// Random sessions against the real binary: a model of what each session asked
// for, checked after it against the real files and Samba's own reading of them.
//
// Each session starts the program in a pseudo-terminal on a copy of a real
// configuration of the corpus (with a private copy of /etc over /etc, and
// sometimes backups of other texts beside it), and takes random steps through
// the server menu as an administrator would: adding shares by the form and
// from a preset, editing, deleting, changing any setting of a share or of the
// server, the security review's fixes, reviewing the changes and searching
// the viewer, the health check, restoring a backup, and writing or quitting,
// with values drawn from a grammar that includes hostile ones. The driver
// reads each screen as the program draws it (menus, questions, text fields,
// the viewer) and answers it; a screen it does not know is where it "lost
// its way". It may kill the program (SIGKILL, SIGTERM) at a random moment
// while a second writer may change smb.conf at another. The model counts an
// edit only once the program said it was made, and a save only once the
// program said "Config written to" (or "Restored ... from" for a backup).
// After each session:
//   - smb.conf is its old text (byte for byte), the second writer's text, a
//     backup the session restored, or a text testparm accepts that Samba reads
//     as one of those with exactly the session's edits;
//   - a save reported with the writer's change made before it began and then
//     lost is a fault, as is a success reported for a file left as it was;
//   - no file of /etc (the private copy) changed mode, owner or content;
//   - fstab keeps its lines, and the password of a mount is only in its 0600
//     credentials file;
//   - a program ended other than by SIGKILL gave the terminal back as it found
//     it, and left no temporary file behind.
// The figures are printed at the end with, for each fault, the seed and the
// session number that reproduce it. SOAK_SESSIONS and SOAK_SEED choose the run
// (`make soak`); without them a short run with a fixed seed.
//
// The second loop runs the save's root steps through a real sudo as an
// ordinary account and kills the program (alone, or with everything it
// started) at random moments during them, often just as a root step starts:
// the file is the old text or the new, never half, and no file left beside it
// or in the temporary folder is readable by others or holds the secret the
// file holds.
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
#include <regex>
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
    if (cache_.size() > 400) {
      cache_.clear();
    }
    return cache_.emplace(text, std::move(reading)).first->second;
  }

  // What Samba reads for `key = value` written in a share (or in [global]):
  // booleans, numbers, modes and lists in testparm's own words. A value of
  // anything but plain letters, digits and a few signs is expected back as it
  // was typed, which is what writing it safely must keep.
  std::string valueOf(const std::string& key, const std::string& value, bool global) {
    const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
             std::string_view(" ._:/@,+-").find(c) != std::string_view::npos;
    });
    // Text that Samba prints as it was written, whatever its letters.
    static const std::set<std::string> kText = {"path",        "comment",     "server string", "workgroup",
                                                "valid users", "force group", "hosts allow",   "vfs objects"};
    if (!plain || kText.contains(lower(key))) {
      return value;
    }
    const std::string asked = (global ? "g " : "s ") + lower(key) + " = " + value;
    if (auto found = values_.find(asked); found != values_.end()) {
      return found->second;
    }
    const std::string text = global ? "[global]\n\t" + key + " = " + value + "\n"
                                    : "[global]\n[tarnwickmodel]\n\t" + key + " = " + value + "\n";
    const Reading& reading = read(text);
    const std::string read = effective(reading.view, global ? "global" : "tarnwickmodel", lower(key));
    return values_.emplace(asked, read.empty() ? value : read).first->second;
  }

 private:
  fs::path scratch_;
  std::map<std::string, Reading> cache_;
  std::map<std::string, std::string> values_;
};

// ---- The model -----------------------------------------------------------------

// What one session changed in a section: removed, or these parameters set,
// or these taken out of it (Samba then reads the server-wide value).
struct SectionEdit {
  bool removed = false;
  bool fresh = false;  // added in this session: parameters not set are Samba's defaults
  std::map<std::string, std::string> set;
  std::set<std::string> unset;
};
using Edits = std::map<std::string, SectionEdit>;  // section (lower case) -> edit

// A text in lower case as Samba compares a workgroup, which it keeps in
// upper case: ASCII and the accented letters of Latin-1 (U+00C0 to U+00DE).
std::string folded(const std::string& text) {
  std::string out = lower(text);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    const auto lead = static_cast<unsigned char>(out[i]);
    const auto next = static_cast<unsigned char>(out[i + 1]);
    if (lead == 0xc3 && next >= 0x80 && next <= 0x9e && next != 0x97) {
      out[i + 1] = static_cast<char>(next + 0x20);
    }
  }
  return out;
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
      // Samba never lists [printers] itself, whatever it says: its printers are listed.
      if (name == "printers" && key == "browseable") {
        continue;
      }
      const std::string have = effective(now, name, key);
      const bool same = key == "workgroup" ? folded(have) == folded(value) : have == value;
      if (!same) {
        return "[" + name + "] " + key + ": Samba reads \"" + have + "\", the session set \"" + value + "\"";
      }
    }
    for (const auto& key : edit.unset) {
      if (name == "printers" && key == "browseable") {
        continue;
      }
      if (name != "global" && effective(now, name, key) != effective(now, "global", key)) {
        return "[" + name + "] " + key + " was removed, yet Samba reads \"" + effective(now, name, key) +
               "\" there";
      }
    }
    auto before = base.find(name);
    if (edit.fresh || before == base.end()) {
      continue;
    }
    for (const auto& [key, value] : before->second) {
      if (edit.set.contains(key) || edit.unset.contains(key)) {
        continue;
      }
      // Samba marks a share without a path unavailable; given one, it is
      // available again.
      if (key == "available" && edit.set.contains("path") && effective(base, name, "path").empty()) {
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

  int below(int n) {
    return n <= 1 ? 0 : static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng_));
  }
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

// What Samba reads for a value the text field took: the line editor drops
// bytes that are no UTF-8 and control characters, and the form trims.
std::string asRead(const std::string& typed) {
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

// A path as the form keeps it: "/srv/../etc" is /etc, as the kernel reads it.
std::string cleanedPath(const std::string& path) {
  std::string cleaned = fs::path(path).lexically_normal().string();
  if (cleaned.size() > 1 && cleaned.ends_with('/')) {
    cleaned.pop_back();
  }
  return cleaned;
}

// A folder the driver may let the program create or change: one of the
// sandbox's, seen at /srv.
bool oursToChange(const std::string& path) {
  return path.starts_with("/srv/") && !contains(path, "..") && !contains(path, "%");
}

// The system's own trees, which the program leaves alone whatever it is asked.
bool systemTree(const std::string& path) {
  if (path == "/") {
    return true;
  }
  for (const char* tree : {"/etc", "/usr", "/boot", "/var/lib", "/var/log", "/var/spool", "/var/tmp", "/var",
                           "/proc", "/sys", "/dev", "/run", "/tmp", "/bin", "/sbin", "/lib", "/lib64"}) {
    const std::string root = tree;
    if (path == root || path.starts_with(root + "/")) {
      return true;
    }
  }
  return false;
}

// ---- Reading the screen ----------------------------------------------------------

// One row of a menu as drawn: "┃ >>   A   Add share", "│ 02   N   No".
struct Option {
  std::string key;  // as shown: "A", "2"
  std::string label;
  std::string description;
};

// What the program shows: a menu (a yes/no question is one), a text field,
// the full-terminal viewer, or none of them (between two dialogues, or gone).
struct Screen {
  enum class Kind { Gone, Other, Menu, Prompt, Viewer };
  Kind kind = Kind::Other;
  std::vector<std::string> text;   // the frame's plain lines, its title first
  std::vector<std::string> panel;  // the lines of its panels before the rows
  std::vector<Option> options;
  std::vector<std::string> rows;  // every row, for the viewer and for a dump
  // A menu's title, a yes/no question, a text field's label, the viewer's title row.
  std::string heading;
  std::string keeps;  // the default a text field keeps on Enter, as shown

  [[nodiscard]] bool menu(std::string_view title) const {
    return kind == Kind::Menu && heading.starts_with(title);
  }
  [[nodiscard]] bool prompt(std::string_view label) const {
    return kind == Kind::Prompt && heading.starts_with(label);
  }
  [[nodiscard]] bool viewer(std::string_view title) const {
    return kind == Kind::Viewer && heading.starts_with(title);
  }
  [[nodiscard]] bool question(std::string_view label) const { return yesNo() && heading.starts_with(label); }
  [[nodiscard]] bool yesNo() const {
    if (kind != Kind::Menu || options.size() != 2) {
      return false;
    }
    std::set<std::string> labels{options[0].label, options[1].label};
    return labels == std::set<std::string>{"Yes", "No"};
  }
  [[nodiscard]] const Option* option(std::string_view label) const {
    for (const Option& o : options) {
      if (o.label.starts_with(label)) {
        return &o;
      }
    }
    return nullptr;
  }
  [[nodiscard]] std::string panelText() const {
    std::string all;
    for (const auto& line : panel) {
      all += line + "\n";
    }
    return all;
  }
  [[nodiscard]] std::string dump() const {
    std::string all;
    for (const auto& row : rows) {
      all += row + "\n";
    }
    return all;
  }
};

constexpr std::string_view kBar = "│";
constexpr std::string_view kThickBar = "┃";

std::string withoutLeadingBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? "" : std::string(text.substr(first));
}

Screen readScreen(const Terminal& term) {
  Screen s;
  if (::kill(term.pid(), 0) != 0) {
    s.kind = Screen::Kind::Gone;
    return s;
  }
  for (int r = 0; r < term.rows(); ++r) {
    s.rows.push_back(term.row(r));
  }
  if (!term.altScreen()) {
    return s;
  }
  // The viewer: no frame, its title on the first row, its keys on the last.
  std::string last;
  for (auto it = s.rows.rbegin(); it != s.rows.rend() && last.empty(); ++it) {
    last = trimmed(*it);
  }
  if (!s.rows.empty() && !contains(s.rows[0], "╭") && !contains(s.rows[0], std::string(kBar)) &&
      (contains(last, "q back") || contains(last, "enter find"))) {
    s.kind = Screen::Kind::Viewer;
    s.heading = trimmed(s.rows[0]);
    return s;
  }
  static const std::regex optionRow(R"(^(>>|\d\d) +(\S+) {2,}(.*\S)\s*$)");
  std::string footer;
  bool header = false;
  for (const std::string& row : s.rows) {
    const auto first = row.find(kBar);
    const auto end = row.rfind(kBar);
    if (first == std::string::npos || end <= first) {
      continue;
    }
    const std::string inner = trimmed(row.substr(first + kBar.size(), end - first - kBar.size()));
    if (inner.empty()) {
      continue;
    }
    if (!header && contains(inner, "TARNWICK")) {
      header = true;
      continue;
    }
    if (inner.starts_with("──")) {
      continue;
    }
    if (inner.starts_with("enter ") || inner.starts_with("type to filter")) {
      footer = inner;
      continue;
    }
    if (inner.starts_with("Enter keeps: ")) {
      s.keeps = inner.substr(std::string_view("Enter keeps: ").size());
      continue;
    }
    if (inner == "Context") {
      continue;
    }
    if (inner.starts_with(kBar) || inner.starts_with(kThickBar)) {
      const std::string rest =
          withoutLeadingBlanks(inner.substr(inner.starts_with(kBar) ? kBar.size() : kThickBar.size()));
      if (rest.starts_with("╭") || rest.starts_with("╰") || rest.starts_with(kBar)) {
        continue;  // the text field's box
      }
      std::smatch m;
      if (std::regex_match(rest, m, optionRow)) {
        s.options.push_back({m[2].str(), m[3].str(), ""});
      } else if (!s.options.empty()) {
        s.options.back().description += (s.options.back().description.empty() ? "" : " ") + rest;
      } else {
        s.panel.push_back(rest);
      }
      continue;
    }
    s.text.push_back(inner);
  }
  if (footer.starts_with("enter confirm")) {
    s.kind = Screen::Kind::Prompt;
    // "Enter A Value", "Field-by-field configuration", then the field's label.
    for (std::size_t i = 2; i < s.text.size(); ++i) {
      s.heading += (s.heading.empty() ? "" : " ") + s.text[i];
    }
  } else if (!footer.empty() && !s.options.empty()) {
    s.kind = Screen::Kind::Menu;
    if (s.yesNo()) {
      for (const std::string& line : s.text) {
        s.heading += (s.heading.empty() ? "" : " ") + line;
      }
    } else if (!s.text.empty()) {
      s.heading = s.text[0];
    }
  }
  return s;
}

// Each dialogue opens the alternate screen once: counting the openings tells
// a new dialogue from the old one still on the screen.
class DialogueCount {
 public:
  explicit DialogueCount(const Terminal& term) : term_(term) {}
  std::size_t now() {
    static constexpr std::string_view kOpen = "\x1b[?1049h";
    const std::string& out = term_.output();
    for (auto at = out.find(kOpen, scanned_); at != std::string::npos; at = out.find(kOpen, at + 1)) {
      ++count_;
      scanned_ = at + 1;
    }
    scanned_ = std::max(scanned_, out.size() >= kOpen.size() ? out.size() - kOpen.size() + 1 : 0);
    return count_;
  }

 private:
  const Terminal& term_;
  std::size_t scanned_ = 0;
  std::size_t count_ = 0;
};

// ---- Driving the program -------------------------------------------------------

enum class Step { Ok, Lost, Ended };

// What the sessions exercised, beyond the steps every run takes.
struct Exercised {
  long added = 0, presets = 0, edited = 0, deleted = 0, settings = 0, serverSettings = 0, fixes = 0,
       reviews = 0, searches = 0, health = 0, restores = 0, forAll = 0, rereads = 0, writes = 0;
};

// The kinds of share a preset makes, as the model expects them: the settings
// the share form asks for (its defaults), and the others it writes.
struct PresetModel {
  std::string letter;
  bool needsAccount = false;
  bool needsGroup = false;
  bool timeMachine = false;
};
const std::vector<PresetModel>& presetModels() {
  static const std::vector<PresetModel> presets = {
      {"p", true, false, false}, {"g", false, true, false}, {"r", false, false, false},
      {"d", false, true, false}, {"t", true, false, true},
  };
  return presets;
}
std::vector<std::pair<std::string, std::string>> presetSettings(const std::string& letter,
                                                                const std::string& account,
                                                                const std::string& group,
                                                                const std::string& size) {
  if (letter == "p") {
    return {{"valid users", account},
            {"read only", "no"},
            {"guest ok", "no"},
            {"create mask", "0600"},
            {"directory mask", "0700"}};
  }
  if (letter == "g") {
    return {{"valid users", "@" + group},    {"read only", "no"},     {"guest ok", "no"},
            {"force group", group},          {"create mask", "0660"}, {"directory mask", "0770"},
            {"force directory mode", "2770"}};
  }
  if (letter == "r") {
    return {{"read only", "yes"}, {"guest ok", "no"}};
  }
  if (letter == "d") {
    return {{"guest ok", "yes"},
            {"read only", "no"},
            {"create mask", "0640"},
            {"directory mask", "0773"},
            {"force directory mode", "3773"}};
  }
  std::vector<std::pair<std::string, std::string>> tm = {{"valid users", account},
                                                         {"read only", "no"},
                                                         {"guest ok", "no"},
                                                         {"vfs objects", "catia fruit streams_xattr"},
                                                         {"fruit:time machine", "yes"}};
  if (!size.empty()) {
    tm.emplace_back("fruit:time machine max size", size);
  }
  return tm;
}

std::optional<bool> yesNoWord(const std::string& typed) {
  const std::string a = lower(typed);
  if (a == "y" || a == "yes" || a == "true" || a == "on" || a == "1") {
    return true;
  }
  if (a == "n" || a == "no" || a == "false" || a == "off" || a == "0") {
    return false;
  }
  return std::nullopt;
}

struct Session {
  Terminal& term;
  Grammar& grammar;
  SambaReader& reader;
  fs::path config;  // as the test sees it
  Exercised& did;
  milliseconds patience{10000};
  DialogueCount dialogues{term};
  Screen current{};
  std::string lostAt{};  // the screen the driver did not know

  // The model: the text the edits apply to (the old text, a backup the session
  // restored, or the file read again after another program changed it), what
  // Samba reads in it, and the edits the program said it made.
  std::string base{};
  SambaView baseView{};
  Edits edits{};
  std::set<std::string> known{};           // the sections Samba reads, lower case
  bool untracked = false;                  // an edit whose section the model could not name
  bool wrote = false;                      // "Write and exit" (or a mount's save) was chosen
  bool writeSaved = false;                 // ... and the program said "Config written to"
  bool writeBegan = false;                 // the last write started: a writer after it is not "before"
  std::optional<std::string> restored{};   // a backup's text the program said it restored
  std::optional<std::string> restoring{};  // the text of a restore answered Yes, said done or not
  // The second writer's change, when the program showed it and then replaced
  // it by a backup the user chose: no loss, but the choice.
  const std::atomic<bool>* writerDone = nullptr;
  bool restoredOverWriter = false;

  void rebase(const std::string& text) {
    base = text;
    baseView = reader.read(text).view;
    edits.clear();
    known.clear();
    for (const auto& [name, params] : baseView) {
      if (name != "global") {
        known.insert(name);
      }
    }
    untracked = false;
  }

  bool running() const { return ::kill(term.pid(), 0) == 0; }

  // The next dialogue after `before` openings of the alternate screen, once
  // drawn whole; Gone once the program has ended, Other when none came.
  Screen next(std::size_t before) {
    const auto until = Clock::now() + patience;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (left.count() <= 0) {
        break;
      }
      Screen seen;
      (void)term.waitUntil(
          [&] {
            if (!running()) {
              return true;
            }
            if (dialogues.now() <= before) {
              return false;
            }
            seen = readScreen(term);
            return seen.kind == Screen::Kind::Menu || seen.kind == Screen::Kind::Prompt ||
                   seen.kind == Screen::Kind::Viewer;
          },
          "a dialogue", left);
      if (!running()) {
        current = Screen{};
        current.kind = Screen::Kind::Gone;
        return current;
      }
      if (dialogues.now() <= before) {
        break;
      }
      // Drawn in part: the rest comes within moments.
      const std::size_t opened = dialogues.now();
      (void)term.waitForQuiet(milliseconds{15}, milliseconds{2000});
      Screen settled = readScreen(term);
      if (opened == dialogues.now() &&
          (settled.kind == Screen::Kind::Menu || settled.kind == Screen::Kind::Prompt ||
           settled.kind == Screen::Kind::Viewer)) {
        current = std::move(settled);
        return current;
      }
    }
    current = readScreen(term);
    if (current.kind != Screen::Kind::Gone) {
      current.kind = Screen::Kind::Other;
    }
    return current;
  }

  // Keys that end the dialogue on the screen; the next one.
  const Screen& press(std::string_view keys) {
    const std::size_t before = dialogues.now();
    term.sendKeys(keys);
    next(before);
    trace(keys);
    return current;
  }

  // SOAK_TRACE=2 follows each step of the driver.
  void trace(std::string_view keys) const {
    static const long level = envNumber("SOAK_TRACE", 0);
    if (level >= 2) {
      static const auto start = Clock::now();
      std::printf("  %6ld ms  %-12s -> %d %s\n",
                  static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count()),
                  std::string(keys.substr(0, 12)).c_str(), static_cast<int>(current.kind),
                  current.heading.substr(0, 70).c_str());
    }
  }

  // A row of the menu on the screen: its hot key, or the cursor moved onto it.
  const Screen& pick(const Option& option) {
    if (option.key.size() == 1) {
      return press(lower(option.key));
    }
    const std::size_t before = dialogues.now();
    term.sendKey("home");
    for (std::size_t i = 0; i < current.options.size() && &current.options[i] != &option; ++i) {
      term.sendKey("down");
    }
    term.sendKey("enter");
    next(before);
    return current;
  }

  // The answer to a text field: what it held is cleared, the value pasted.
  const Screen& type(const std::string& value) {
    const std::size_t before = dialogues.now();
    term.sendKey("ctrl+e");
    term.sendKey("ctrl+u");
    if (!value.empty()) {
      term.paste(value);
    }
    term.sendKey("enter");
    next(before);
    trace(value.substr(0, 12));
    return current;
  }

  // Keys to the viewer that do not end it: it is redrawn, unless nothing it
  // shows changes (a page down at the end).
  void viewerKeys(std::string_view keys, bool named = false) {
    const std::size_t drawn = term.output().size();
    if (named) {
      term.sendKey(keys);
    } else {
      term.sendKeys(keys);
    }
    (void)term.waitUntil([&] { return term.output().size() > drawn || !running(); }, "a redraw",
                         milliseconds{500});
    // Drawn whole again: the key row, the last, comes last.
    const std::size_t opened = dialogues.now();
    (void)term.waitUntil(
        [&] {
          current = readScreen(term);
          return current.kind == Screen::Kind::Viewer || current.kind == Screen::Kind::Gone ||
                 dialogues.now() != opened;
        },
        "the viewer drawn", patience);
    (void)term.waitForQuiet(milliseconds{15}, milliseconds{2000});
    current = readScreen(term);
  }

  Step lost(std::string_view where) {
    if (current.kind == Screen::Kind::Gone) {
      return Step::Ended;
    }
    if (lostAt.empty()) {
      lostAt = std::string(where) + ":\n" + term.dump();
    }
    return Step::Lost;
  }

  bool atMenu() const { return current.menu("Server Share Editor"); }

  // The questions any step may meet, answered so that nothing outside the
  // session's folders changes: no account, group or Samba password made, no
  // service started or reloaded, nobody disconnected. True when one was
  // answered.
  bool answerAside() {
    if (current.kind != Screen::Kind::Menu || !current.yesNo()) {
      return false;
    }
    for (const char* label :
         {"User ", "Group ", "Set a Samba password", "Reload Samba now", "Start Samba now",
          "Let SMB through the firewall", "Close ", "Also remove the Samba password", "Install "}) {
      if (current.heading.starts_with(label)) {
        press("n");
        return true;
      }
    }
    return false;
  }

  // Answers what comes aside until the server menu (or anything else) is shown.
  void settle() {
    for (int i = 0; i < 20 && answerAside(); ++i) {
    }
  }

  // The section a name shown on the screen stands for: the screen shows
  // control and format characters as visible symbols, so names are matched on
  // their plain ASCII letters. Empty when no single known name fits.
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
    const std::string name = lower(shown);
    if (known.contains(name)) {
      return name;
    }
    std::string match;
    for (const auto& candidate : known) {
      if (plain(candidate) == plain(name)) {
        if (!match.empty()) {
          return "";
        }
        match = candidate;
      }
    }
    return match;
  }

  // Opens a screen of the More… submenu: through More… or by its letter.
  const Screen& openMore(const char* letter) {
    if (grammar.chance(0.5)) {
      press("o");
      if (!current.menu("More")) {
        return current;
      }
    }
    return press(letter);
  }

  // Picks a share of "Choose A Share": its name as shown, or nothing (Back,
  // or none to pick).
  std::optional<std::string> chooseShare() {
    if (!current.menu("Choose A Share")) {
      return std::nullopt;
    }
    std::vector<const Option*> shares;
    for (const Option& o : current.options) {
      if (o.label != "Back") {
        shares.push_back(&o);
      }
    }
    if (shares.empty() || grammar.chance(0.05)) {
      press("b");
      return std::nullopt;
    }
    const Option* chosen = shares[static_cast<std::size_t>(grammar.below(static_cast<int>(shares.size())))];
    const std::string label = chosen->label;
    pick(*chosen);
    return label;
  }

  // One field of the share form: the value typed, or the fallback when the
  // form refused it and asked again. The answer kept, or nothing when lost.
  std::optional<std::string> field(std::string_view label, const std::string& value,
                                   const std::string& fallback) {
    if (!current.prompt(label)) {
      return std::nullopt;
    }
    type(value);
    if (!current.prompt(label)) {
      return value;
    }
    type(fallback);
    if (!current.prompt(label)) {
      return fallback;
    }
    return std::nullopt;
  }

  // The share form, from "Share name" to "Valid users": what it took, in the
  // model's terms (Samba's reading of each value), or nothing when lost.
  struct FormDefaults {
    std::string readOnly = "no", guestOK = "no", browseable = "yes", validUsers;
  };
  std::optional<std::map<std::string, std::string>> form(bool editing, bool preset,
                                                         const FormDefaults& defaults, std::string* name) {
    std::map<std::string, std::string> set;
    const std::string typedName = editing ? "" : (grammar.chance(0.3) ? grammar.hostile() : grammar.word());
    auto kept = field("Share name", typedName, grammar.word());
    if (!kept) {
      return std::nullopt;
    }
    *name = asRead(*kept);
    std::string path;
    // A share without a path keeps none: the form would end there.
    if (editing && grammar.chance(0.5) && !current.keeps.empty()) {
      path = "";
    } else {
      switch (grammar.below(4)) {
        case 0:
          path = grammar.hostile();
          break;
        case 1:
          path = "/srv/" + grammar.word();  // not there yet
          break;
        default:
          path = "/srv/existing";
      }
    }
    auto pathKept = field("Path", path, "/srv/existing");
    if (!pathKept) {
      return std::nullopt;
    }
    if (!asRead(*pathKept).empty()) {
      set["path"] = reader.valueOf("path", cleanedPath(asRead(*pathKept)), false);
    }
    const std::string comment = editing && grammar.chance(0.5) ? "" : grammar.text();
    auto commentKept = field("Comment", comment, "plain comment");
    if (!commentKept) {
      return std::nullopt;
    }
    if (!editing || !asRead(*commentKept).empty()) {
      set["comment"] = reader.valueOf("comment", asRead(*commentKept), false);
    }
    static const std::vector<std::string> yesNo = {"",      "yes",        "no",   "y",  "n",
                                                   "maybe", "Yes\x1b[0m", "TRUE", "off"};
    const std::pair<const char*, std::string> flags[] = {{"browseable", defaults.browseable},
                                                         {"read only", defaults.readOnly},
                                                         {"guest ok", defaults.guestOK}};
    const char* labels[] = {"Browseable (yes/no)", "Read only (yes/no)", "Guest ok (yes/no)"};
    for (int i = 0; i < 3; ++i) {
      const std::string typed = (editing || preset) && grammar.chance(0.6) ? "" : grammar.pick(yesNo);
      auto answer = field(labels[i], typed, "");
      if (!answer) {
        return std::nullopt;
      }
      const std::optional<bool> on = yesNoWord(asRead(*answer));
      if (on) {
        set[flags[i].first] = reader.valueOf(flags[i].first, *on ? "yes" : "no", false);
      } else if (!editing) {
        set[flags[i].first] = reader.valueOf(flags[i].first, flags[i].second, false);
      }
    }
    static const std::vector<std::string> users = {"", "root", "@users", "root @users", "nobody, root"};
    const std::string who = (editing || preset) && grammar.chance(0.7) ? "" : grammar.pick(users);
    auto whoKept = field("Valid users", who, "");
    if (!whoKept) {
      return std::nullopt;
    }
    std::string listed = asRead(*whoKept);
    if (listed.empty() && !editing) {
      listed = defaults.validUsers;
    }
    if (!listed.empty() || !editing) {
      // The form keeps the names, separated by blanks.
      std::string names;
      for (char c : listed) {
        names += c == ',' ? ' ' : c;
      }
      std::string joined;
      for (std::size_t at = 0; at < names.size();) {
        const auto start = names.find_first_not_of(' ', at);
        if (start == std::string::npos) {
          break;
        }
        const auto end = names.find(' ', start);
        joined +=
            (joined.empty() ? "" : " ") + names.substr(start, end == std::string::npos ? end : end - start);
        at = end == std::string::npos ? names.size() : end;
      }
      set["valid users"] = joined.empty() ? "" : reader.valueOf("valid users", joined, false);
    }
    return set;
  }

  // ---- The steps: each starts and ends at the server menu.

  Step addShare(bool fromPreset) {
    const int added = timesWritten(term, "Share added.");
    std::vector<std::pair<std::string, std::string>> extras;
    FormDefaults defaults;
    if (fromPreset) {
      press("p");
      if (!current.menu("Kind Of Share")) {
        return lost("the kinds of share");
      }
      if (grammar.chance(0.1)) {
        press("b");
        return atMenu() ? Step::Ok : lost("back from the kinds of share");
      }
      const PresetModel& preset = grammar.pick(presetModels());
      press(preset.letter);
      static const std::vector<std::string> accounts = {"root", "nobody", "tw-no-such-account", "a b",
                                                        "@group"};
      static const std::vector<std::string> groups = {"users", "root", "nogroup", "tw-no-such-group", "x,y"};
      static const std::vector<std::string> sizes = {"", "1T", "500G", "lots"};
      std::string account, group, size;
      for (int tries = 0; !current.prompt("Share name"); ++tries) {
        const bool first = tries < 2;
        if (tries > 12) {
          return lost("the preset's names");
        }
        if (current.prompt("Account the share is for")) {
          account = first ? grammar.pick(accounts) : "root";
          type(account);
        } else if (current.prompt("Group whose members")) {
          group = first ? grammar.pick(groups) : "users";
          type(group);
        } else if (current.prompt("Space the backups may take")) {
          size = first ? grammar.pick(sizes) : "";
          type(size);
        } else if (current.question("Use these settings")) {
          if (grammar.chance(0.1)) {
            press("n");
            if (current.menu("Kind Of Share")) {
              press("b");
            }
            return atMenu() ? Step::Ok : lost("a preset declined");
          }
          press("y");
        } else if (!answerAside()) {
          return lost("a preset");
        }
      }
      extras = presetSettings(preset.letter, asRead(account), asRead(group), asRead(size));
      for (auto it = extras.begin(); it != extras.end();) {
        if (it->first == "read only") {
          defaults.readOnly = it->second;
        } else if (it->first == "guest ok") {
          defaults.guestOK = it->second;
        } else if (it->first == "valid users") {
          defaults.validUsers = it->second;
        } else {
          ++it;
          continue;
        }
        it = extras.erase(it);
      }
    } else {
      press("a");
    }
    if (!current.prompt("Share name")) {
      return lost("the share form");
    }
    std::string name;
    auto set = form(false, fromPreset, defaults, &name);
    if (!set) {
      return lost("a field of the share form");
    }
    settle();
    if (current.question("Prepare this folder now")) {
      const std::string path = set->contains("path") ? set->at("path") : "";
      press(oursToChange(path) && grammar.chance(0.7) ? "y" : "n");
      settle();
    }
    // The preset's protection switches are declined, so that the share holds
    // the preset's settings alone (the model's).
    for (int i = 0; i < 4 && !atMenu(); ++i) {
      if (current.question("Offer them to Windows as Previous Versions") ||
          current.question("Log who creates, deletes, renames and changes files")) {
        press("n");
      } else if (current.prompt("Keep deleted files in a recycle bin")) {
        type("off");
      } else {
        break;
      }
      settle();
    }
    if (!atMenu()) {
      return lost("after the share form");
    }
    if (timesWritten(term, "Share added.") > added) {
      SectionEdit edit;
      edit.fresh = true;
      edit.set = std::move(*set);
      for (const auto& [key, value] : extras) {
        edit.set[lower(key)] = reader.valueOf(key, value, false);
      }
      edits[lower(name)] = std::move(edit);
      known.insert(lower(name));
      ++(fromPreset ? did.presets : did.added);
    }
    return Step::Ok;
  }

  Step editShare() {
    press("e");
    if (atMenu()) {
      return Step::Ok;  // no share to edit
    }
    auto shown = chooseShare();
    if (!shown) {
      return atMenu() ? Step::Ok : lost("choosing a share to edit");
    }
    if (atMenu()) {
      return Step::Ok;  // Samba merges sections of that name: nothing is picked
    }
    const int updated = timesWritten(term, "Share updated.");
    std::string name;
    auto set = form(true, false, {}, &name);
    if (!set) {
      return lost("a field of the share form, editing");
    }
    settle();
    if (!atMenu()) {
      return lost("after editing a share");
    }
    if (timesWritten(term, "Share updated.") > updated && !set->empty()) {
      if (const std::string section = resolve(*shown); !section.empty()) {
        for (const auto& [key, value] : *set) {
          edits[section].set[key] = value;
          edits[section].unset.erase(key);
        }
      } else {
        untracked = true;
      }
      ++did.edited;
    }
    return Step::Ok;
  }

  Step deleteShare() {
    press("d");
    if (atMenu()) {
      return Step::Ok;
    }
    auto shown = chooseShare();
    if (!shown) {
      return atMenu() ? Step::Ok : lost("choosing a share to delete");
    }
    if (atMenu()) {
      return Step::Ok;
    }
    if (!current.question("Delete share")) {
      return lost("the delete question");
    }
    const int deleted = timesWritten(term, "Share deleted.");
    press(grammar.chance(0.7) ? "y" : "n");
    if (!atMenu()) {
      return lost("after deleting a share");
    }
    if (timesWritten(term, "Share deleted.") > deleted) {
      if (const std::string section = resolve(*shown); !section.empty()) {
        edits[section] = SectionEdit{true, false, {}, {}};
        known.erase(section);
      } else {
        untracked = true;
      }
      ++did.deleted;
    }
    return Step::Ok;
  }

  // "Set NAME = VALUE in [SECTION]." was said since `before` times.
  bool said(const std::string& text, int before) { return timesWritten(term, text) > before; }

  // Adds or changes one setting on a list of settings ("Settings Of Share X",
  // "All Server Settings"); back on that list afterwards.
  Step addSetting(const std::string& list, const std::string& section, bool global) {
    struct Choice {
      std::string key;
      std::vector<std::string> values;
      std::string fallback;  // typed when the value is refused
    };
    static const std::vector<Choice> shareChoices = {
        {"comment", {}, "plain comment"},
        {"max connections", {"0", "5", "100", "many"}, "5"},
        {"hosts allow", {"127.0.0.1", "127.0.0.1 10.0.0.0/8"}, "127.0.0.1"},
        {"create mask", {"0660", "0770", "999"}, "0660"},
        {"writeable", {"yes", "no"}, "no"},
        {"bad=key", {"x"}, "x"},
        {"[evil]", {"x"}, "x"},
        {"root preexec", {"/bin/true"}, "/bin/true"},
        {"no such setting", {"x"}, "x"},
    };
    static const std::vector<Choice> globalChoices = {
        {"server string", {}, "plain server"},
        {"log level", {"0", "1", "2", "ten"}, "1"},
        {"server min protocol", {"SMB2", "SMB3", "NT1", "none"}, "SMB2"},
        {"load printers", {"no", "yes"}, "no"},
        {"bad=key", {"x"}, "x"},
        {"no such setting", {"x"}, "x"},
    };
    const Choice& choice = grammar.pick(global ? globalChoices : shareChoices);
    press("a");
    if (!current.prompt("Setting name")) {
      return lost("the setting's name");
    }
    type(choice.key);
    if (current.prompt("Setting name")) {
      type("");  // refused: blank goes back
      return current.menu(list) ? Step::Ok : lost("back from a refused setting");
    }
    return setValue(list, section, global, choice.key,
                    choice.values.empty() ? grammar.text() : grammar.pick(choice.values), choice.fallback);
  }

  Step setValue(const std::string& list, const std::string& section, bool global, const std::string& key,
                const std::string& value, const std::string& fallback) {
    if (!current.prompt("Value for")) {
      return lost("the setting's value");
    }
    const int set = timesWritten(term, "Set ");
    auto kept = field("Value for", value, fallback);
    if (!kept) {
      return lost("a value refused twice");
    }
    if (current.question("Write this command setting")) {
      press(grammar.chance(0.3) ? "y" : "n");
    }
    if (!current.menu(list)) {
      return lost("after setting a value");
    }
    if (said("Set ", set) && !asRead(*kept).empty()) {
      // "writeable" is written as the "read only" it inverts.
      std::string name = lower(key);
      std::string stored = asRead(*kept);
      if (name == "writeable") {
        name = "read only";
        stored = yesNoWord(stored).value_or(true) ? "no" : "yes";
      }
      if (section.empty()) {
        untracked = true;
      } else {
        edits[section].set[name] = name == "workgroup" ? stored : reader.valueOf(name, stored, global);
        edits[section].unset.erase(name);
      }
      ++did.settings;
    }
    return Step::Ok;
  }

  // A row of a list of settings: changed or removed.
  Step changeSetting(const std::string& list, const std::string& section, bool global) {
    std::vector<const Option*> rows;
    for (const Option& o : current.options) {
      if (contains(o.label, " = ")) {
        rows.push_back(&o);
      }
    }
    if (rows.empty()) {
      return Step::Ok;
    }
    pick(*rows[static_cast<std::size_t>(grammar.below(static_cast<int>(rows.size())))]);
    const auto eq = current.heading.find(" = ");
    if (current.kind != Screen::Kind::Menu || eq == std::string::npos) {
      return lost("a setting's menu");
    }
    const std::string key = current.heading.substr(0, eq);
    const double roll = grammar.below(100) / 100.0;
    if (roll < 0.5) {
      press("c");
      // Blank keeps the value shown, which the program always takes.
      return setValue(list, section, global, key, grammar.chance(0.5) ? grammar.text() : "1", "");
    }
    if (roll < 0.8) {
      const int removed = timesWritten(term, "Removed ");
      press("r");
      if (!current.menu(list)) {
        return lost("after removing a setting");
      }
      if (said("Removed ", removed)) {
        if (section.empty()) {
          untracked = true;
        } else {
          edits[section].set.erase(lower(key));
          edits[section].unset.insert(lower(key));
        }
        ++did.settings;
      }
      return Step::Ok;
    }
    press("b");
    return current.menu(list) ? Step::Ok : lost("back from a setting");
  }

  Step shareSettings() {
    openMore("t");
    if (atMenu()) {
      return Step::Ok;
    }
    auto shown = chooseShare();
    if (!shown) {
      return atMenu() ? Step::Ok : lost("choosing a share for its settings");
    }
    if (atMenu()) {
      return Step::Ok;
    }
    if (!current.menu("Settings Of Share ")) {
      return lost("the settings of a share");
    }
    const std::string list = current.heading;
    const std::string section = resolve(*shown);
    for (int i = grammar.below(3); i >= 0; --i) {
      const Step step =
          grammar.chance(0.65) ? addSetting(list, section, false) : changeSetting(list, section, false);
      if (step != Step::Ok) {
        return step;
      }
    }
    press("b");
    return atMenu() ? Step::Ok : lost("back from the settings of a share");
  }

  // The report of a viewer, sometimes searched: a word it shows is found, a
  // word it does not hold is said to be missing.
  Step readViewer(const char* what) {
    if (current.kind != Screen::Kind::Viewer) {
      return lost(what);
    }
    if (grammar.chance(0.5)) {
      std::string word;
      for (std::size_t r = 1; r + 1 < current.rows.size() && word.empty(); ++r) {
        const std::string row = trimmed(current.rows[r]);
        std::size_t start = 0;
        while (start < row.size() && std::isalnum(static_cast<unsigned char>(row[start])) == 0) {
          ++start;
        }
        std::size_t end = start;
        while (end < row.size() && std::isalnum(static_cast<unsigned char>(row[end])) != 0) {
          ++end;
        }
        if (end - start >= 4) {
          word = row.substr(start, end - start);
        }
      }
      const bool missing = word.empty() || grammar.chance(0.3);
      if (missing) {
        word = "zq-no-line-holds-this";
      }
      viewerKeys("/");
      viewerKeys(word);
      viewerKeys("\r");
      if (current.kind != Screen::Kind::Viewer) {
        return lost(what);  // ended meanwhile (a kill), or the search left the viewer
      }
      const bool toldMissing = contains(current.rows.back(), "no line holds");
      if (toldMissing != missing) {
        faultSeen =
            std::string("the viewer's search for \"") + word + "\" " +
            (missing ? "did not say no line holds it" : "said no line holds it, yet the screen shows it") +
            ":\n" + current.dump();
      }
      viewerKeys(grammar.chance(0.5) ? "n" : "N");
      ++did.searches;
    }
    if (grammar.chance(0.3)) {
      viewerKeys(grammar.chance(0.5) ? "pgdown" : "end", true);
    }
    if (current.kind != Screen::Kind::Viewer) {
      return lost(what);
    }
    press(grammar.chance(0.8) ? "q" : "\x1b");
    return Step::Ok;
  }
  std::string faultSeen{};  // a fault the driver saw on the screen itself

  Step review() {
    openMore("v");
    if (atMenu()) {
      return Step::Ok;  // no changes to write
    }
    if (const Step viewed = readViewer("the review of changes"); viewed != Step::Ok) {
      return viewed;
    }
    ++did.reviews;
    return atMenu() ? Step::Ok : lost("back from the review");
  }

  // The folders a question for all of them may be about: every share's.
  std::vector<std::string> modelPaths() {
    std::vector<std::string> paths;
    for (const auto& [name, params] : baseView) {
      if (name == "global" ||
          (edits.contains(name) && (edits[name].removed || edits[name].set.contains("path")))) {
        continue;
      }
      if (auto p = params.find("path"); p != params.end()) {
        paths.push_back(p->second);
      }
    }
    for (const auto& [name, edit] : edits) {
      if (!edit.removed && edit.set.contains("path")) {
        paths.push_back(edit.set.at("path"));
      }
    }
    return paths;
  }

  // "Yes to all" only where every folder it could touch is the sandbox's, or
  // one of the system's, which the program never changes.
  bool yesToAllIsSafe(bool creating) {
    if (untracked) {
      return false;
    }
    for (const std::string& path : modelPaths()) {
      if (path.empty() || contains(path, "%")) {
        continue;
      }
      const bool missing = !fs::exists(path);
      if (creating ? (missing && !oursToChange(path)) : (!oursToChange(path) && !systemTree(path))) {
        return false;
      }
    }
    return true;
  }

  void answerForAll() {
    const bool creating =
        contains(current.panelText() + (current.text.size() > 1 ? current.text[1] : ""), "Create");
    ++did.forAll;
    if (yesToAllIsSafe(creating) && grammar.chance(0.6)) {
      press("y");
    } else {
      press(grammar.chance(0.6) ? "e" : "n");
    }
  }

  // The folder a question is about, from the lines shown with it.
  std::string folderAsked() {
    for (const std::string& line : current.panel) {
      for (const char* lead : {"Missing folder: ", "The share folder "}) {
        if (line.starts_with(lead)) {
          std::string rest = line.substr(std::string_view(lead).size());
          if (auto space = rest.find(' ');
              space != std::string::npos && std::string_view(lead) != "Missing folder: ") {
            rest = rest.substr(0, space);
          }
          return rest;
        }
      }
    }
    return "";
  }

  Step health() {
    openMore("h");
    if (const Step viewed = readViewer("the health check"); viewed != Step::Ok) {
      return viewed;
    }
    ++did.health;
    for (int i = 0; i < 60 && !atMenu(); ++i) {
      if (current.menu("Answers For All")) {
        answerForAll();
      } else if (current.question("Create the folder ")) {
        std::string path = current.heading.substr(std::string_view("Create the folder ").size());
        if (path.ends_with(" now")) {
          path.resize(path.size() - 4);
        }
        press(oursToChange(path) && grammar.chance(0.8) ? "y" : "n");
      } else if (!answerAside()) {
        return lost("a question of the health check");
      }
    }
    return atMenu() ? Step::Ok : lost("after the health check");
  }

  Step serverSettings() {
    openMore("s");
    if (!current.menu("Server Settings")) {
      return lost("the server settings");
    }
    for (int round = grammar.below(2); round >= 0; --round) {
      const int roll = grammar.below(100);
      Step step = Step::Ok;
      if (roll < 35) {
        press("w");
        const std::string typed =
            grammar.chance(0.5) ? grammar.hostile() : "WG" + std::to_string(grammar.below(100));
        step = setValue("Server Settings", "global", true, "workgroup", typed,
                        "WG" + std::to_string(grammar.below(100)));
      } else if (roll < 55) {
        press("s");
        step = setValue("Server Settings", "global", true, "server string", grammar.text(), "plain server");
      } else if (roll < 85) {
        step = securityReview();
      } else {
        press("a");
        if (!current.menu("All Server Settings")) {
          return lost("all server settings");
        }
        step = grammar.chance(0.7) ? addSetting("All Server Settings", "global", true)
                                   : changeSetting("All Server Settings", "global", true);
        if (step == Step::Ok) {
          press("b");
          step = current.menu("Server Settings") ? Step::Ok : lost("back from all server settings");
        }
      }
      if (step != Step::Ok) {
        return step;
      }
      ++did.serverSettings;
    }
    press("b");
    return atMenu() ? Step::Ok : lost("back from the server settings");
  }

  Step securityReview() {
    press("r");
    if (current.menu("Server Settings")) {
      return Step::Ok;  // nothing found
    }
    if (const Step viewed = readViewer("the security review"); viewed != Step::Ok) {
      return viewed;
    }
    for (int i = 0; i < 80 && !current.menu("Server Settings"); ++i) {
      // "Set KEY = VALUE for the server" or "... for share NAME" (parsed by
      // hand: a question may run over many rows).
      const std::string& heading = current.heading;
      const auto eq = heading.find(" = ");
      const auto forServer = heading.rfind(" for the server");
      const auto forShare = heading.rfind(" for share ");
      const auto at = forServer != std::string::npos ? forServer : forShare;
      // A question over several rows cannot be read back exactly: it is declined.
      if (current.yesNo() && current.text.size() > 1 && heading.starts_with("Set ")) {
        press("n");
      } else if (current.yesNo() && heading.starts_with("Set ") && eq != std::string::npos &&
                 at != std::string::npos && at > eq) {
        const std::string shownKey = heading.substr(4, eq - 4);
        const std::string value = heading.substr(eq + 3, at - eq - 3);
        const std::string where = forServer != std::string::npos
                                      ? "global"
                                      : resolve(heading.substr(at + std::string_view(" for share ").size()));
        const std::string confirmed = heading + ".";
        const std::string key = lower(shownKey);
        const int set = timesWritten(term, confirmed);
        press(grammar.chance(0.6) ? "y" : "n");
        if (said(confirmed, set)) {
          if (where.empty()) {
            untracked = true;
          } else {
            edits[where].set[key] = reader.valueOf(key, value, where == "global");
            edits[where].unset.erase(key);
          }
          ++did.fixes;
        }
      } else if (current.question("Set mode ")) {
        const std::string rest = current.heading.substr(std::string_view("Set mode ").size());
        const auto on = rest.find(" on ");
        const std::string path = on == std::string::npos ? "" : rest.substr(on + 4);
        press(oursToChange(path) && grammar.chance(0.5) ? "y" : "n");
      } else if (!answerAside()) {
        return lost("a fix of the security review");
      }
    }
    return current.menu("Server Settings") ? Step::Ok : lost("after the security review");
  }

  Step restore() {
    openMore("r");
    if (atMenu()) {
      return Step::Ok;  // no backups, or nothing to restore
    }
    if (!current.menu("Restore A Backup")) {
      return lost("the list of backups");
    }
    std::vector<const Option*> rows;
    for (const Option& o : current.options) {
      if (o.label != "Back") {
        rows.push_back(&o);
      }
    }
    if (rows.empty() || grammar.chance(0.1)) {
      press("b");
      return atMenu() ? Step::Ok : lost("back from the backups");
    }
    const Option& chosen = *rows[static_cast<std::size_t>(grammar.below(static_cast<int>(rows.size())))];
    // "N bytes, NAME, owned by OWNER"
    std::string name;
    if (auto a = chosen.description.find(", "); a != std::string::npos) {
      if (auto b = chosen.description.find(", owned by", a + 2); b != std::string::npos) {
        name = chosen.description.substr(a + 2, b - a - 2);
      }
    }
    const std::string text = readText(config.parent_path() / name);
    pick(chosen);
    if (atMenu()) {
      return Step::Ok;  // the same text, or unreadable
    }
    if (const Step viewed = readViewer("the backup's differences"); viewed != Step::Ok) {
      return viewed;
    }
    if (!current.question("Restore this backup")) {
      return lost("the restore question");
    }
    const int restoredBefore = timesWritten(term, "Restored ");
    const bool yes = grammar.chance(0.6);
    if (yes) {
      restoring = text;
    }
    press(yes ? "y" : "n");
    if (current.question("Save anyway")) {
      press(grammar.chance(0.5) ? "y" : "n");
    }
    settle();
    // What the restore did is a report, read and left.
    if (current.viewer("Backup Restored")) {
      if (const Step viewed = readViewer("the restore's report"); viewed != Step::Ok) {
        return viewed;
      }
    }
    if (!atMenu()) {
      return lost("after a restore");
    }
    if (timesWritten(term, "Restored ") > restoredBefore) {
      restored = text;
      restoredOverWriter = restoredOverWriter || (writerDone != nullptr && *writerDone);
      rebase(text);
      ++did.restores;
    }
    return Step::Ok;
  }

  // Write and exit, answering what the save asks: folders only inside the
  // session's own folder are created or changed.
  Step write() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      wrote = true;
      writeBegan = true;
      ++did.writes;
      const int written = timesWritten(term, "Config written to");
      press("w");
      for (int i = 0; i < 80; ++i) {
        if (current.kind == Screen::Kind::Gone) {
          writeSaved = timesWritten(term, "Config written to") > written;
          return Step::Ended;
        }
        if (current.viewer("Changes Written")) {
          // The save's report, read and left: the program then ends.
          if (const Step viewed = readViewer("the save's report"); viewed != Step::Ok) {
            return viewed;
          }
        } else if (current.menu("Answers For All")) {
          answerForAll();
        } else if (current.question("Create this folder now")) {
          press(oursToChange(folderAsked()) && grammar.chance(0.9) ? "y" : "n");
        } else if (current.question("Adjust this folder now")) {
          press(oursToChange(folderAsked()) && grammar.chance(0.5) ? "y" : "n");
        } else if (current.question("Save anyway")) {
          press(grammar.chance(0.5) ? "y" : "n");
        } else if (current.question("Re-read the file and apply this session's changes again")) {
          if (grammar.chance(0.8)) {
            press("y");
            if (current.kind == Screen::Kind::Viewer) {
              // What the program read again is what the edits now apply to.
              const Edits kept = edits;
              const std::set<std::string> stillKnown = known;
              const bool stillUntracked = untracked;
              rebase(readText(config));
              edits = kept;
              for (const auto& [name, params] : baseView) {
                if (name != "global") {
                  known.insert(name);
                }
              }
              for (const auto& name : stillKnown) {
                known.insert(name);
              }
              untracked = stillUntracked;
              ++did.rereads;
              if (const Step viewed = readViewer("the changes read again"); viewed != Step::Ok) {
                return viewed;
              }
            }
            if (!atMenu()) {
              return lost("after reading the file again");
            }
            break;  // and write again
          }
          press("n");
        } else if (atMenu()) {
          // The save failed (a folder declined, testparm's refusal): leave.
          return quit();
        } else if (!answerAside()) {
          return lost("a question of the save");
        }
      }
      if (!atMenu()) {
        return lost("the save");
      }
    }
    return quit();
  }

  Step quit() {
    press("q");
    for (int i = 0; i < 4 && current.question("Quit without saving"); ++i) {
      press(grammar.chance(0.9) ? "y" : "n");
      if (atMenu()) {
        press("q");
      }
    }
    return current.kind == Screen::Kind::Gone ? Step::Ended : lost("quitting");
  }

  // The client mount form from the chooser: a share of 127.0.0.1 with a
  // password, saved to /etc/fstab with its credentials file, no mount tried.
  Step mount(const std::string& password, bool save) {
    press("c");
    if (!current.menu("Client Mount Setup")) {
      return lost("the client mounts");
    }
    press("a");
    const std::vector<std::pair<std::string, std::string>> values = {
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
    const std::map<std::string, std::string> fallbacks = {{"Remote username", "soakuser"},
                                                          {"Share name", "soakshare"},
                                                          {"Local mount folder", "/srv/mnt-fallback"}};
    std::string last;
    for (int i = 0; i < 60; ++i) {
      if (current.kind == Screen::Kind::Gone) {
        return Step::Ended;
      }
      if (current.kind == Screen::Kind::Prompt) {
        std::string value;
        bool knownField = false;
        for (const auto& [label, v] : values) {
          if (current.prompt(label)) {
            knownField = true;
            const bool again = last == label;
            value = again && fallbacks.contains(label) ? fallbacks.at(label) : (again ? "" : v);
            last = label;
          }
        }
        if (!knownField) {
          return lost("a field of the mount form");
        }
        type(value);
        continue;
      }
      last.clear();
      if (current.menu("Client Mount Setup")) {
        press("b");
        continue;
      }
      if (current.menu("Choose A Share")) {
        const Option* typed = current.option("Type");
        press(typed != nullptr ? lower(typed->key) : "b");
        continue;
      }
      if (current.menu("SMB Version")) {
        press("\r");
        continue;
      }
      if (!current.yesNo()) {
        return lost("the mount form");
      }
      if (current.question("Add this line to /etc/fstab now")) {
        wrote = true;
        press(save ? "y" : "n");
      } else if (current.question("Create this folder now")) {
        press(contains(current.panelText(), "/srv/") ? "y" : "n");
      } else if (contains(current.heading, "with these details first") ||
                 current.question("Try mounting it now") ||
                 current.question("Change the answers and try again") ||
                 current.question("Use SMB 1.0 anyway") || current.question("Sign in with Kerberos") ||
                 current.question("Mount now")) {
        press("n");
      } else if (!answerAside()) {
        press("\r");  // the form's own yes/no questions keep their defaults
      }
    }
    return lost("the mount form went on and on");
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

void printExercised(const Exercised& d) {
  std::printf(
      "Exercised: shares added %ld, from a preset %ld, edited %ld, deleted %ld; settings changed %ld, "
      "server settings screens %ld, security fixes %ld; reviews %ld, viewer searches %ld, health checks %ld; "
      "backups restored %ld; answers for all %ld; files read again after another writer %ld; writes %ld\n",
      d.added, d.presets, d.edited, d.deleted, d.settings, d.serverSettings, d.fixes, d.reviews, d.searches,
      d.health, d.restores, d.forAll, d.rereads, d.writes);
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
  const long sessions = envNumber("SOAK_SESSIONS", 50);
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
  Exercised did;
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
    // A fresh copy of one corpus file, sometimes with backups of other texts
    // beside it, and nothing else.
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
    if (grammar.chance(0.35)) {
      const int count = 1 + grammar.below(3);
      for (int b = 0; b < count; ++b) {
        const fs::path backup = samba / ("smb.conf.bak.2025010" + std::to_string(b + 1) + "T090502Z");
        writeText(backup, b == 2 ? old : readText(grammar.pick(files)));
        ::chmod(backup.c_str(), 0600);
      }
    }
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
    const bool mountSession = grammar.chance(0.12);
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
    Session session{*term, grammar, reader, config, did};
    session.rebase(old);
    session.writerDone = &writerDone;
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

    session.next(0);
    Step state = session.current.menu("Choose A Workflow") ? Step::Ok : session.lost("the chooser");
    const long atMenu = since();
    if (state == Step::Ok && mountSession) {
      if (killSignal != 0) {
        startKiller();
      }
      state = session.mount(password, grammar.chance(0.8));
    } else if (state == Step::Ok) {
      session.press("s");
      session.settle();
      state = session.atMenu() ? Step::Ok : session.lost("the server menu");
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
        state = grammar.chance(0.8) ? session.write() : session.quit();
        break;
      }
      const int roll = grammar.below(100);
      state = roll < 14   ? session.addShare(false)
              : roll < 24 ? session.addShare(true)
              : roll < 32 ? session.editShare()
              : roll < 42 ? session.deleteShare()
              : roll < 56 ? session.shareSettings()
              : roll < 68 ? session.serverSettings()
              : roll < 78 ? session.review()
              : roll < 84 ? session.health()
                          : session.restore();
    }
    if (killer.joinable()) {
      killer.join();
    }
    if (otherWriter.joinable()) {
      otherWriter.join();
    }
    if (state == Step::Lost && session.running()) {
      ++figures.lost;
      if (figures.lost <= 3 || envNumber("SOAK_TRACE", 0) != 0) {
        std::printf("%s: the driver lost its way at %s\n", where.c_str(), session.lostAt.c_str());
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
    if (!session.faultSeen.empty()) {
      fault(session.faultSeen);
    }
    figures.writers += writerDone ? 1 : 0;
    const bool killedByUs =
        status && status->signaled() && (status->signal() == SIGKILL || status->signal() == SIGTERM);
    if (status && status->signaled() && state != Step::Lost) {
      figures.sigkill += status->signal() == SIGKILL ? 1 : 0;
      figures.sigterm += status->signal() == SIGTERM ? 1 : 0;
    }
    const bool sawSaved = session.writeSaved;
    figures.saves += sawSaved ? 1 : 0;
    figures.mounts += contains(term->output(), "The mount entry was added to /etc/fstab") ? 1 : 0;
    figures.quits += (!sawSaved && status && status->exited()) ? 1 : 0;

    // The file: old, the writer's, a restored backup, or the session's edits
    // on what the session last read or restored.
    const std::string now = readText(config);
    if (status && status->exited() && status->code() != 0 && state != Step::Lost) {
      fault("the program ended with " + status->describe() + ": " + term->stderrText());
    }
    const bool isOld = now == old;
    const bool isOther = writerDone && now == other;
    const bool isRestored = (session.restored && now == *session.restored) ||
                            (killedByUs && session.restoring && now == *session.restoring);
    if (isOld || isOther || isRestored) {
      // A save the program reported stands, unless the writer's change came
      // after it began (its rename then wins, as any later save's would).
      const bool overwrittenLater = isOther && !writerBeforeWrite;
      if (sawSaved && !session.edits.empty() && !overwrittenLater && now != session.base) {
        fault(std::string("the program said the config was written, yet the file is ") +
              (isOld     ? "as it was"
               : isOther ? "the other writer's"
                         : "the restored backup"));
      }
      if (session.restored && isOld && *session.restored != old) {
        fault("the program said the backup was restored, yet the file is as it was");
      }
    } else {
      const Reading& reading = reader.read(now);
      const bool baseAccepted = reader.read(session.base).accepted;
      if (!reading.accepted && oldAccepted && baseAccepted) {
        fault("testparm rejects the file the session left:\n" + now);
      } else if (!sawSaved && !(session.wrote && killedByUs)) {
        fault("the file changed though no save was confirmed:\n" + now);
      } else {
        auto onBase = differsFromModel(session.baseView, session.edits, reading.view);
        std::optional<std::string> onOther = std::string("no other writer");
        if (writerDone) {
          onOther = differsFromModel(reader.read(other).view, session.edits, reading.view);
        }
        if (session.untracked) {
          ++figures.unchecked;  // the model lost a name: only testparm's verdict counts
        } else if (onBase && onOther) {
          fault("the saved file is not the session's edits on what it read: " + *onBase +
                (writerDone ? " (nor on the other writer's: " + *onOther + ")" : "") + "\n" + now);
        } else if (onOther && writerDone && writerBeforeWrite && session.base != other &&
                   !session.restoredOverWriter) {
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
  printExercised(did);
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

std::string commandOf(pid_t pid) {
  return trimmed(readText("/proc/" + std::to_string(pid) + "/comm"));
}

bool anyRunning(const std::vector<pid_t>& pids) {
  return std::any_of(pids.begin(), pids.end(), [](pid_t pid) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return !stat.empty() && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  });
}

constexpr const char* kSudoPassword = "Soak-admin-3";

TEST(SoakE2E, KillsDuringTheSavesRootStepsThroughSudoLeaveTheOldTextOrTheNew) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: an account, a sudoers rule and a mount namespace");
  E2E_REQUIRE(havePrograms({"unshare", "setpriv", "sudo", "chpasswd", "useradd", "userdel", "testparm"}),
              "needs sudo, passwd, util-linux and samba");
  const long seed = envNumber("SOAK_SEED", 20261217);
  const long sessions = envNumber("SOAK_SUDO_SESSIONS", std::max(6L, envNumber("SOAK_SESSIONS", 50) / 20));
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
  long killedInRootSteps = 0, aimed = 0, alone = 0, large = 0;
  // SOAK_SUDO_FIRST=N with SOAK_SUDO_SESSIONS=1 runs session N of the seed alone.
  const long firstSudo = envNumber("SOAK_SUDO_FIRST", 0);
  for (long n = firstSudo; n < firstSudo + sessions; ++n) {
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
    // may end up where others read it. A long file fills the pipe to root's
    // shell, so a kill can come while the text is still on its way.
    const std::string secret = "soak-secret-" + std::to_string(rng());
    const bool longFile = grammar.chance(0.3);
    std::string old = sandbox.globalSection() + "# " + secret + "\n";
    if (longFile) {
      for (int i = 0; i < 2500; ++i) {
        old += "# a line of the administrator's notes, kept as it was written " + std::to_string(i) + "\n";
      }
      ++large;
    }
    writeText(sandbox.config(), old);
    ASSERT_EQ(::chown(sandbox.config().c_str(), 0, adminGroup), 0);
    ASSERT_EQ(::chmod(sandbox.config().c_str(), 0640), 0);
    const std::string share = "Soak" + std::to_string(n);
    Edits edits;
    edits[lower(share)] = SectionEdit{false, true, {{"path", folder.string()}}, {}};
    const int signal = grammar.chance(0.5) ? SIGKILL : SIGTERM;
    // At a random moment of the root steps, or just as one of root's shells starts.
    const bool aim = grammar.chance(0.5);
    const int delayMs = aim ? grammar.below(40) : grammar.below(3000);
    // The program alone, as a closed terminal's hang-up or the OOM killer would; or everything it started.
    const bool programAlone = grammar.chance(0.5);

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
    // The root steps run now: the program (and what it started) is killed
    // at one random moment of them, or after them.
    if (aim) {
      bool rootShell = false;
      (void)term.waitUntil(
          [&] {
            for (pid_t pid : descendantsOf(term.pid())) {
              const std::string command = commandOf(pid);
              rootShell = rootShell || command == "sh" || command == "dd";
            }
            return rootShell || ::kill(term.pid(), 0) != 0;
          },
          "a root step", milliseconds{15000});
      aimed += rootShell ? 1 : 0;
    }
    const auto until = Clock::now() + milliseconds{delayMs};
    term.waitUntil([&] { return Clock::now() >= until; }, "the moment to kill", milliseconds{delayMs + 100});
    const bool saidSaved = contains(term.output(), "Config written to");
    std::vector<pid_t> family = descendantsOf(term.pid());
    const bool inRootSteps = !family.empty();
    std::string found;  // what the kill found running, for a fault's report
    for (pid_t pid : family) {
      found += (found.empty() ? "" : ", ") + commandOf(pid);
    }
    ::kill(term.pid(), signal);
    if (!programAlone) {
      for (pid_t pid : family) {
        ::kill(pid, signal);
      }
    }
    alone += programAlone ? 1 : 0;
    auto status = term.waitExit(milliseconds{15000});
    if (!status) {
      ::kill(term.pid(), SIGKILL);
      status = term.waitExit();
    }
    // Killed alone, the program leaves its root steps to end on their own:
    // a text that came cut short must change nothing. One still waiting (sudo
    // at its prompt) is ended after a while.
    const auto endBy = Clock::now() + milliseconds{5000};
    while (anyRunning(family) && Clock::now() < endBy) {
      std::this_thread::sleep_for(milliseconds{20});
    }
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
        fault("the file is neither the old text nor the new: " + *differs + "\n" + now.substr(0, 2000));
      } else if (now.size() < old.size()) {
        fault("the file is shorter than the old text: a part of the new one");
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
        const std::string leftText = S_ISREG(left.st_mode) ? readText(entry.path()) : "";
        const bool holdsSecret = contains(leftText, secret);
        if (othersRead) {
          fault(std::string("a file others may read was left: ") + entry.path().string() +
                (holdsSecret ? " (it holds the secret)" : ""));
        }
        // A backup is the old text whole: never a part of it.
        if (entry.path().filename().string().starts_with("smb.conf.bak.") && leftText != old) {
          fault("a backup that is not the old text whole: " + entry.path().string());
        }
        // SIGKILL gives the program no chance to clear up its own folder in
        // the temporary folder; SIGTERM does. Root's steps clear up beside the
        // file after themselves, unless they were SIGKILLed too.
        const bool backup = entry.path().filename().string().starts_with("smb.conf.bak.");
        const bool mayStay =
            place == sandbox.tmp() ? signal == SIGKILL : backup || (signal == SIGKILL && !programAlone);
        if (!mayStay) {
          fault("a temporary file was left after " + std::string(signal == SIGTERM ? "SIGTERM" : "SIGKILL") +
                (programAlone ? " of the program alone" : "") + ": " + entry.path().string() + " (" +
                std::to_string(leftText.size()) + " bytes" + (holdsSecret ? ", it holds the secret" : "") +
                "; the kill found " + (found.empty() ? "nothing it started" : found) + ")");
        }
      }
    }
    if (status && signal == SIGTERM && term.modesAfter() != term.modesBefore()) {
      fault("the terminal modes were not restored after SIGTERM");
    }
  }
  std::printf(
      "\nsudo kill loop: %ld of the kills came while a root step ran (%ld aimed at one as it began); "
      "%ld killed the program alone; %ld long files\n",
      killedInRootSteps, aimed, alone, large);
  printFigures("Kills through sudo", seed, figures);
}

}  // namespace
}  // namespace tarnwick::e2e
