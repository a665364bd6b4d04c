/*
 * Runs the program under test on a pseudo-terminal and reads its screen through libvterm. The
 * Terminal constructor builds a vterm screen, then start() opens a pty and forks a supervisor,
 * which forks again to exec the program and reports back on a side pipe held as descriptor 3: the
 * program's pid, its wait status with peak memory, and the terminal modes before and after it ran.
 * pump() polls the pty master, the stderr pipe and the side pipe, feeding pty bytes both into
 * vterm and into the raw output log. waitUntil and the helpers built on it loop over pump() and
 * first answer any prompt set by replyToEvery. Keys are encoded by libvterm, whose output callback
 * writes them to the master.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwick::e2e {

namespace {

// readSideChannel parses the lines written here, each starting with "before", "after", "pid" or
// "exit".
constexpr int kSideFd = 3;  // the supervisor's report channel

// Reads errno when it throws, so it must be called straight after the failing system call, before
// anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Encodes one code point in one to four bytes; for example 0xE9 is below 0x800, so it becomes
// 0xC0|3 = 0xC3 and then 0x80|0x29 = 0xA9.
std::string utf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// A wide character's right-hand column gives "", so a row's text holds the character once. An
// empty cell gives a space, so the columns still line up. Any other cell gives its characters up
// to the first 0 or VTERM_MAX_CHARS_PER_CELL.
std::string cellText(const VTermScreenCell& cell) {
  if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
    return "";  // right half of a wide character
  }
  if (cell.chars[0] == 0) {
    return " ";
  }
  std::string text;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    text += utf8(cell.chars[i]);
  }
  return text;
}

// Strips only trailing spaces. Rows and scrollback lines are compared in this trimmed form.
std::string rtrim(std::string text) {
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// Resolved in the test process before the fork, because the supervisor must not allocate. If
// nothing in PATH matches, it still returns /usr/bin/<name>; a failed exec then shows up as "?" in
// the mode report.
std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) {
      return full;
    }
  }
  return "/usr/bin/" + name;
}

// With this flag, reads and writes return EAGAIN instead of blocking, and poll in pump decides
// when there is something to read.
void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The supervisor runs between fork and _exit in a copy of the test process:
// only system calls from here on, no allocation.
void writeAll(int fd, const char* text, std::size_t len) {
  // Retries partial writes and EINTR. On any other error it gives up without a word, since the
  // supervisor has nowhere else to report.
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text += n;
    len -= static_cast<std::size_t>(n);
  }
}

void writeText(int fd, const char* text) {
  writeAll(fd, text, std::strlen(text));
}

// Formats a number without allocation or stdio by filling the buffer from its end. For -42 it
// places '2', then '4', then '-', and writes "-42". Negating through unsigned long also covers
// LONG_MIN, and 24 bytes hold the 20 digits and sign of a 64-bit long.
void writeNumber(int fd, long value) {
  char digits[24];
  int at = sizeof digits;
  bool negative = value < 0;
  unsigned long rest = negative ? -static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) {
    digits[--at] = '-';
  }
  writeAll(fd, digits + at, sizeof digits - at);
}

// Writes the label, then runs stty -g with its stdout on the side channel and its stdin on the
// slave pty, so together they make one line such as "before <modes>". If the fork, the exec or
// stty fails, "?\n" ends the line instead.
void reportModes(const char* label, const char* stty, char* const envp[]) {
  writeText(kSideFd, label);
  pid_t child = fork();
  if (child == 0) {
    dup2(kSideFd, STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>("stty"), const_cast<char*>("-g"), nullptr};
    execve(stty, argv, envp);
    _exit(127);
  }
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    writeText(kSideFd, "?\n");
  }
}

// Everything the child needs, built before the fork so the supervisor only reads it. argv and envp
// point into argvText and envText, so those strings must not change once prepare has taken the
// pointers.
struct Launch {
  std::vector<std::string> argvText, envText;
  std::vector<char*> argv, envp;
  std::string stty;
  std::string workdir;
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Runs in the forked child. It becomes a session leader with the slave as its controlling
// terminal, puts the slave on stdin and stdout, the stderr pipe on descriptor 2 and the side pipe
// on descriptor 3.
[[noreturn]] void superviseAndExec(const Launch& l, int slave, int stderrWrite, int sideWrite) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(stderrWrite, STDERR_FILENO);
  dup2(sideWrite, kSideFd);
  close_range(kSideFd + 1, ~0U, 0);  // other terminals' descriptors too
  // Close-on-exec keeps the report channel away from the program. stty still gets it through dup2
  // onto its stdout, which clears the flag on the copy. As a result the side pipe reaches end of
  // file only when the supervisor exits.
  fcntl(kSideFd, F_SETFD, FD_CLOEXEC);
  // Like a job-control shell: taking the terminal back must not stop us.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);

  // Lands in modesBefore_, the terminal modes before the program touches them.
  reportModes("before ", l.stty.c_str(), l.envp.data());
  pid_t child = fork();
  if (child == 0) {
    // Own process group in the foreground, so terminal-generated signals reach the program and not
    // the supervisor, and cleanUp can kill the whole group as -pid_.
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    // Ignored dispositions survive exec, so the SIG_IGN set above for SIGTTOU and SIGTTIN must be
    // undone here. The calls for SIGKILL and SIGSTOP just fail.
    for (int sig = 1; sig < NSIG; ++sig) {
      signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Groups and gid must change first: once setuid drops root, setgroups and setgid are refused.
    // Exit code 126 tells this apart from the 127 of a failed exec.
    if (l.switchUser &&
        (setgroups(l.groups.size(), l.groups.data()) != 0 || setgid(l.gid) != 0 || setuid(l.uid) != 0)) {
      writeText(STDERR_FILENO, "harness: cannot switch user\n");
      _exit(126);
    }
    if (!l.workdir.empty() && chdir(l.workdir.c_str()) != 0) {
      writeText(STDERR_FILENO, "harness: cannot enter the working folder\n");
      _exit(126);
    }
    // Reported from here, so a signal the test sends finds the program in its
    // own process group with default dispositions.
    writeText(kSideFd, "pid ");
    writeNumber(kSideFd, getpid());
    writeText(kSideFd, "\n");
    // On success this never returns; otherwise the message goes to the stderr pipe and the child
    // exits with 127.
    execve(l.argv[0], l.argv.data(), l.envp.data());
    writeText(STDERR_FILENO, "harness: cannot start ");
    writeText(STDERR_FILENO, l.argv[0]);
    writeText(STDERR_FILENO, "\n");
    _exit(127);
  }
  if (child < 0) {
    _exit(1);
  }
  // Set in both processes, so the group exists before tcsetpgrp or a kill, whichever process runs
  // first.
  setpgid(child, child);

  int status = 0;
  rusage usage{};
  // wait4 gives the rusage too; its ru_maxrss is sent as the second number and parsed into
  // maxRssKb.
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  writeText(kSideFd, "exit ");
  writeNumber(kSideFd, status);
  writeText(kSideFd, " ");
  writeNumber(kSideFd, usage.ru_maxrss);
  writeText(kSideFd, "\n");

  // Takes the foreground back now that the program's group is gone, as a job-control shell would.
  // SIGTTOU is ignored above, so this call does not stop the supervisor.
  tcsetpgrp(STDIN_FILENO, getpgrp());
  reportModes("after ", l.stty.c_str(), l.envp.data());
  // Exiting closes the side pipe's last write end. pump then sees end of file and reaps the
  // supervisor.
  _exit(0);
}

// Builds the environment from scratch instead of inheriting it: a fixed PATH and TERM, plus HOME
// from the caller's account. XDG_CACHE_HOME passes through only when no user switch is asked for.
// With options.user, the account's ids, groups, HOME, USER and LOGNAME are used. options.env comes
// last, so it overrides all of these.
Launch prepare(const Options& options) {
  Launch l;
  l.stty = findInPath("stty");
  l.workdir = options.workdir;
  l.argvText.push_back(options.program);
  l.argvText.insert(l.argvText.end(), options.args.begin(), options.args.end());

  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
      {"TERM", "xterm-256color"},
  };
  if (const passwd* self = getpwuid(getuid()); self != nullptr) {
    env["HOME"] = self->pw_dir;
  }
  // The test run's own cache (tests/private-etc.sh gives it one), not the home's.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && options.user.empty()) {
    env["XDG_CACHE_HOME"] = cache;
  }
  if (!options.user.empty()) {
    const passwd* account = getpwnam(options.user.c_str());
    if (account == nullptr) {
      throw std::runtime_error("no such account: " + options.user);
    }
    l.switchUser = true;
    l.uid = account->pw_uid;
    l.gid = account->pw_gid;
    // When the buffer is too small, getgrouplist returns -1 and sets count to the number needed,
    // so the loop grows the buffer and retries. The last resize trims it to the real count.
    int count = 64;
    l.groups.resize(static_cast<std::size_t>(count));
    while (getgrouplist(account->pw_name, account->pw_gid, l.groups.data(), &count) < 0) {
      l.groups.resize(static_cast<std::size_t>(count));
    }
    l.groups.resize(static_cast<std::size_t>(count));
    env["HOME"] = account->pw_dir;
    env["USER"] = account->pw_name;
    env["LOGNAME"] = account->pw_name;
  }
  for (const auto& [name, value] : options.env) {
    env[name] = value;
  }
  for (const auto& [name, value] : env) {
    l.envText.push_back(name + "=" + value);
  }
  for (auto& arg : l.argvText) {
    l.argv.push_back(arg.data());
  }
  l.argv.push_back(nullptr);
  for (auto& entry : l.envText) {
    l.envp.push_back(entry.data());
  }
  l.envp.push_back(nullptr);
  return l;
}

}  // namespace

// True only when the variable is exactly "1".
bool requireE2E() {
  const char* value = std::getenv("TARNWICK_REQUIRE_E2E");
  return value != nullptr && std::string_view(value) == "1";
}

// Accepts "#RRGGBB" or "RRGGBB"; for example "#1E90FF" gives {30, 144, 255}. Fewer than six hex
// digits, or a non-hex pair, makes substr or stoi throw.
Rgb hex(std::string_view hexColour) {
  if (hexColour.starts_with('#')) {
    hexColour.remove_prefix(1);
  }
  auto part = [&](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoi(std::string(hexColour.substr(at, 2)), nullptr, 16));
  };
  return {part(0), part(2), part(4)};
}

// Prints upper-case "#RRGGBB"; the eight bytes hold its seven characters and the terminator.
std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "#%02X%02X%02X", colour.r, colour.g, colour.b);
  return out << text.data();
}

// Decodes the raw wait status sent on the supervisor's exit line. code() is -1 when the program
// did not exit normally, and signal() is 0 when no signal killed it.
bool ExitStatus::exited() const {
  return WIFEXITED(wait);
}
int ExitStatus::code() const {
  return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
}
bool ExitStatus::signaled() const {
  return WIFSIGNALED(wait);
}
int ExitStatus::signal() const {
  return WIFSIGNALED(wait) ? WTERMSIG(wait) : 0;
}
std::string ExitStatus::describe() const {
  if (exited()) {
    return "exit status " + std::to_string(code());
  }
  if (signaled()) {
    return "signal " + std::to_string(signal());
  }
  return "wait status " + std::to_string(wait);
}

// Static trampolines that libvterm calls with the Terminal as the user pointer. damage counts
// redraws, and pushLine collects the lines scrolled off the top into scrollback_.
struct Terminal::Callbacks {
  static int damage(VTermRect, void* user) {
    ++static_cast<Terminal*>(user)->damage_;
    return 1;
  }
  static int moveRect(VTermRect, VTermRect, void*) { return 0; }  // libvterm damages instead
  static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      self->cursorVisible_ = value->boolean != 0;
    } else if (prop == VTERM_PROP_ALTSCREEN) {
      self->altScreen_ = value->boolean != 0;
    }
    return 1;
  }
  static int resize(int, int, void*) { return 1; }
  static int pushLine(int cols, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int c = 0; c < cols; ++c) {
      line += cellText(cells[c]);
    }
    static_cast<Terminal*>(user)->scrollback_.push_back(rtrim(line));
    return 1;
  }
  // Key bytes encoded by vterm_keyboard_* calls arrive here and go straight to the program's pty.
  static void output(const char* bytes, std::size_t len, void* user) {
    static_cast<Terminal*>(user)->writeToPty(bytes, len);
  }
};

// The callbacks table is static because vterm keeps a pointer to it. If start throws, the
// destructor will not run for an object that was never fully built, so cleanUp is called here and
// the exception is rethrown.
Terminal::Terminal(Options options) {
  vt_ = vterm_new(options.rows, options.cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  static const VTermScreenCallbacks callbacks = {
      .damage = Callbacks::damage,
      .moverect = Callbacks::moveRect,
      .movecursor = nullptr,
      .settermprop = Callbacks::setTermProp,
      .bell = nullptr,
      .resize = Callbacks::resize,
      .sb_pushline = Callbacks::pushLine,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  vterm_output_set_callback(vt_, Callbacks::output, this);
  try {
    start(options);
  } catch (...) {
    cleanUp();
    throw;
  }
}

// The pty is opened with the requested size already set, so the program's first size query sees it
// before it draws anything.
void Terminal::start(const Options& options) {
  Launch launch = prepare(options);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    fail("openpty");
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Gives the slave to the user the program will switch to, with the tty group and mode 0620, so
  // it can still use its terminal after setuid. If there is no tty group, -1 leaves the group
  // unchanged.
  if (launch.switchUser) {
    const group* tty = getgrnam("tty");
    if (fchown(slave, launch.uid, tty != nullptr ? tty->gr_gid : static_cast<gid_t>(-1)) != 0 ||
        fchmod(slave, 0620) != 0) {
      fail("give the terminal to " + options.user);
    }
  }
  int errPipe[2];
  int sidePipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(sidePipe, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  supervisor_ = fork();
  if (supervisor_ < 0) {
    fail("fork");
  }
  if (supervisor_ == 0) {
    superviseAndExec(launch, slave, errPipe[1], sidePipe[1]);
  }
  // The parent must drop its copies of the slave and of the write ends. Otherwise the master never
  // reports EIO and the pipes never reach end of file, and waitExit could not finish.
  close(slave);
  close(errPipe[1]);
  close(sidePipe[1]);
  stderrFd_ = errPipe[0];
  sideFd_ = sidePipe[0];
  setNonBlocking(master_);
  setNonBlocking(stderrFd_);
  setNonBlocking(sideFd_);
  // Pumps until the pid line arrives, the timeout passes, or every descriptor has closed.
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (pid_ < 0 && std::chrono::steady_clock::now() < deadline && pump(milliseconds{100})) {
  }
  if (pid_ < 0) {
    throw std::runtime_error("the supervisor never reported the program's pid");
  }
}

Terminal::~Terminal() {
  cleanUp();
}

// Kills the program's group and then the program itself if no exit has been reported. It then
// gives the supervisor up to 200 tries of 10 ms, two seconds in all, to reap the program and exit
// before killing it. Last it closes the descriptors and frees vterm.
void Terminal::cleanUp() {
  if (pid_ > 0 && !exit_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  if (supervisor_ > 0 && !supervisorReaped_) {
    // Let the supervisor reap the program first, so no zombie is left behind.
    bool reaped = false;
    for (int tries = 0; tries < 200 && !reaped; ++tries) {
      reaped = waitpid(supervisor_, nullptr, WNOHANG) != 0;
      if (!reaped) {
        usleep(10'000);
      }
    }
    if (!reaped) {
      ::kill(supervisor_, SIGKILL);
      waitpid(supervisor_, nullptr, 0);
    }
  }
  for (int* fd : {&master_, &stderrFd_, &sideFd_}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
  vterm_free(vt_);
  vt_ = nullptr;
}

// On EAGAIN it reads the program's output for 10 ms before retrying. A program blocked on writing
// its output would otherwise never drain its input, and both sides would wait forever.
void Terminal::writeToPty(const char* bytes, std::size_t len) {
  while (len > 0 && master_ >= 0) {
    ssize_t n = write(master_, bytes, len);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pump(milliseconds{10});  // the program is not reading yet: let it catch up
      continue;
    }
    if (n <= 0) {
      return;
    }
    bytes += n;
    len -= static_cast<std::size_t>(n);
  }
}

// Polls the open descriptors for up to the timeout and reads at most one 64 KiB chunk from each
// ready one. It returns false only when nothing is open or poll fails with something other than
// EINTR; a plain timeout still returns true.
bool Terminal::pump(milliseconds timeout) {
  std::array<pollfd, 3> fds{};
  std::array<int*, 3> owners{&master_, &stderrFd_, &sideFd_};
  nfds_t count = 0;
  std::array<int*, 3> polled{};
  for (int* fd : owners) {
    if (*fd >= 0) {
      fds[count] = {*fd, POLLIN, 0};
      polled[count++] = fd;
    }
  }
  if (count == 0) {
    return false;
  }
  if (poll(fds.data(), count, static_cast<int>(timeout.count())) < 0) {
    return errno == EINTR;
  }
  std::array<char, 65536> buffer{};
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) {
      continue;
    }
    int& fd = *polled[i];
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    }
    if (n <= 0) {  // end of file, or EIO once every slave descriptor is closed
      close(fd);
      fd = -1;
      // End of file on the side pipe means the supervisor has closed its last write end, so
      // waiting for it here does not hang for long.
      if (polled[i] == &sideFd_ && !supervisorReaped_) {
        waitpid(supervisor_, nullptr, 0);
        supervisorReaped_ = true;
      }
      continue;
    }
    std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    if (polled[i] == &master_) {
      output_ += got;
      // Bytes go into the raw log for prompt and write counts, then into vterm; flushing damage at
      // once keeps the screen current for the next check.
      vterm_input_write(vt_, got.data(), got.size());
      vterm_screen_flush_damage(screen_);
    } else if (polled[i] == &stderrFd_) {
      stderr_ += got;
    } else {
      side_ += got;
      readSideChannel();
    }
  }
  return true;
}

// Handles complete lines only; a partial line waits in side_ for its newline in a later read.
// Unknown words are ignored, and a "pid" line that is not a number makes stoi throw.
void Terminal::readSideChannel() {
  for (auto end = side_.find('\n'); end != std::string::npos; end = side_.find('\n')) {
    std::string line = side_.substr(0, end);
    side_.erase(0, end + 1);
    auto space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "before") {
      modesBefore_ = rest;
    } else if (word == "after") {
      modesAfter_ = rest;
    } else if (word == "pid") {
      pid_ = std::stoi(rest);
    } else if (word == "exit") {
      ExitStatus status;
      std::istringstream(rest) >> status.wait >> status.maxRssKb;
      exit_ = status;
    }
  }
}

void Terminal::sendKeys(std::string_view bytes) {
  writeToPty(bytes.data(), bytes.size());
}

// Modifier prefixes stack in any order, as in "ctrl+alt+x". Each prefix needs at least one
// character after it, so a lone "ctrl+" is sent as text. Shift takes effect only on named and
// function keys.
void Terminal::sendKey(std::string_view name) {
  int mod = VTERM_MOD_NONE;
  for (;;) {
    if (name.size() > 5 && name.starts_with("ctrl+")) {
      mod |= VTERM_MOD_CTRL;
      name.remove_prefix(5);
    } else if (name.size() > 4 && name.starts_with("alt+")) {
      mod |= VTERM_MOD_ALT;
      name.remove_prefix(4);
    } else if (name.size() > 6 && name.starts_with("shift+")) {
      mod |= VTERM_MOD_SHIFT;
      name.remove_prefix(6);
    } else {
      break;
    }
  }
  static const std::map<std::string_view, VTermKey> keys = {
      {"enter", VTERM_KEY_ENTER}, {"tab", VTERM_KEY_TAB},         {"backspace", VTERM_KEY_BACKSPACE},
      {"esc", VTERM_KEY_ESCAPE},  {"up", VTERM_KEY_UP},           {"down", VTERM_KEY_DOWN},
      {"left", VTERM_KEY_LEFT},   {"right", VTERM_KEY_RIGHT},     {"insert", VTERM_KEY_INS},
      {"delete", VTERM_KEY_DEL},  {"home", VTERM_KEY_HOME},       {"end", VTERM_KEY_END},
      {"pgup", VTERM_KEY_PAGEUP}, {"pgdown", VTERM_KEY_PAGEDOWN},
  };
  if (auto key = keys.find(name); key != keys.end()) {
    vterm_keyboard_key(vt_, key->second, static_cast<VTermModifier>(mod));
    return;
  }
  // Covers "f1" up to "f99", passed to vterm as function keys.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::isdigit(static_cast<unsigned char>(name[1]))) {
    vterm_keyboard_key(vt_, static_cast<VTermKey>(VTERM_KEY_FUNCTION(std::stoi(std::string(name.substr(1))))),
                       static_cast<VTermModifier>(mod));
    return;
  }
  std::string text = name == "space" ? std::string(" ") : std::string(name);
  // A terminal sends Ctrl+letter as the control byte (libvterm would use CSI u
  // for Ctrl+I, J and M) and Alt as an ESC prefix.
  if ((mod & VTERM_MOD_CTRL) != 0 && text.size() == 1) {
    // Masking with 0x1f turns a letter into its control byte; "ctrl+c" gives 0x63 & 0x1f = 0x03.
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])) & 0x1f);
  }
  if ((mod & VTERM_MOD_ALT) != 0) {
    text.insert(0, "\x1b");
  }
  sendKeys(text);
}

// Wraps the bytes in libvterm's paste start and end, so they reach the program marked as a paste
// when it has asked for bracketed paste.
void Terminal::paste(std::string_view text) {
  vterm_keyboard_start_paste(vt_);
  sendKeys(text);
  vterm_keyboard_end_paste(vt_);
}

// Holds one prompt at a time and replaces any earlier one. Only output written after this call is
// scanned. A negative limit means no limit; otherwise the limit counts on from the replies already
// sent, so with two sent and a limit of 1, replies stop after the third.
void Terminal::replyToEvery(std::string prompt, std::string reply, int limit) {
  prompt_ = std::move(prompt);
  reply_ = std::move(reply);
  replyLimit_ = limit < 0 ? -1 : replied_ + limit;
  promptScan_ = output_.size();
}

// Searches the raw output, not the screen, so each time the prompt is written it is answered once.
// The words must also sit together in the bytes, with no escape sequence between them.
void Terminal::replyToPrompts() {
  if (prompt_.empty()) {
    return;
  }
  for (auto at = output_.find(prompt_, promptScan_); at != std::string::npos;
       at = output_.find(prompt_, promptScan_)) {
    if (replyLimit_ >= 0 && replied_ >= replyLimit_) {
      return;
    }
    promptScan_ = at + prompt_.size();
    sendKeys(reply_);
    ++replied_;
  }
}

// Checks before the first pump, so a condition that already holds returns at once. It then pumps
// in slices of at most 50 ms, answering prompts and rechecking between them. When pump reports
// that nothing more can arrive, it makes one last check.
testing::AssertionResult Terminal::waitUntil(const std::function<bool()>& done, std::string_view what,
                                             milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    replyToPrompts();
    if (done()) {
      return testing::AssertionSuccess();
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= milliseconds{0}) {
      break;
    }
    if (!pump(std::min(left, milliseconds{50}))) {
      replyToPrompts();
      if (done()) {
        return testing::AssertionSuccess();
      }
      break;  // nothing more can arrive
    }
  }
  return testing::AssertionFailure() << "timed out waiting for " << what << "\n" << dump();
}

testing::AssertionResult Terminal::waitForText(std::string_view text, milliseconds timeout) {
  return waitUntil([&] { return screenText().find(text) != std::string::npos; },
                   "\"" + std::string(text) + "\" on the screen", timeout);
}

testing::AssertionResult Terminal::waitForTextGone(std::string_view text, milliseconds timeout) {
  return waitUntil([&] { return screenText().find(text) == std::string::npos; },
                   "\"" + std::string(text) + "\" to leave the screen", timeout);
}

// Keeps reading for the whole period, stopping early only once every descriptor has closed. Unlike
// waitUntil, it answers no prompts.
void Terminal::settle(milliseconds period) {
  auto deadline = std::chrono::steady_clock::now() + period;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!pump(std::max(left, milliseconds{1}))) {
      return;
    }
  }
}

// Succeeds once a whole quiet period passes with no new pty bytes, escape sequences included. A
// program that never stops drawing fails at the timeout.
testing::AssertionResult Terminal::waitForQuiet(milliseconds quiet, milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t before = output_.size();
    settle(quiet);
    if (output_.size() == before) {
      return testing::AssertionSuccess();
    }
  }
  return testing::AssertionFailure() << "the program kept drawing\n" << dump();
}

int Terminal::rows() const {
  int r = 0, c = 0;
  vterm_get_size(vt_, &r, &c);
  return r;
}

int Terminal::cols() const {
  int r = 0, c = 0;
  vterm_get_size(vt_, &r, &c);
  return c;
}

// One string per column, "" for a wide character's right half, so each index is a column.
std::vector<std::string> Terminal::rowCells(int r) const {
  std::vector<std::string> cells;
  for (int c = 0; c < cols(); ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    cells.push_back(cellText(cell));
  }
  return cells;
}

std::string Terminal::row(int r) const {
  std::string line;
  for (const auto& text : rowCells(r)) {
    line += text;
  }
  return rtrim(line);
}

// Rows are trimmed on the right, trailing blank rows are dropped, and every kept line ends in a
// newline; a blank screen gives "".
std::string Terminal::screenText() const {
  std::vector<std::string> lines;
  for (int r = 0; r < rows(); ++r) {
    lines.push_back(row(r));
  }
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  return text;
}

// A default colour is left empty; any other colour, indexed ones included, is converted to RGB so
// tests compare plain values.
Cell Terminal::cell(int r, int c) const {
  VTermScreenCell raw{};
  vterm_screen_get_cell(screen_, VTermPos{r, c}, &raw);
  Cell cell;
  cell.text = cellText(raw);
  cell.bold = raw.attrs.bold != 0;
  auto convert = [&](VTermColor colour, bool isDefault) -> std::optional<Rgb> {
    if (isDefault) {
      return std::nullopt;
    }
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return Rgb{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
  };
  cell.fg = convert(raw.fg, VTERM_COLOR_IS_DEFAULT_FG(&raw.fg));
  cell.bg = convert(raw.bg, VTERM_COLOR_IS_DEFAULT_BG(&raw.bg));
  return cell;
}

// Returns the first match, scanning from the top row. The byte offset of the match is mapped to
// its column, since one cell can take several bytes: with a three-byte "╭" in column 0, bytes 0 to
// 2 all map to column 0 and byte 3 maps to column 1. A match never spans two rows.
std::optional<std::pair<int, int>> Terminal::find(std::string_view text) const {
  for (int r = 0; r < rows(); ++r) {
    auto cells = rowCells(r);
    std::string line;
    std::vector<int> columnAt;  // byte offset -> column
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
      for (std::size_t i = 0; i < cells[c].size(); ++i) {
        columnAt.push_back(c);
      }
      line += cells[c];
    }
    if (auto at = line.find(text); at != std::string::npos) {
      return std::pair{r, columnAt[at]};
    }
  }
  return std::nullopt;
}

// Arguments are rows, then columns. vterm is resized first, so the program's redraw lands on a
// screen of the new size. TIOCSWINSZ then makes the kernel send SIGWINCH to the pty's foreground
// group.
void Terminal::resize(int newRows, int newCols) {
  vterm_set_size(vt_, newRows, newCols);
  vterm_screen_flush_damage(screen_);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(newRows);
  size.ws_col = static_cast<unsigned short>(newCols);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) {
    fail("TIOCSWINSZ");
  }
}

void Terminal::kill(int sig) {
  // Signals the program's pid only, not its process group.
  if (::kill(pid_, sig) != 0) {
    fail("kill");
  }
}

// Both descriptors must close: the side pipe, so the exit line and final modes are in, and the
// master, so the last output has been read. Afterwards stderr is drained without waiting. exit_
// can still be empty if no exit line ever came.
std::optional<ExitStatus> Terminal::waitExit(milliseconds timeout) {
  // Done when the supervisor has closed its channel (modes after are known)
  // and the pty has given its last byte.
  auto finished = [&] { return sideFd_ < 0 && master_ < 0; };
  if (!waitUntil(finished, "the program to end", timeout)) {
    return std::nullopt;
  }
  while (stderrFd_ >= 0 && pump(milliseconds{0})) {
  }
  return exit_;
}

// The state letter comes two characters after the last ')' of /proc/<pid>/stat, because the
// command name in parentheses may itself hold parentheses. 'T' means stopped.
testing::AssertionResult Terminal::waitStopped(milliseconds timeout) {
  auto stopped = [&] {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'T';
  };
  return waitUntil(stopped, "the program to stop", timeout);
}

// Reads the current modes through the master, and throws once the master has closed.
termios Terminal::modes() const {
  termios mode{};
  if (master_ < 0 || tcgetattr(master_, &mode) != 0) {
    fail("tcgetattr");
  }
  return mode;
}

std::string Terminal::modesNow() const {
  // The layout of `stty -g`: four flag words, then every control character, in hex.
  termios mode = modes();
  std::ostringstream out;
  // Each number is in hex without padding, and the whole c_cc array is written out.
  out << std::hex << mode.c_iflag << ':' << mode.c_oflag << ':' << mode.c_cflag << ':' << mode.c_lflag;
  for (cc_t c : mode.c_cc) {
    out << ':' << static_cast<unsigned>(c);
  }
  return out.str();
}

// The screen with its mode and cursor state, the program's stderr and its exit state, for use in
// failure messages.
std::string Terminal::dump() const {
  std::ostringstream out;
  out << "--- screen " << rows() << "x" << cols() << (altScreen_ ? " (alternate)" : " (normal)")
      << (cursorVisible_ ? ", cursor visible" : ", cursor hidden") << " ---\n"
      << screenText() << "--- stderr ---\n"
      << stderr_ << "--- process: " << (exit_ ? exit_->describe() : std::string("running")) << " ---";
  return out.str();
}

// Fails without sending anything if the label never shows. The keys go out as raw bytes, with no
// Enter added.
testing::AssertionResult press(Terminal& term, std::string_view label, std::string_view keys) {
  if (auto shown = term.waitForText(label); !shown) {
    return shown;
  }
  term.sendKeys(keys);
  return testing::AssertionSuccess();
}

testing::AssertionResult answer(Terminal& term, std::string_view label, std::string_view text) {
  // "\r" is the byte the Enter key sends.
  return press(term, label, std::string(text) + "\r");
}

// Counts occurrences in the raw output, overlapping ones included, since the search resumes one
// byte after each match: "aa" in "aaa" counts 2.
int timesWritten(const Terminal& term, std::string_view text) {
  int count = 0;
  for (auto at = term.output().find(text); at != std::string::npos; at = term.output().find(text, at + 1)) {
    ++count;
  }
  return count;
}

// To wait for a redraw of text already on the screen, pass the current count plus one.
testing::AssertionResult waitForWritten(Terminal& term, std::string_view text, int count) {
  return term.waitUntil([&] { return timesWritten(term, text) >= count; },
                        "\"" + std::string(text) + "\" written " + std::to_string(count) + " times");
}

// Scrollback lines first, then the current screen, giving the normal screen's whole history as
// text.
std::string normalScreenText(const Terminal& term) {
  std::string text;
  for (const auto& line : term.scrollback()) {
    text += line + "\n";
  }
  return text + term.screenText();
}

}  // namespace tarnwick::e2e
