// Parse and serialize speed of a generated smb.conf of about 10 MB.
//
//   parser_bench                        Google Benchmark runs, with bytes per second
//   parser_bench --write-sample FILE    writes the generated file (bench/parser_compare.sh)
//   parser_bench --roundtrip FILE       reads FILE, parses and serializes it once, writes the
//                                       result to standard output and the peak memory to
//                                       standard error
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "base/file.hpp"
#include "formats/share.hpp"
#include "formats/smb_conf.hpp"
#include "sample_conf.hpp"

namespace {

using tarnwick::bench::generateSample;
using tarnwick::bench::kSampleBytes;

const std::string& sample() {
  static const std::string s = generateSample(kSampleBytes);
  return s;
}

// The sample as the program holds a file it has read: parsing views it, with
// no copy.
const std::shared_ptr<const std::string>& sharedSample() {
  static const auto s = std::make_shared<const std::string>(sample());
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
    auto doc = tarnwick::parseConfig(sharedSample());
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
    std::string out = tarnwick::parseConfig(sharedSample())->serialize();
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
  // The peak before any reading: what the program costs without the file.
  const long beforeRead = peakKiB();
  auto doc = tarnwick::parseConfigFile(path);
  if (!doc) {
    std::fprintf(stderr, "parser_bench: %s\n", doc.error().message().c_str());
    return 1;
  }
  struct stat st{};
  const double size = ::stat(path, &st) == 0 ? static_cast<double>(st.st_size) / 1024.0 : 1.0;
  const long afterParse = peakKiB();
  std::string out = doc->serialize();
  const long afterSerialize = peakKiB();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fprintf(stderr,
               "peak memory: %.1f MB before reading, %.1f MB after reading and parsing, %.1f MB after "
               "serializing (file %.1f MB); the Document with the text it holds takes %.1fx the file size, "
               "the whole process %.1fx\n",
               beforeRead / 1024.0, afterParse / 1024.0, afterSerialize / 1024.0, size / 1024.0,
               static_cast<double>(afterParse - beforeRead) / size, static_cast<double>(afterParse) / size);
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
