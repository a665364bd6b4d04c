// Parse and serialize speed of a generated smb.conf of about 10 MB.
//
//   parser_bench                        Google Benchmark runs, with bytes per second
//   parser_bench --write-sample FILE    writes the generated file (bench/parser_compare.sh)
//   parser_bench --roundtrip FILE       reads FILE, parses and serializes it once, writes the
//                                       result to standard output and the peak memory to
//                                       standard error
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/file.hpp"
#include "formats/smb_conf.hpp"
#include "formats/share.hpp"

namespace {

constexpr std::size_t kSampleBytes = 10 * 1024 * 1024;

// A large but ordinary smb.conf: a commented global section, then shares with
// comments, blank lines, aliases, commented-out settings and mixed spacing.
std::string generateSample(std::size_t target) {
  std::string out =
      "# Generated for the parser benchmark.\n"
      "# One global section and many shares.\n"
      "\n"
      "[global]\n"
      "   workgroup = BENCH\n"
      "   server string = %h server (Samba, Debian)\n"
      "   log file = /var/log/samba/log.%m\n"
      "   max log size = 1000\n"
      "   map to guest = bad user\n"
      ";   interfaces = 127.0.0.0/8 eth0\n"
      "\n";
  static const char* const kUsers[] = {"alice", "bob", "carol", "dave", "@staff", "+media"};
  for (std::size_t i = 0; out.size() < target; ++i) {
    std::string n = std::to_string(i);
    out += "# Share " + n + ": kept for the team, ask before changing it\n";
    out += "[share" + n + "]\n";
    out += "   comment = Files of project " + n + " = archive\n";
    out += "   path = /srv/samba/projects/share" + n + "\n";
    out += (i % 2 == 0) ? "   browseable = yes\n" : "\tbrowsable=no\n";
    out += (i % 3 == 0) ? "   readonly = no\n" : "   Read Only = Yes\n";
    out += "   guest ok = no\n";
    out += "   valid users = ";
    out += kUsers[i % 6];
    out += ", ";
    out += kUsers[(i + 1) % 6];
    out += " ";
    out += kUsers[(i + 3) % 6];
    out += "\n";
    out += ";   write list = root, @lpadmin\n";
    out += "   create mask = 0664\n";
    out += "   directory mask = 0775\n";
    out += "\n";
  }
  return out;
}

const std::string& sample() {
  static const std::string s = generateSample(kSampleBytes);
  return s;
}

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The floor: only finding the line ends, as wc -l does.
void BM_CountLines(benchmark::State& state) {
  const std::string& text = sample();
  for (auto _ : state) {
    std::size_t lines = 0;
    for (const char* p = text.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p))) != nullptr;
         ++p) {
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountLines)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  const std::string& text = sample();
  for (auto _ : state) {
    auto doc = tarnwick::parseConfig(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State& state) {
  auto doc = tarnwick::parseConfig(sample());
  for (auto _ : state) {
    std::string out = doc->serialize();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample().size()));
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

void BM_ParseSerialize(benchmark::State& state) {
  const std::string& text = sample();
  for (auto _ : state) {
    std::string out = tarnwick::parseConfig(text)->serialize();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSerialize)->Unit(benchmark::kMillisecond);

// Reading every share as the share editor does at start.
void BM_ShareFromSection(benchmark::State& state) {
  auto doc = tarnwick::parseConfig(sample());
  for (auto _ : state) {
    for (const auto& s : doc->shareSections()) {
      auto cfg = tarnwick::shareFromSection(*s);
      benchmark::DoNotOptimize(cfg);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample().size()));
}
BENCHMARK(BM_ShareFromSection)->Unit(benchmark::kMillisecond);

int writeSample(const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << sample();
  out.close();
  if (!out) {
    std::fprintf(stderr, "parser_bench: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

int roundtrip(const char* path) {
  auto text = tarnwick::readFile(path);
  if (!text) {
    std::fprintf(stderr, "parser_bench: %s\n", text.error().message().c_str());
    return 1;
  }
  const long afterRead = peakKiB();
  auto doc = tarnwick::parseConfig(*text);
  if (!doc) {
    std::fprintf(stderr, "parser_bench: %s\n", doc.error().message().c_str());
    return 1;
  }
  const long afterParse = peakKiB();
  std::string out = doc->serialize();
  const long afterSerialize = peakKiB();
  std::fwrite(out.data(), 1, out.size(), stdout);
  const double size = static_cast<double>(text->size()) / 1024.0;
  std::fprintf(stderr,
               "peak memory: %.1f MB after reading, %.1f MB after parsing, %.1f MB after serializing "
               "(file %.1f MB); the Document takes %.1fx the file size, the whole parse %.1fx\n",
               afterRead / 1024.0, afterParse / 1024.0, afterSerialize / 1024.0, size / 1024.0,
               static_cast<double>(afterParse - afterRead) / size, static_cast<double>(afterParse) / size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-sample") == 0) {
    return writeSample(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "--roundtrip") == 0) {
    return roundtrip(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
