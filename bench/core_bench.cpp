// The conversion core on generated map files: reading, pairing and writing
// apart and together.
#include <benchmark/benchmark.h>

#include <string>

#include "mapfile/reader.h"
#include "mapfile/writer.h"
#include "mapgen.h"
#include "plan/pairing.h"

namespace {

using namespace tanvex;

void report(benchmark::State& state, const std::string& bytes) {
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Reading takes the file's bytes over; the copy it is handed is made with the
// clock stopped.
void read(benchmark::State& state) {
  const std::string bytes =
      bench::generate_map(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = bytes;
    mapfile::map_table table;
    state.ResumeTiming();
    benchmark::DoNotOptimize(mapfile::read_map(std::move(copy), table));
  }
  report(state, bytes);
}

void pair(benchmark::State& state) {
  const std::string bytes =
      bench::generate_map(static_cast<std::size_t>(state.range(0)));
  mapfile::map_table table;
  mapfile::read_map(bytes, table);
  for (auto _ : state) {
    plan::pairrecords(table.line);
    benchmark::ClobberMemory();
  }
  report(state, bytes);
}

void write(benchmark::State& state) {
  const std::string bytes =
      bench::generate_map(static_cast<std::size_t>(state.range(0)));
  mapfile::map_table table;
  mapfile::read_map(bytes, table);
  plan::pairrecords(table.line);
  for (auto _ : state) {
    std::size_t written = 0;
    mapfile::render_map(table, [&written](std::string_view piece) {
      written += piece.size();
      return true;
    });
    benchmark::DoNotOptimize(written);
  }
  report(state, bytes);
}

void convert(benchmark::State& state) {
  const std::string bytes =
      bench::generate_map(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = bytes;
    mapfile::map_table table;
    state.ResumeTiming();
    mapfile::read_map(std::move(copy), table);
    plan::pairrecords(table.line);
    std::size_t written = 0;
    mapfile::render_map(table, [&written](std::string_view piece) {
      written += piece.size();
      return true;
    });
    benchmark::DoNotOptimize(written);
  }
  report(state, bytes);
}

BENCHMARK(read)->Arg(20)->Arg(10000)->Arg(1000000);
BENCHMARK(pair)->Arg(20)->Arg(10000)->Arg(1000000);
BENCHMARK(write)->Arg(20)->Arg(10000)->Arg(1000000);
BENCHMARK(convert)->Arg(20)->Arg(10000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
