// The server menu over Samba's registry, against `net conf list` on the same
// registry of 10,000 shares, in one run:
//
//   net conf list                the peer: the registry's text, which is what
//                                tarnwick reads (a whole process, started anew)
//   tarnwick to the server menu  exec on a 120x40 pty until the menu lists the
//                                shares, smb.conf including the registry
//   a key press                  the server menu's redraw after "down" with the
//                                10,000 registry shares against one with 5 shares
//
// The registry is made once (net conf import of 10,000 shares takes minutes)
// in a folder beside this program, and kept there for the next run. The two
// programs start in rounds, each once per round, so that load on the machine
// falls on both alike; the table at the end gives the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/registry.hpp"
#include "formats/smb_conf.hpp"
#include "tui/color.hpp"
#include "tui/menu.hpp"
#include "workflows/config_docs.hpp"
#include "workflows/server.hpp"

namespace {

using namespace tarnwick;

constexpr int kShares = 10'000;
constexpr int kRounds = 3;
constexpr int kTimeoutMs = 300'000;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Seconds from exec to exit of a program whose output goes to outFile (or nowhere).
std::optional<double> runOnce(const std::vector<std::string>& argv,
                              const std::string& outFile = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return std::nullopt;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Seconds from exec until the server menu lists the shares; "s" picks the
// server in the chooser, "q" leaves the menu.
std::optional<double> serverMenuOnce(const std::string& binary, const std::string& config) {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  std::vector<std::string> argv{binary, "-config", config};
  std::vector<char*> args;
  for (auto& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  char path[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  char term[] = "TERM=xterm-256color";
  char home[] = "HOME=/tmp";
  char lang[] = "LANG=C.UTF-8";
  char* env[] = {path, term, home, lang, nullptr};
  int master = -1;
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    return std::nullopt;
  }
  if (pid == 0) {
    execve(args[0], args.data(), env);
    _exit(127);
  }
  const char* markers[] = {"instantly", "(registry)"};
  const char* keys[] = {"s", "q"};
  std::size_t step = 0;
  std::optional<double> seconds;
  std::string seen;
  char buffer[65536];
  while (step < 2) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, kTimeoutMs) <= 0) {
      break;
    }
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(markers[step]) == std::string::npos) {
      continue;
    }
    if (step == 1) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    if (write(master, keys[step], 1) < 0) {
      break;
    }
    seen.clear();
    ++step;
  }
  // Drains the terminal until the program has ended.
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 10'000) <= 0 || read(master, buffer, sizeof buffer) <= 0) {
      break;
    }
  }
  if (!seconds) {
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(master);
  return seconds;
}

// The registry of 10,000 shares beside this program, made when it is not
// there yet. Its smb.conf, or empty when net is missing or fails.
std::string preparedRegistry() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path dir = self.parent_path() / ("registry-" + std::to_string(kShares));
  const std::string config = (dir / "smb.conf").string();
  if (std::filesystem::exists(dir / "ready")) {
    return config;
  }
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir / "var", ec);
  const std::string var = (dir / "var").string();
  std::ofstream(config) << "[global]\n    state directory = " << var << "\n    private dir = " << var
                        << "\n    lock directory = " << var << "\n    cache directory = " << var
                        << "\n    pid directory = " << var << "\n    include = registry\n";
  std::ofstream shares(dir / "shares.conf");
  for (int i = 0; i < kShares; ++i) {
    shares << "[share" << i << "]\n\tpath = /srv/samba/share" << i << "\n\tcomment = Files of team " << i
           << "\n\tread only = no\n\tvalid users = user" << i << "\n";
  }
  shares.close();
  std::fprintf(stderr, "registry_bench: making a registry of %d shares in %s (once; it takes minutes)\n",
               kShares, dir.c_str());
  if (!runOnce({"net", "-s", config, "conf", "import", (dir / "shares.conf").string()})) {
    std::fprintf(stderr, "registry_bench: net conf import failed\n");
    return "";
  }
  std::ofstream(dir / "ready") << "";
  return config;
}

struct Menu {
  Document file;
  Document registry;
};

Menu registryMenu(const std::string& listText) {
  Menu menu;
  menu.file = *parseConfig(std::string_view("[global]\n    include = registry\n"));
  menu.registry = *parseConfig(listText);
  return menu;
}

