// The server menu for a configuration of 43,862 shares (the 10 MB file) against
// one of 5: opening it (the intro built from the Document, the model, the first
// View) and redrawing it after a key press (Update, then View), and the same
// key press in the share chooser. The 5-share menu is the peer; the figure to
// read is the ratio of the large row to the 5 row. The screen is 80x24, where
// the intro is shortened and the chooser's rows scroll.
#include <benchmark/benchmark.h>

#include <string>

#include "formats/smb_conf.hpp"
#include "tui/color.hpp"
#include "tui/menu.hpp"
#include "workflows/server.hpp"
#include "workflows/shares.hpp"

namespace {

using namespace tarnwick;

Document configWithShares(int n) {
  std::string text = "[global]\n   workgroup = HOME\n   server role = standalone server\n";
  for (int i = 0; i < n; ++i) {
    const std::string name = "share" + std::to_string(i);
    text += "\n[" + name + "]\n   path = /srv/samba/" + name + "\n   comment = Files of team " +
            std::to_string(i) +
            "\n   browseable = yes\n   read only = no\n   guest ok = no\n   valid users = user" +
            std::to_string(i) + "\n";
  }
  auto doc = parseConfig(text);
  return doc ? *doc : Document{};
}

tui::MenuModel serverMenu(const Document& doc) {
  // As the server menu gives it: the first 300 shares, the rest counted.
  const std::size_t shares = doc.shareCount();
  tui::MenuModel model(tui::standardTheme(tui::ColorProfile::TrueColor), "Server Share Editor",
                       "Working against /etc/samba/smb.conf", serverMenuIntro(doc, 300), serverMenuOptions());
  model.introNoun = "shares";
  model.introMore = shares > 300 ? shares - 300 : 0;
  model.update(tui::WindowSizeMsg{80, 24});
  return model;
}

void BM_ServerMenuOpen(benchmark::State& state) {
  const Document doc = configWithShares(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tui::MenuModel model = serverMenu(doc);
    std::string view = model.view();
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ServerMenuOpen)->Arg(5)->Arg(43862)->Unit(benchmark::kMicrosecond);

void BM_ServerMenuKeyRedraw(benchmark::State& state) {
  tui::MenuModel model = serverMenu(configWithShares(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    model.update(tui::KeyMsg{"down"});
    std::string view = model.view();
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ServerMenuKeyRedraw)->Arg(5)->Arg(43862)->Unit(benchmark::kMicrosecond);

void BM_ShareChooserKeyRedraw(benchmark::State& state) {
  const Document doc = configWithShares(static_cast<int>(state.range(0)));
  tui::MenuModel model(tui::standardTheme(tui::ColorProfile::TrueColor), "Choose A Share",
                       "Select the share you want to work with.", {}, shareMenuOptions(doc));
  model.update(tui::WindowSizeMsg{80, 24});
  for (auto _ : state) {
    model.update(tui::KeyMsg{"down"});
    std::string view = model.view();
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ShareChooserKeyRedraw)->Arg(5)->Arg(43862)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
