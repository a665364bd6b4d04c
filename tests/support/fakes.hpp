#pragma once
// Fake services and an App builder for workflow tests: a runner that records
// every command line and answers by a script, a set of accounts, a look-up
// that knows a chosen set of programs, scripted keys through a pipe and the
// buffered output captured as text.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "support/scratch.hpp"

namespace tarnwick::test {

// Records every command line ("useradd -M -s /usr/sbin/nologin bob") and
// answers by rules: the first rule whose prefix starts the command line gives
// the result; no rule means success.
class FakeRunner : public CommandRunner {
 public:
  Result<void> run(const std::string& name, const std::vector<std::string>& args) override {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string line = join(argv, " ");
    lines.push_back(line);
    if (onRun) {
      onRun(argv);
    }
    if (handler) {
      Result<std::string> handled = handler(argv);
      if (!handled) {
        return fail(handled.error());
      }
      return {};
    }
    for (const auto& [prefix, answer] : rules_) {
      if (line == prefix || line.starts_with(prefix + " ")) {
        return answer;
      }
    }
    return {};
  }

  // Every command line that starts with prefix (whole words) fails with err.
  FakeRunner& failWith(const std::string& prefix, Error err) {
    rules_.emplace_back(prefix, std::unexpected<Error>(std::move(err)));
    return *this;
  }
  FakeRunner& failWith(const std::string& prefix, const std::string& text) {
    return failWith(prefix, Error(text));
  }

  // Captured output answers like run and then gives outputText.
  Result<std::string> output(const std::string& name, const std::vector<std::string>& args) override {
    if (handler) {
      std::vector<std::string> argv{name};
      argv.insert(argv.end(), args.begin(), args.end());
      lines.push_back(join(argv, " "));
      return handler(argv);
    }
    if (auto ran = run(name, args); !ran) {
      return fail(ran.error());
    }
    return outputText;
  }

  // Answers like run (or through inputHandler, which sees the input too);
  // what the program was given on its standard input is kept in `inputs`,
  // under the same command line.
  Result<void> runWithInput(const std::string& name, const std::vector<std::string>& args,
                            std::string_view input) override {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    inputs.push_back(Piped{argv, std::string(input)});
    if (inputHandler) {
      lines.push_back(join(argv, " "));
      if (Result<std::string> handled = inputHandler(argv, input); !handled) {
        return fail(handled.error());
      }
      return {};
    }
    return run(name, args);
  }
  // Answers like output, keeping the input as runWithInput does.
  Result<std::string> outputWithInput(const std::string& name, const std::vector<std::string>& args,
                                      std::string_view input) override {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    inputs.push_back(Piped{argv, std::string(input)});
    return output(name, args);
  }
  // Answers like run, with `errorText` as what the program wrote to its standard error.
  Result<void> runCapturingError(const std::string& name, const std::vector<std::string>& args,
                                 std::string& standardError) override {
    standardError = errorText;
    return run(name, args);
  }
  std::string errorText;

  std::function<Result<std::string>(const std::vector<std::string>&, std::string_view)> inputHandler;
  std::vector<std::string> lines;
  // Each command run with input: its arguments and the bytes it was given.
  struct Piped {
    std::vector<std::string> argv;
    std::string input;
  };
  std::vector<Piped> inputs;
  std::string outputText;
  // Called for every command before its answer, e.g. to create an account.
  std::function<void(const std::vector<std::string>& argv)> onRun;
  // When set, answers every command in place of the rules (and gives the
  // captured output), e.g. to run it for real.
  std::function<Result<std::string>(const std::vector<std::string>& argv)> handler;

 private:
  std::vector<std::pair<std::string, Result<void>>> rules_;
};

// A set of accounts; records every name looked up.
class FakeUsers : public UserManager {
 public:
  explicit FakeUsers(std::set<std::string> names = {}) : accounts(std::move(names)) {}
  bool userExists(const std::string& name) override {
    lookups.push_back(name);
    return accounts.contains(name);
  }
  std::set<std::string> accounts;
  std::vector<std::string> lookups;
};

// A look-up that finds exactly the given programs (in /usr/bin).
inline LookPathFunc fakeLookPath(std::set<std::string> programs) {
  return [programs = std::move(programs)](const std::string& name) -> Result<std::string> {
    if (programs.contains(name)) {
      return "/usr/bin/" + name;
    }
    return fail("exec: " + tarnwick::quoted(name) + ": executable file not found in $PATH");
  };
}

// An App with fake services. The keys are written to a pipe whose write end is
// closed at once, so a question nobody scripted ends with an error instead of
// waiting. Dialogues draw to /dev/null; plain output is collected in `out`.
// The services reach the fakes through this object, so a test may change them
// (swap `runner`, change `programs` or `isRoot`) at any time.
class TestApp {
 public:
  explicit TestApp(std::string keys = "", std::set<std::string> found = {"sudo"}, bool root = false)
      : runner(std::make_shared<FakeRunner>()),
        users(std::make_shared<FakeUsers>()),
        programs(std::move(found)),
        isRoot(root),
        app(Paths{}, services(),
            Streams{.input = keyPipe(keys),
                    .output = ::open("/dev/null", O_WRONLY | O_CLOEXEC),
                    .sink = [this](std::string_view text) { out.append(text); }}) {}
  ~TestApp() {
    ::close(app.input());
    ::close(app.output());
  }
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // Everything printed so far, after a flush.
  const std::string& output() {
    app.flush();
    return out;
  }

