// How long tarnwick takes from exec to a usable chooser, and how much memory it
// needs for it. The program runs in a pseudo-terminal 30x120; the clock stops
// when the chooser's footer word reaches the terminal, then "q" ends the run and
// wait4 reports the peak resident size. The peer is the floor of the method: a
// program that prints the same word at once, started the same way.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kMarker = "instantly";  // in the chooser's footer
constexpr int kTimeoutMs = 10'000;

struct Start {
  double seconds = 0;
  long maxRssKb = 0;
};

std::optional<Start> startOnce(std::vector<std::string> argv, std::string_view quitKeys) {
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 120;
  std::vector<char*> args;
  for (auto& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  char path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
  char term[] = "TERM=xterm-256color";
  char home[] = "HOME=/tmp";
  char* env[] = {path, term, home, nullptr};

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

  std::string seen;
  std::optional<double> seconds;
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
    if (!seconds) {
      seen.append(buffer, static_cast<std::size_t>(n));
      if (seen.find(kMarker) != std::string::npos) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!quitKeys.empty() && write(master, quitKeys.data(), quitKeys.size()) < 0) {
          break;
        }
      }
    }
  }
  if (!seconds) {
    kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  close(master);
  if (!seconds || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return Start{*seconds, usage.ru_maxrss};
}

void run(benchmark::State& state, const std::vector<std::string>& argv, std::string_view quitKeys) {
  long rss = 0;
  for (auto _ : state) {
    auto start = startOnce(argv, quitKeys);
    if (!start) {
      state.SkipWithError("the program did not show the marker and end cleanly");
      return;
    }
    state.SetIterationTime(start->seconds);
    rss = start->maxRssKb;
  }
  state.counters["maxRssKb"] = benchmark::Counter(static_cast<double>(rss));
}

void BM_StartupToChooser(benchmark::State& state) {
  run(state, {TARNWICK_BINARY}, "q");
}

void BM_StartupPeerEcho(benchmark::State& state) {
  run(state, {"/bin/echo", std::string(kMarker)}, "");
}

// Each repetition is one start; the median of 20 is the figure to read.
BENCHMARK(BM_StartupToChooser)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupPeerEcho)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
