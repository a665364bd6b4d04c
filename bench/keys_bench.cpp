// Key decoding throughput and the cost of redrawing one changed line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tui/keys.hpp"
#include "tui/renderer.hpp"

namespace {

using namespace std::chrono_literals;
using tarnwick::tui::Decoded;

// Typing, arrows in three terminals' forms, UTF-8 and a short paste.
std::string mixedInput() {
  const std::string piece =
      "share name\x1b[A\x1b[B\x1bOC\x1b[1~\x1b[4~\x1b[3~\x1b[1;5D\x7f\r"
      "dépôt 日本語 😀\x1b[200~/srv/pasted path\x1b[201~\x1bx\x03";
  std::string input;
  while (input.size() < (1 << 16)) {
    input += piece;
  }
  return input;
}

void BM_DecodeMixedInput(benchmark::State& state) {
  const std::string input = mixedInput();
  std::size_t keys = 0;
  for (auto _ : state) {
    std::string_view rest = input;
    while (!rest.empty()) {
      const Decoded d = tarnwick::tui::decodeKey(rest, 0ms);
      keys += d.kind == Decoded::Kind::Key;
      benchmark::DoNotOptimize(d);
      rest.remove_prefix(d.used);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["keys"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMixedInput);

// A 40-line frame of styled rows like a menu's, 80 cells wide.
std::vector<std::string> frame(int cursor) {
  std::vector<std::string> lines;
  for (int row = 0; row < 40; ++row) {
    std::string line = "\x1b[38;2;217;115;63m" + std::string(row == cursor ? "┃" : "│") + "\x1b[0m ";
    line += "\x1b[1m" + std::to_string(row + 1) + "\x1b[0m  Share number " + std::to_string(row);
    line += std::string(60, ' ');
    lines.push_back(line);
  }
  return lines;
}

// The diff reads lines that point into the frame kept.
std::vector<std::string_view> views(const std::vector<std::string>& lines) {
  return {lines.begin(), lines.end()};
}

void BM_RenderOneChangedLine(benchmark::State& state) {
  const auto before = frame(3);
  auto after = before;
  after[17] = frame(17)[17];
  const auto beforeLines = views(before);
  const auto afterLines = views(after);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnwick::tui::renderDiff(beforeLines, afterLines, {80, 50}, false));
  }
}
BENCHMARK(BM_RenderOneChangedLine);

// The same frame painted whole, as after a resize: what the diff saves.
void BM_RepaintWholeFrame(benchmark::State& state) {
  const auto kept = frame(3);
  const auto lines = views(kept);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnwick::tui::renderDiff({}, lines, {80, 50}, true));
  }
}
BENCHMARK(BM_RepaintWholeFrame);

}  // namespace

BENCHMARK_MAIN();
