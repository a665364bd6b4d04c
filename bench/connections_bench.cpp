// The Connections screen on the answer of smbstatus --json for 1,000 sessions
// (each with a share connected and a file open, in Samba 4.17's shape) against
// one of 5: reading the text and drawing the first frame at 80x24, and a key
// press. The figure to read for the key press is the ratio of the 1,000 row
// to the 5 row; bench/connections_compare.sh sets reading and drawing against
// Python reading the same text with json.load.
//   connections_bench --write-sample FILE N   writes the text for N sessions
//   connections_bench --draw FILE             reads FILE, draws the first frame once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/smb_status.hpp"
#include "tui/color.hpp"
#include "tui/menu.hpp"
#include "workflows/connections.hpp"

namespace {

using namespace tarnwick;

// What smbstatus --json prints for n clients, each a guest with one share and
// one open file, in the layout of the recorded answer.
std::string sampleText(int n) {
  std::string sessions, tcons, files;
  for (int i = 0; i < n; ++i) {
    const std::string pid = std::to_string(20000 + i);
    const std::string id = std::to_string(1000000 + i);
    const std::string address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    const std::string server =
        R"({"pid": ")" + pid +
        R"(", "task_id": "0", "vnn": "4294967295", "unique_id": "17233978950672241770"})";
    sessions +=
        (i ? ", " : "") + ("\"" + id + "\": {\"session_id\": \"" + id + "\", \"server_id\": " + server +
                           ", \"uid\": 1001, \"gid\": 1001, \"username\": \"user" + std::to_string(i) +
                           "\", \"groupname\": \"staff\", \"remote_machine\": \"" + address +
                           "\", \"hostname\": \"ipv4:" + address +
                           ":36748\", \"session_dialect\": \"SMB3_11\", \"encryption\": {\"cipher\": "
                           "\"-\", \"degree\": \"none\"}, \"signing\": {\"cipher\": \"AES-128-GMAC\", "
                           "\"degree\": \"partial\"}}");
    tcons += (i ? ", " : "") + ("\"" + id + "\": {\"service\": \"share" + std::to_string(i % 40) +
                                "\", \"server_id\": " + server + ", \"tcon_id\": \"" + id +
                                "\", \"session_id\": \"" + id + "\", \"machine\": \"" + address +
                                "\", \"connected_at\": \"2026-12-17T13:53:28.566318+00:00\", \"encryption\": "
                                "{\"cipher\": \"-\", \"degree\": \"none\"}, \"signing\": {\"cipher\": \"-\", "
                                "\"degree\": \"none\"}}");
    files +=
        (i ? ", " : "") +
        ("\"/srv/share" + std::to_string(i % 40) + "/report" + std::to_string(i) +
         ".txt\": {\"service_path\": \"/srv/share" + std::to_string(i % 40) + "\", \"filename\": \"report" +
         std::to_string(i) +
         ".txt\", \"fileid\": {\"devid\": 65024, \"inode\": 10960918, \"extid\": 0}, "
         "\"num_pending_deletes\": 0, "
         "\"opens\": {\"" +
         pid + "/5\": {\"server_id\": " + server +
         ", \"uid\": 1001, \"share_file_id\": \"5\", \"sharemode\": {\"hex\": \"0x00000003\", \"READ\": "
         "true, "
         "\"WRITE\": true, \"DELETE\": false, \"text\": \"RW\"}, \"access_mask\": {\"hex\": \"0x00000001\", "
         "\"READ_DATA\": true, \"WRITE_DATA\": false, \"APPEND_DATA\": false, \"READ_EA\": false, "
         "\"WRITE_EA\": "
         "false, \"EXECUTE\": false, \"READ_ATTRIBUTES\": false, \"WRITE_ATTRIBUTES\": false, "
         "\"DELETE_CHILD\": "
         "false, \"DELETE\": false, \"READ_CONTROL\": false, \"WRITE_DAC\": false, \"SYNCHRONIZE\": false, "
         "\"ACCESS_SYSTEM_SECURITY\": false, \"text\": \"R\"}, \"caching\": {\"READ\": false, \"WRITE\": "
         "false, "
         "\"HANDLE\": false, \"hex\": \"0x00000000\", \"text\": \"\"}, \"oplock\": {}, \"lease\": {}, "
         "\"opened_at\": \"2026-12-17T13:53:29.390272+00:00\"}}}");
  }
  return "{\"timestamp\": \"2026-12-17T13:53:31.273812+0000\", \"version\": \"4.17.12-Debian\", "
         "\"smb_conf\": "
         "\"/etc/samba/smb.conf\", \"sessions\": {" +
         sessions + "}, \"tcons\": {" + tcons + "}, \"open_files\": {" + files + "}}";
}

// Reading and the first frame, as the screen does it.
std::string firstFrame(const std::string& text) {
  Result<SmbStatus> status = parseSmbStatusJson(text);
  if (!status) {
    std::fprintf(stderr, "connections_bench: %s\n", status.error().message().c_str());
    std::exit(1);
  }
  tui::MenuModel model(tui::standardTheme(tui::ColorProfile::TrueColor), "Connections",
                       connectionsSubtitle(*status), {}, connectionRows(*status));
  model.update(tui::WindowSizeMsg{80, 24});
  return model.view();
}

void BM_ConnectionsReadAndDraw(benchmark::State& state) {
  const std::string text = sampleText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string view = firstFrame(text);
    benchmark::DoNotOptimize(view);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ConnectionsReadAndDraw)->Arg(5)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ConnectionsKeyRedraw(benchmark::State& state) {
  const SmbStatus status = *parseSmbStatusJson(sampleText(static_cast<int>(state.range(0))));
  tui::MenuModel model(tui::standardTheme(tui::ColorProfile::TrueColor), "Connections",
                       connectionsSubtitle(status), {}, connectionRows(status));
  model.update(tui::WindowSizeMsg{80, 24});
  for (auto _ : state) {
    model.update(tui::KeyMsg{"down"});
    std::string view = model.view();
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ConnectionsKeyRedraw)->Arg(5)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-sample") == 0) {
    std::ofstream(argv[2], std::ios::binary) << sampleText(std::atoi(argv[3]));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--draw") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string view = firstFrame(text.str());
    return view.empty() ? 1 : 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
