// Time per call of the .env editor on files of 1,000, 10,000 and 100,000 lines: the pure
// rewrite (config::applyEnvSetting) and the whole update of a real file
// (config::updateEnvFile: read, rewrite, write a temporary file, flush, rename).
// Temporary files go to TMPDIR (or /tmp). Run with --benchmark_format=json for the numbers
// that bench/run_benchmarks.py turns into its table.

#include "config/env_file.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "S3_PUBLIC_URL";
// Two values of one length, so the file keeps its size from call to call.
constexpr std::string_view kValues[] = {"https://office-ab12.kelvane.net:7001",
                                        "https://office-cd34.kelvane.net:7001"};

// A .env file of `lines` lines shaped like the installer's (about 40 bytes each): settings
// with hexadecimal values, a comment every 50 lines, and the line of kKey in the middle.
std::string envContent(std::int64_t lines)
{
  std::string content;
  content.reserve(static_cast<std::size_t>(lines) * 42);
  char line[64];
  for (std::int64_t i = 0; i < lines; ++i) {
    if (i == lines / 2) {
      content += std::string(kKey) + "=" + std::string(kValues[0]) + "\n";
    } else if (i % 50 == 0) {
      std::snprintf(line, sizeof(line), "# settings block %lld\n", static_cast<long long>(i));
      content += line;
    } else {
      std::snprintf(line, sizeof(line), "SETTING_%06lld=%016llx%08llx\n", static_cast<long long>(i),
                    static_cast<unsigned long long>(i) * 2654435761ULL,
                    static_cast<unsigned long long>(i));
      content += line;
    }
  }
  return content;
}

void reportSize(benchmark::State& state, std::size_t bytes)
{
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations())
                          * static_cast<std::int64_t>(bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_ApplyEnvSetting(benchmark::State& state)
{
  const auto content = envContent(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    auto out = config::applyEnvSetting(content, kKey, kValues[++i % 2], config::Override::yes);
    benchmark::DoNotOptimize(out);
  }
  reportSize(state, content.size());
}

// A fresh directory below TMPDIR, removed when the benchmark ends.
struct ScratchDir
{
  fs::path path;

  ScratchDir()
  {
    std::string pattern = (fs::temp_directory_path() / "kelvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path = pattern;
    }
  }
  ~ScratchDir()
  {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void BM_UpdateEnvFile(benchmark::State& state)
{
  const ScratchDir dir;
  const auto content = envContent(state.range(0));
  std::ofstream(dir.path / ".env", std::ios::binary) << content;
  std::size_t i = 0;
  for (auto _ : state) {
    auto r =
        config::updateEnvFile(dir.path.string(), kKey, kValues[++i % 2], config::Override::yes);
    if (!r) {
      state.SkipWithError(r.error().error.message.c_str());
      break;
    }
  }
  if (fs::file_size(dir.path / ".env") != content.size()) {
    state.SkipWithError("the rewritten .env changed its size");
  }
  reportSize(state, content.size());
}

// The disk flushes of updateEnvFile wait without using the CPU, so wall time is what counts.
BENCHMARK(BM_ApplyEnvSetting)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_UpdateEnvFile)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
