#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/lookpath.hpp"
#include "tui/menu.hpp"
#include "tui/theme.hpp"

namespace tarnwick {

// Does an account exist.
class UserManager {
 public:
  virtual ~UserManager() = default;
  [[nodiscard]] virtual bool userExists(const std::string& name) = 0;
};

// Runs a program in the foreground with the terminal attached.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  [[nodiscard]] virtual Result<void> run(const std::string& name, const std::vector<std::string>& args) = 0;
  // Runs like Run, but what the program writes to its standard output is
  // captured through a pipe and returned instead of shown (standard input and
  // error stay on the terminal, so sudo can still ask for a password).
  [[nodiscard]] virtual Result<std::string> output(const std::string& name, const std::vector<std::string>& args) {
    (void)name;
    (void)args;
    return fail("this command runner cannot capture output");
  }
};

// The 4096-byte buffered writer over standard output that carries all
// non-interactive text. Nothing reaches the sink before flush() unless the
// buffer fills. Write failures are ignored.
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

// The application: the two file paths, the injected services, the terminal
// streams, the buffered writer and the theme. Built once; workflows receive it
// by reference.
class App {
 public:
  std::string configPath;
  std::string fstabPath = "/etc/fstab";
  std::shared_ptr<UserManager> users;
  std::shared_ptr<CommandRunner> runner;
  LookPathFunc lookPath;  // may be empty: absent
  int input = 0;          // where every dialogue reads its keys
  int output = 1;         // where every dialogue draws
  BufferedWriter writer{1};
  tui::Theme theme;
  // The account file read by the user-management menu.
  std::string passwdPath = "/etc/passwd";
  // The folder whose presence says that systemd runs this system (the client
  // mounts reload systemd after changing the fstab file).
  std::string systemdMarker = "/run/systemd/system";
  // Whether the process runs as root (effective user id 0); replaceable by tests.
  std::function<bool()> isRoot;

  // Output operations: text held in the writer until flush().
  void println(std::string_view line);
  template <typename... Args>
  void printf(fmt::format_string<Args...> format, Args&&... args) {
    writeFormatted(fmt::format(format, std::forward<Args>(args)...));
  }
  void flush();

  // Dialogues: each flushes the writer first and runs on input/output.
  [[nodiscard]] Result<std::string> chooseMenu(const std::string& title, const std::string& subtitle,
                                               const std::vector<std::string>& intro,
                                               const std::vector<tui::MenuOption>& options);
  [[nodiscard]] Result<bool> confirm(const std::string& label, bool defaultYes);
  [[nodiscard]] Result<std::string> promptDefault(const std::string& label, const std::string& defaultValue);
  [[nodiscard]] Result<std::string> promptSecret(const std::string& label, const std::string& defaultValue);

  // Framed panels printed on the normal screen between dialogues.
  void showPanel(const std::string& title, const std::string& subtitle, const std::vector<std::string>& lines);
  void showMessage(const std::string& kind, const std::string& message);

  // The top-level loop: the workflow chooser, then one workflow.
  [[nodiscard]] Result<void> run();
  [[nodiscard]] Result<std::string> chooseStartupWorkflow();

 private:
  void writeFormatted(std::string_view text);
};

// The two workflows the chooser enters: the share editor and the client mounts.
[[nodiscard]] Result<void> runServerWorkflow(App& app);
[[nodiscard]] Result<void> setupClientMount(App& app);

// The production App: standard input and output, /etc/fstab, the real services.
[[nodiscard]] std::unique_ptr<App> NewApp(std::string configPath, std::shared_ptr<UserManager> users,
                                          std::shared_ptr<CommandRunner> runner, LookPathFunc lookPath);

// Production services.
class RealUserManager : public UserManager {
 public:
  [[nodiscard]] bool userExists(const std::string& name) override;
};

class OSCommandRunner : public CommandRunner {
 public:
  [[nodiscard]] Result<void> run(const std::string& name, const std::vector<std::string>& args) override;
  [[nodiscard]] Result<std::string> output(const std::string& name, const std::vector<std::string>& args) override;

 private:
  [[nodiscard]] Result<std::string> spawn(const std::string& name, const std::vector<std::string>& args,
                                          bool capture);
};

[[nodiscard]] Result<std::string> execLookPath(const std::string& name);

// Effective user id 0.
[[nodiscard]] bool effectiveUserIsRoot();

}  // namespace tarnwick
