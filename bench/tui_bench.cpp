// The cost of drawing dialogue screens (View), the work done after every key press.
// The peer is a plain copy of a screen of the same size: the floor any renderer pays.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/color.hpp"
#include "tui/menu.hpp"
#include "tui/textprompt.hpp"

namespace {

using namespace tarnwick::tui;

// Argument 0 gives ColorProfile::None and any other value TrueColor, so each Arg(0)->Arg(1) pair
// draws one screen without colour and one in full colour.
ColorProfile profileArg(const benchmark::State& state) {
  return state.range(0) == 0 ? ColorProfile::None : ColorProfile::TrueColor;
}

std::vector<MenuOption> chooserRows() {
  return {{"s", "server", "configure server shares", ""},
          {"c", "client", "configure client mounts", ""},
          {"q", "quit", "Quit", ""}};
}

// Every row carries long text in its last two fields, numbered from 1, so Arg-free callers get n
// rows of roughly equal width.
std::vector<MenuOption> numberedRows(int n) {
  std::vector<MenuOption> rows;
  for (int i = 1; i <= n; ++i) {
    rows.push_back(
        {std::to_string(i), "v" + std::to_string(i), "//fileserver/share" + std::to_string(i),
         "/mnt/share" + std::to_string(i) + "  cifs  credentials=/etc/tarnwick/cred" + std::to_string(i)});
  }
  return rows;
}

std::vector<MenuOption> serverRows() {
  return {{"a", "add", "Add share", ""},
          {"e", "edit", "Edit share", ""},
          {"d", "delete", "Delete share", ""},
          {"m", "mount", "Client mounts", ""},
          {"u", "users", "Users", ""},
          {"w", "write", "Write and exit", ""},
          {"q", "quit", "Quit", ""}};
}

// A header line comes first, so n shares give n + 1 lines: 6 for Arg(5), 501 for Arg(500).
std::vector<std::string> shareLines(int n) {
  std::vector<std::string> lines = {"Current shares:"};
  for (int i = 0; i < n; ++i) {
    lines.push_back("  share" + std::to_string(i) + " -> /srv/samba/share" + std::to_string(i));
  }
  return lines;
}

// Only view() is timed; building and sizing the model happen before the loop. bytes keeps the size
// of the last screen drawn, reported as a counter so runs can be compared by output size too.
void runView(benchmark::State& state, const Model& model) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string view = model.view();
    bytes = view.size();
    benchmark::DoNotOptimize(view);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Takes the model by value and returns the copy after a 120x40 size message, the pseudo-terminal
// size of the startup benchmark.
MenuModel sized(MenuModel m) {
  m.update(WindowSizeMsg{120, 40});
  return m;
}

void BM_ChooserView(benchmark::State& state) {
  runView(state,
          sized(MenuModel(standardTheme(profileArg(state)), "Choose A Workflow", "", {}, chooserRows())));
}
BENCHMARK(BM_ChooserView)->Arg(0)->Arg(1);

void BM_Menu40View(benchmark::State& state) {
  runView(state, sized(MenuModel(standardTheme(profileArg(state)), "Client Mounts", "40 lines", {},
                                 numberedRows(40))));
}
BENCHMARK(BM_Menu40View)->Arg(0)->Arg(1);

void BM_ServerMenuView(benchmark::State& state) {
  // Here the argument is the number of share lines in the intro, and the profile is always
  // TrueColor.
  runView(state, sized(MenuModel(standardTheme(ColorProfile::TrueColor), "Server Share Editor",
                                 "Working against /etc/samba/smb.conf",
                                 shareLines(static_cast<int>(state.range(0))), serverRows())));
}
BENCHMARK(BM_ServerMenuView)->Arg(5)->Arg(500);

void BM_TextPromptView(benchmark::State& state) {
  TextPromptModel m =
      newTextPromptModel(standardTheme(profileArg(state)), "Enter A Value", "Field-by-field configuration",
                         "Share folder", "/srv/samba/public", false);
  m.update(WindowSizeMsg{120, 40});
  runView(state, m);
}
BENCHMARK(BM_TextPromptView)->Arg(0)->Arg(1);

// The peer: copying a finished chooser screen.
void BM_CopyChooserScreen(benchmark::State& state) {
  // The screen is drawn once, outside the loop, with the same title, rows, profile and size as
  // BM_ChooserView, so the loop times only copying a string of that length.
  const std::string screen =
      sized(MenuModel(standardTheme(profileArg(state)), "Choose A Workflow", "", {}, chooserRows())).view();
  for (auto _ : state) {
    std::string copy = screen;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyChooserScreen)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
