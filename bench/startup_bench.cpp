// How long programs take from exec to their first frame on a 120x40
// pseudo-terminal, and how much memory they need for it, in one run:
//
//   tarnwick's chooser          the clock stops when its footer reaches the terminal, the
//                               peak resident size is read then, and "q" ends it
//   a bare C program            built here from bench/first_frame_peer.c: raw mode, the
//                               alternate screen and the very bytes tarnwick wrote for
//                               its first frame; the floor for a frame
//   whiptail and dialog menus   the same three rows, when installed
//   the server menu             tarnwick opening the server menu on a generated 10 MB
//                               smb.conf, against `testparm -s` reading the same file
//
// Each figure is the median of its repetitions; the first-frame programs start
// in rounds, each once per round, so that they share the machine's load alike.
// The table at the end gives each figure as a ratio against its peer measured
// in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sample_conf.hpp"

namespace {

constexpr int kTimeoutMs = 60'000;
constexpr std::string_view kChooserMarker = "instantly";  // in the menu footer

// One wait for a text on the terminal, then the keys to type once it is there.
struct Step {
  std::string marker;
  std::string keys;
};

struct Start {
  double seconds = 0;  // exec to the last step's marker
  long maxRssKb = 0;
  std::string output;  // everything read up to the last marker
};

// The peak resident size of a running program, from /proc. wait4's figure
// would not do: a child forked from this benchmark, which holds a 10 MB
// sample, starts with this process's size as its peak.
long peakOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      return std::atol(line.c_str() + 6);
    }
  }
  return 0;
}

std::optional<Start> startOnce(std::vector<std::string> argv, const std::vector<Step>& steps) {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  std::vector<char*> args;
  for (auto& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  char path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
  char term[] = "TERM=xterm-256color";
  char home[] = "HOME=/tmp";
  char lang[] = "LANG=C.UTF-8";
  char* env[] = {path, term, home, lang, nullptr};

  int master = -1;
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    return std::nullopt;
  }
  if (pid == 0) {
    execve(args[0], args.data(), env);
    _exit(127);
  }

  Start start;
  std::size_t step = 0;
  std::string seen;
  char buffer[65536];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, kTimeoutMs) <= 0) {
      break;  // timed out: counted as a failed start below
    }
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) {
      break;  // EIO: the program has ended and closed the terminal
    }
    if (step == steps.size()) {
      continue;
    }
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(steps[step].marker) == std::string::npos) {
      continue;
    }
    if (step + 1 == steps.size()) {
      start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      start.output = seen;
      start.maxRssKb = peakOf(pid);  // the frame is drawn: what it took is the peak
    }
    const std::string& keys = steps[step].keys;
    if (!keys.empty() && write(master, keys.data(), keys.size()) < 0) {
      break;
    }
    seen.clear();
    ++step;
  }
  if (step != steps.size()) {
    kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  close(master);
  if (step != steps.size() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return start;
}

// A program that only reads, with its output thrown away: exec to exit. With
// peakFile, argv runs under /usr/bin/time, which writes the peak resident size
// of a child forked from a small process there.
std::optional<Start> runOnce(std::vector<std::string> argv, const std::string& peakFile = "") {
  if (!peakFile.empty()) {
    argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Start start;
  start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  if (!peakFile.empty()) {
    std::ifstream peak(peakFile);
    peak >> start.maxRssKb;
  }
  return start;
}

template <typename Runner>
void measure(benchmark::State& state, Runner runner) {
  long rss = 0;
  for (auto _ : state) {
    auto start = runner();
    if (!start) {
      state.SkipWithError("the program did not show its frame and end cleanly");
      return;
    }
    state.SetIterationTime(start->seconds);
    rss = start->maxRssKb;
  }
  state.counters["maxRssKb"] = benchmark::Counter(static_cast<double>(rss));
}

struct Median {
  double ms = 0;
  double rssKb = 0;
};

// Keeps every median for the ratio table and prints the runs as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median") {
        Median m;
        m.ms = run.GetAdjustedRealTime();
        if (auto it = run.counters.find("maxRssKb"); it != run.counters.end()) {
          m.rssKb = it->second.value;
        }
        medians[run.run_name.function_name] = m;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Median> medians;
};

std::string tempDir() {
  std::string dir = "/tmp/tarnwick-startup-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("startup_bench: mkdtemp");
    std::exit(1);
  }
  return dir;
}

