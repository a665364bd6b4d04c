#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/edits.hpp"
#include "system/accounts.hpp"
#include "system/process.hpp"
#include "tui/menu.hpp"
#include "tui/theme.hpp"

namespace tarnwick {

// The 4096-byte buffered writer that carries all non-interactive text. Nothing
// reaches the sink before flush() unless the buffer fills. Write failures are
// ignored.
class BufferedWriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  static constexpr std::size_t kSize = 4096;

  explicit BufferedWriter(int fd);
  explicit BufferedWriter(Sink sink);

  void write(std::string_view text);
  void flush();

 private:
  Sink sink_;
  std::string buffer_;
};

// What the App asks the machine. All four are always present.
struct Services {
  std::shared_ptr<UserManager> users;
  std::shared_ptr<CommandRunner> runner;
  LookPathFunc lookPath;
  std::function<bool()> isRoot;  // effective user id 0
};

// The services of the real machine.
[[nodiscard]] Services realServices();

// The files the program works on.
struct Paths {
  std::string config = "/etc/samba/smb.conf";
  std::string fstab = "/etc/fstab";
  std::string passwd = "/etc/passwd";  // read by the user-management menu
  // The folder whose presence says that systemd runs this system (the client
  // mounts reload systemd after changing the fstab file).
  std::string systemdMarker = "/run/systemd/system";
  // What is mounted now (the client mounts show which of their lines are).
  std::string mountInfo = "/proc/self/mountinfo";
  // This account's cache folder (userCacheDir), where Samba's list of
  // settings is kept while testparm stays the same file; empty: none, and
  // every session asks testparm.
  std::string cache;
};

// Where dialogues read keys and draw, and where plain output goes (by default
// the output descriptor).
struct Streams {
  int input = 0;
  int output = 1;
  BufferedWriter::Sink sink;  // empty: write to output
};

// The application: the files, the services, the terminal streams, the buffered
// writer and the theme. Built once, complete; workflows receive it by reference.
class App {
 public:
  App(Paths paths, Services services, Streams streams = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::string configPath;
  std::string fstabPath;
  std::string passwdPath;
  std::string systemdMarker;
  std::string mountInfoPath;
  std::string cacheDir;

  // The plans this session applied to the configuration since the file was
  // last read or written, in order: what is applied again on a newer text when
  // another program changed the file meanwhile.
  std::vector<Plan> configPlans;
  // The registry's document while the share editor works on it (smb.conf
  // brings the registry in): a plan applied to it is kept as the registry's.
  const Document* registryDocument = nullptr;

  // The services. Every program run flushes the plain output first, so that
  // what was printed stays above what the program prints.
  [[nodiscard]] UserManager& users() { return *services_.users; }
  [[nodiscard]] CommandRunner& runner() { return *runner_; }
  [[nodiscard]] Result<std::string> lookPath(const std::string& name) const {
    return services_.lookPath(name);
  }
  [[nodiscard]] const LookPathFunc& lookPathFunc() const { return services_.lookPath; }
  // The one answer to "are we root".
  [[nodiscard]] bool isRoot() const { return services_.isRoot(); }

  [[nodiscard]] int input() const { return input_; }
  [[nodiscard]] int output() const { return output_; }
  [[nodiscard]] const tui::Theme& theme() const { return theme_; }

  // Output operations: text held in the writer until flush().
  void println(std::string_view line);
  template <typename... Args>
  void printf(fmt::format_string<Args...> format, Args&&... args) {
    writeFormatted(fmt::format(format, std::forward<Args>(args)...));
  }
  void flush();

  // The results of a task with a report of its own (a save: the file and its
  // backup, the folders made, the reload), kept from collectResults() to
  // takeResults(). printResult prints the line at once, like println, so that
  // it stays on the screen however the task ends; keepResult only keeps a
  // line shown another way (a status frame). Outside a task both only print
  // or do nothing.
  void collectResults();
  void printResult(std::string_view line);
  void keepResult(std::string_view line);
  [[nodiscard]] std::vector<std::string> takeResults();

  // Dialogues: each flushes the writer first and runs on input/output. The
  // lines printed since the previous dialogue (an explanation, the folder, a
  // suggested line) are shown inside the next one above its question, since
  // the dialogue covers the screen they were printed on; a long intro is
  // shortened to "… N more <introNoun>".
  [[nodiscard]] Result<std::string> chooseMenu(const std::string& title, const std::string& subtitle,
                                               const std::vector<std::string>& intro,
                                               const std::vector<tui::MenuOption>& options,
                                               const std::string& introNoun = "lines",
                                               std::size_t introMore = 0,
                                               const std::vector<tui::MenuOption>& shortcuts = {});
  // A menu of live data that ends by itself every `refreshEvery` with
  // `refreshChoice`; `cursor` carries the row the cursor is on from one
  // showing to the next.
  [[nodiscard]] Result<std::string> chooseLiveMenu(const std::string& title, const std::string& subtitle,
                                                   const std::vector<tui::MenuOption>& options, int& cursor,
                                                   std::chrono::milliseconds refreshEvery,
                                                   const std::string& refreshChoice);
  [[nodiscard]] Result<bool> confirm(const std::string& label, bool defaultYes);
  [[nodiscard]] Result<std::string> promptDefault(const std::string& label, const std::string& defaultValue);
  [[nodiscard]] Result<std::string> promptSecret(const std::string& label, const std::string& defaultValue);
  // A scrolling view of lines (a diff) until the user goes back; fails only
  // when the terminal cannot be driven.
  [[nodiscard]] Result<void> showViewer(const std::string& title, const std::string& subtitle,
                                        const std::vector<std::string>& lines);

  // A report (a health check, a review): read whole in the viewer, then kept
  // as plain lines on the normal screen for the scroll-back. The next dialogue
  // does not repeat it.
  [[nodiscard]] Result<void> showReport(const std::string& title, const std::string& subtitle,
                                        const std::vector<std::string>& lines);

  // Framed panels printed on the normal screen between dialogues.
  void showPanel(const std::string& title, const std::string& subtitle,
                 const std::vector<std::string>& lines);
  void showMessage(const std::string& kind, const std::string& message);

  // The lines printed since the previous dialogue, which the next one shows.
  [[nodiscard]] const std::vector<std::string>& pendingContext() const { return context_; }

 private:
  void writeFormatted(std::string_view text);
  // Keeps the printed text's lines for the next dialogue.
  void remember(std::string_view text);
  [[nodiscard]] std::vector<std::string> takeContext();

  Services services_;
  int input_;
  int output_;
  BufferedWriter writer_;
  std::vector<std::string> context_;
  std::string partialLine_;  // printed text not yet ended by a line break
  std::unique_ptr<CommandRunner> runner_;
  tui::Theme theme_;

  // The results of a task, while it collects them.
  std::optional<std::vector<std::string>> results_;
};

}  // namespace tarnwick