tui::MenuModel serverMenu(const ConfigDocs& docs) {
  const std::size_t shares = docs.file.shareCount() + (docs.registry ? docs.registry->shareCount() : 0);
  tui::MenuModel model(tui::standardTheme(tui::ColorProfile::TrueColor), "Server Share Editor",
                       "Working against /etc/samba/smb.conf and Samba's registry", serverMenuIntro(docs, 300),
                       serverMenuOptions());
  model.introNoun = "shares";
  model.introMore = shares > 300 ? shares - 300 : 0;
  model.update(tui::WindowSizeMsg{80, 24});
  return model;
}

struct Median {
  double ms = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median") {
        medians[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
            Median{run.GetAdjustedRealTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Median> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // The key presses of both sizes take turns, so that load on a shared
  // machine falls on both alike; the median of the repetitions counts.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (!runOnce({"net", "--version"})) {
    std::fprintf(stderr, "registry_bench: net is not installed (samba-common-bin); skipping\n");
    return 0;
  }
  const std::string config = preparedRegistry();
  if (config.empty()) {
    return 1;
  }
  const std::string listFile = std::filesystem::path(config).parent_path() / "list.txt";
  std::vector<double> net;
  std::vector<double> ours;
  for (int round = 0; round < kRounds; ++round) {
    auto listed = runOnce({"net", "-s", config, "conf", "list"}, listFile);
    auto opened = serverMenuOnce(TARNWICK_BINARY, config);
    if (!listed || !opened) {
      std::fprintf(stderr, "registry_bench: %s did not finish\n", listed ? "tarnwick" : "net conf list");
      return 1;
    }
    net.push_back(*listed);
    ours.push_back(*opened);
  }
  const std::string listText = readAll(listFile);
  auto replay = [](std::vector<double> seconds) {
    return [seconds, next = std::size_t{0}](benchmark::State& state) mutable {
      for (auto _ : state) {
        state.SetIterationTime(seconds.at(next++ % seconds.size()));
      }
    };
  };
  auto every = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Repetitions(kRounds)->ReportAggregatesOnly(true)->UseManualTime()->Unit(
        benchmark::kMillisecond);
  };
  every(benchmark::RegisterBenchmark("BM_NetConfList", replay(net)));
  every(benchmark::RegisterBenchmark("BM_ServerMenuRegistry", replay(ours)));

  // A key press: the registry's 10,000 shares against 5 of smb.conf.
  Menu large = registryMenu(listText);
  Document five = *parseConfig(std::string_view(
      "[global]\n[a]\n path = /a\n[b]\n path = /b\n[c]\n path = /c\n[d]\n path = /d\n[e]\n path = /e\n"));
  benchmark::RegisterBenchmark(
      "BM_KeyPress",
      [&](benchmark::State& state) {
        const bool registry = state.range(0) != 5;
        tui::MenuModel model = registry
                                   ? serverMenu(ConfigDocs{large.file, &large.registry, RegistryUse::Include})
                                   : serverMenu(ConfigDocs{five});
        for (auto _ : state) {
          model.update(tui::KeyMsg{"down"});
          std::string view = model.view();
          benchmark::DoNotOptimize(view);
        }
      })
      ->Arg(5)
      ->Arg(kShares)
      ->Repetitions(10)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMicrosecond);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& m = reporter.medians;
  const auto get = [&](const std::string& name) -> double {
    auto it = m.find(name);
    return it == m.end() ? 0 : it->second.ms;
  };
  const double listMs = get("BM_NetConfList");
  const double menuMs = get("BM_ServerMenuRegistry");
  std::printf("\nServer menu on a registry of %d shares (%zu bytes of net conf list), median of %d rounds:\n",
              kShares, listText.size(), kRounds);
  std::printf("  net conf list                     %9.1f ms\n", listMs);
  std::printf("  tarnwick exec to the server menu  %9.1f ms = %.3fx net conf list\n", menuMs,
              listMs > 0 ? menuMs / listMs : 0.0);
  const double small = get("BM_KeyPress/5");
  const double big = get("BM_KeyPress/" + std::to_string(kShares));
  std::printf(
      "Key press in the server menu, median of 10: %.2f us with 5 shares, %.2f us with %d registry shares = "
      "%.2fx\n",
      small, big, kShares, small > 0 ? big / small : 0.0);
  return 0;
}