bool writeText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

// Builds the bare C program around the bytes tarnwick wrote for its first
// frame; empty when there is no C compiler.
std::string buildPeer(const std::string& dir, std::string_view frame) {
  std::string header = "static const char kFrame[] =\n\"";
  for (unsigned char c : frame) {
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    header += octal;
    if (c == '\n') {
      header += "\"\n\"";
    }
  }
  header += "\";\n";
  if (!writeText(dir + "/first_frame.h", header)) {
    return "";
  }
  const std::string peer = dir + "/first_frame_peer";
  auto built = runOnce({"/usr/bin/cc", "-O2", "-I", dir, "-o", peer,
                        std::string(TARNWICK_BENCH_SOURCES) + "/first_frame_peer.c"});
  return built ? peer : "";
}

bool executable(const char* path) {
  return access(path, X_OK) == 0;
}

double mb(double kib) {
  return kib / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  // TARNWICK_BENCH_BINARY measures another build of the program, such as the
  // one before a change, with the same peers.
  const char* other = std::getenv("TARNWICK_BENCH_BINARY");
  const std::string binary = other != nullptr && *other != '\0' ? other : TARNWICK_BINARY;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  const std::string dir = tempDir();
  const std::vector<Step> chooser{{std::string(kChooserMarker), "q"}};

  auto first = startOnce({binary}, chooser);
  if (!first) {
    std::fprintf(stderr, "startup_bench: %s did not show its chooser\n", binary.c_str());
    return 1;
  }
  const std::string frame = first->output;
  const std::string peer = buildPeer(dir, frame);

  auto every = [](benchmark::internal::Benchmark* b, int repetitions) {
    b->Iterations(1)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  // The first-frame programs start in rounds, each once per round in turn, so
  // that a burst of load on the machine falls on all of them alike rather than
  // on whichever ran during it; each benchmark then reports its own starts.
  struct Contender {
    std::string name;
    std::function<std::optional<Start>()> start;
    std::vector<std::optional<Start>> starts;
    std::size_t replayed = 0;
  };
  std::vector<Contender> contenders;
  contenders.push_back({"BM_FirstFrameTarnwick", [&] { return startOnce({binary}, chooser); }, {}});
  if (!peer.empty()) {
    contenders.push_back({"BM_FirstFrameBareC", [&] { return startOnce({peer}, chooser); }, {}});
  } else {
    std::fprintf(stderr, "startup_bench: cannot build the bare C peer with /usr/bin/cc\n");
  }
  const std::vector<std::string> rows{"s",   "configure server shares", "c", "configure client mounts", "q",
                                      "Quit"};
  for (const char* tool : {"/usr/bin/whiptail", "/usr/bin/dialog"}) {
    if (!executable(tool)) {
      std::fprintf(stderr, "startup_bench: %s is not installed; skipping it\n", tool);
      continue;
    }
    std::vector<std::string> command{tool, "--title", "Choose A Workflow", "--menu", "", "20", "70", "3"};
    command.insert(command.end(), rows.begin(), rows.end());
    const std::string name =
        std::string("BM_FirstFrame") + (std::string_view(tool).ends_with("whiptail") ? "Whiptail" : "Dialog");
    // Enter picks the first row and ends the menu with status 0.
    contenders.push_back({name, [command] { return startOnce(command, {{"client mounts", "\r"}}); }, {}});
  }
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    for (auto& c : contenders) {
      c.starts.push_back(c.start());
    }
  }
  for (auto& c : contenders) {
    every(benchmark::RegisterBenchmark(c.name.c_str(),
                                       [&c](benchmark::State& s) {
                                         measure(s,
                                                 [&] { return c.starts.at(c.replayed++ % c.starts.size()); });
                                       }),
          kRounds);
  }

  // The large configuration: the server menu against testparm on the same file.
  const std::string sample = dir + "/smb.conf";
  const std::string text = tarnwick::bench::generateSample(tarnwick::bench::kSampleBytes);
  std::size_t lines = 0;
  std::size_t shares = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    lines += text[i] == '\n' ? 1 : 0;
    shares += (text[i] == '[' && (i == 0 || text[i - 1] == '\n')) ? 1 : 0;
  }
  shares -= 1;  // [global]
  if (!writeText(sample, text)) {
    std::fprintf(stderr, "startup_bench: cannot write %s\n", sample.c_str());
    return 1;
  }
  const std::vector<Step> serverMenu{{std::string(kChooserMarker), "s"}, {"Current shares", "q"}};
  every(benchmark::RegisterBenchmark("BM_ServerMenuLargeFile",
                                     [&](benchmark::State& s) {
                                       measure(s, [&] {
                                         return startOnce({binary, "-config", sample}, serverMenu);
                                       });
                                     }),
        5);
  if (executable("/usr/bin/testparm")) {
    every(benchmark::RegisterBenchmark("BM_TestparmLargeFile",
                                       [&](benchmark::State& s) {
                                         measure(s, [&] {
                                           return runOnce({"/usr/bin/testparm", "-s", sample},
                                                          executable("/usr/bin/time") ? dir + "/peak" : "");
                                         });
                                       }),
          3);
  } else {
    std::fprintf(stderr, "startup_bench: testparm is not installed; skipping it\n");
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& m = reporter.medians;
  auto get = [&](const char* name) -> const Median* {
    auto it = m.find(name);
    return it == m.end() ? nullptr : &it->second;
  };
  std::printf(
      "\nFirst frame on a 120x40 pty, median of %d rounds (tarnwick wrote %zu bytes up to its footer):\n",
      kRounds, frame.size());
  const Median* ours = get("BM_FirstFrameTarnwick");
  if (ours != nullptr) {
    std::printf("  %-18s %8.2f ms %7.2f MB\n", "tarnwick", ours->ms, mb(ours->rssKb));
  }
  const std::pair<const char*, const char*> peers[] = {{"BM_FirstFrameBareC", "bare C program"},
                                                       {"BM_FirstFrameWhiptail", "whiptail menu"},
                                                       {"BM_FirstFrameDialog", "dialog menu"}};
  for (const auto& [name, label] : peers) {
    const Median* x = get(name);
    if (x == nullptr || ours == nullptr) {
      continue;
    }
    std::printf("  %-18s %8.2f ms %7.2f MB   tarnwick takes %.2fx its time and %.2fx its memory\n", label,
                x->ms, mb(x->rssKb), ours->ms / x->ms, x->rssKb > 0 ? ours->rssKb / x->rssKb : 0.0);
  }
  const Median* server = get("BM_ServerMenuLargeFile");
  if (server != nullptr) {
    const double fileKb = static_cast<double>(text.size()) / 1024.0;
    std::printf("\nServer menu on a %.1f MB smb.conf (%zu shares, %zu lines), median of 5:\n", mb(fileKb),
                shares, lines);
    std::printf("  tarnwick exec to the server menu  %8.1f ms, peak memory %.1f MB = %.2fx the file\n",
                server->ms, mb(server->rssKb), server->rssKb / fileKb);
    if (const Median* testparm = get("BM_TestparmLargeFile")) {
      std::printf(
          "  testparm -s on the same file      %8.1f ms, peak memory %.1f MB; tarnwick takes %.3fx its "
          "time\n",
          testparm->ms, mb(testparm->rssKb), server->ms / testparm->ms);
    }
  }
  std::remove((dir + "/first_frame.h").c_str());
  std::remove(peer.c_str());
  std::remove(sample.c_str());
  std::remove((dir + "/peak").c_str());
  rmdir(dir.c_str());
  return 0;
}
