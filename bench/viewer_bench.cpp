// A key press in the diff viewer: scrolling one line and drawing the screen. Only
// the lines on the screen are formatted, so a diff of 50,000 lines should cost
// what one of 50 does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/viewer.hpp"

namespace {

using namespace tarnwick::tui;

std::vector<std::string> diffLines(int n) {
  std::vector<std::string> lines{"--- /etc/samba/smb.conf (on disk)",
                                 "+++ /etc/samba/smb.conf (after Write)"};
  for (int i = 0; i < n; ++i) {
    const char mark = i % 3 == 0 ? '+' : (i % 3 == 1 ? '-' : ' ');
    lines.push_back(std::string(1, mark) + "    path = /srv/samba/share" + std::to_string(i));
  }
  return lines;
}

void BM_ViewerKeyPress(benchmark::State& state) {
  ViewerModel model(standardTheme(ColorProfile::TrueColor), "Review Changes",
                    "What \"Write and exit\" would change in /etc/samba/smb.conf",
                    diffLines(static_cast<int>(state.range(0))));
  model.update(WindowSizeMsg{80, 24});
  model.update(KeyMsg{"pgdown"});
  bool down = true;
  for (auto _ : state) {
    // Back and forth, so the end of a short text is never reached.
    model.update(KeyMsg{down ? "j" : "k"});
    down = !down;
    std::string view = model.view();
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ViewerKeyPress)->Arg(50)->Arg(50'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
