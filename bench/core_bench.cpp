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

std::string map_of(const benchmark::State& state) {
  return bench::generate_map(static_cast<std::size_t>(state.range(0)));
}

// Reading takes the file's bytes over: each run reads a copy, made with the
// clock stopped, into a fresh table.
bool read_copy(benchmark::State& state, const std::string& bytes,
               mapfile::map_table& table) {
  state.PauseTiming();
  std::string copy = bytes;
  state.ResumeTiming();
  return mapfile::read_map(std::move(copy), table);
}

// Renders the new file into a sink that only counts it.
std::size_t render(const mapfile::map_table& table) {
  std::size_t written = 0;
  mapfile::render_map(table, [&written](std::string_view piece) {
    written += piece.size();
    return true;
  });
  return written;
}

void read(benchmark::State& state) {
  const std::string bytes = map_of(state);
  for (auto _ : state) {
    mapfile::map_table table;
    benchmark::DoNotOptimize(read_copy(state, bytes, table));
  }
  report(state, bytes);
}

void pair(benchmark::State& state) {
  const std::string bytes = map_of(state);
  mapfile::map_table table;
  mapfile::read_map(bytes, table);
  for (auto _ : state) {
    plan::pairrecords(table.line);
    benchmark::ClobberMemory();
  }
  report(state, bytes);
}

void write(benchmark::State& state) {
  const std::string bytes = map_of(state);
  mapfile::map_table table;
  mapfile::read_map(bytes, table);
  plan::pairrecords(table.line);
  for (auto _ : state) benchmark::DoNotOptimize(render(table));
  report(state, bytes);
}

void convert(benchmark::State& state) {
  const std::string bytes = map_of(state);
  for (auto _ : state) {
    mapfile::map_table table;
    read_copy(state, bytes, table);
    plan::pairrecords(table.line);
    benchmark::DoNotOptimize(render(table));
  }
  report(state, bytes);
}

BENCHMARK(read)->Arg(20)->Arg(10000)->Arg(1000000);
BENCHMARK(pair)->Arg(20)->Arg(10000)->Arg(1000000);
BENCHMARK(write)->Arg(20)->Arg(10000)->Arg(1000000);
BENCHMARK(convert)->Arg(20)->Arg(10000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