  // The keys no dialogue read (a pipe is read whole by the first dialogue, so
  // this is only meaningful for checking that no dialogue ran at all).
  std::string unreadKeys() {
    int flags = ::fcntl(app.input(), F_GETFL);
    ::fcntl(app.input(), F_SETFL, flags | O_NONBLOCK);
    std::string rest;
    char buf[256];
    for (;;) {
      ssize_t n = ::read(app.input(), buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      rest.append(buf, static_cast<std::size_t>(n));
    }
    return rest;
  }

  std::shared_ptr<FakeRunner> runner;
  std::shared_ptr<FakeUsers> users;
  std::set<std::string> programs;  // what the look-up finds
  bool isRoot = false;
  std::string out;
  App app;

 private:
  // The App's services, forwarding to the fakes above.
  class ForwardingRunner : public CommandRunner {
   public:
    explicit ForwardingRunner(TestApp& t) : t_(t) {}
    Result<void> run(const std::string& name, const std::vector<std::string>& args) override {
      return t_.runner->run(name, args);
    }
    Result<std::string> output(const std::string& name, const std::vector<std::string>& args) override {
      return t_.runner->output(name, args);
    }
    Result<void> runWithInput(const std::string& name, const std::vector<std::string>& args,
                              std::string_view input) override {
      return t_.runner->runWithInput(name, args, input);
    }
    Result<std::string> outputWithInput(const std::string& name, const std::vector<std::string>& args,
                                        std::string_view input) override {
      return t_.runner->outputWithInput(name, args, input);
    }
    Result<void> runCapturingError(const std::string& name, const std::vector<std::string>& args,
                                   std::string& standardError) override {
      return t_.runner->runCapturingError(name, args, standardError);
    }

   private:
    TestApp& t_;
  };
  class ForwardingUsers : public UserManager {
   public:
    explicit ForwardingUsers(TestApp& t) : t_(t) {}
    bool userExists(const std::string& name) override { return t_.users->userExists(name); }

   private:
    TestApp& t_;
  };
  Services services() {
    return Services{
        .users = std::make_shared<ForwardingUsers>(*this),
        .runner = std::make_shared<ForwardingRunner>(*this),
        .lookPath = [this](const std::string& name) { return fakeLookPath(programs)(name); },
        .isRoot = [this] { return isRoot; },
    };
  }
  static int keyPipe(std::string_view keys) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return -1;
    }
    (void)tarnwick::writeAll(fds[1], keys);
    ::close(fds[1]);
    return fds[0];
  }
};

// What the dialogues drew, as plain text (the output is no terminal).
class Screens {
 public:
  // The memfd takes the place of the App's output descriptor, so the App keeps
  // the descriptor it was built with.
  explicit Screens(const App& app) : fd_(::memfd_create("screens", MFD_CLOEXEC)) {
    ::dup2(fd_, app.output());
  }
  ~Screens() { ::close(fd_); }
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;
  [[nodiscard]] std::string text() const {
    std::string all;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n) {
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  int fd_;
};

// Writes a whole file with the given mode (for fixtures).
inline void writeFixture(const std::string& path, std::string_view text, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return;
  }
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) {
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

// The names in a folder that contain "tarnwick-" or ".tarnwick" (temporary files).
inline std::vector<std::string> tarnwickTempFiles(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.find("tarnwick-") != std::string::npos && name.find(".bak.") == std::string::npos) {
      found.push_back(name);
    }
  }
  return found;
}

// For the length of a scope, file access is checked as an ordinary account
// would meet it: as root, the effective ids become nobody's (65534); otherwise
// nothing changes. Real root ids stay, so they can be taken back.
class Unprivileged {
 public:
  Unprivileged() : wasRoot_(::geteuid() == 0) {
    if (wasRoot_) {
      [[maybe_unused]] int g = ::setegid(65534);
      [[maybe_unused]] int u = ::seteuid(65534);
    }
  }
  ~Unprivileged() {
    if (wasRoot_) {
      [[maybe_unused]] int u = ::seteuid(0);
      [[maybe_unused]] int g = ::setegid(0);
    }
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

 private:
  bool wasRoot_;
};

// Tests that need root skip without it, but fail when TARNWICK_REQUIRE_E2E=1 (CI).
inline bool requireRootTests() {
  const char* value = std::getenv("TARNWICK_REQUIRE_E2E");
  return value != nullptr && std::string_view(value) == "1";
}

#define REQUIRE_ROOT_OR_SKIP()                                     \
  do {                                                             \
    if (::geteuid() != 0) {                                        \
      if (::tarnwick::test::requireRootTests()) {                  \
        FAIL() << "this test needs root (TARNWICK_REQUIRE_E2E=1)"; \
      }                                                            \
      GTEST_SKIP() << "needs root";                                \
    }                                                              \
  } while (0)

}  // namespace tarnwick::test
