// The conversion core on generated map files: the first pass, the second,
// and both together, from memory into a sink that only counts.
#include <benchmark/benchmark.h>

#include <string>

#include "mapgen.h"
#include "plan/convert.h"

namespace {

using namespace tanvex;

void report(benchmark::State& state, const std::string& bytes) {
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Realistic records, or with a second argument of 1 the tiniest.
std::string map_of(const benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  return state.range(1) == 1 ? bench::generate_dense_map(records)
                             : bench::generate_map(records);
}

// Renders the converted file into a sink that only counts.
bool render(plan::conversion& converting, std::size_t& written) {
  return converting.render([&written](std::string_view text) {
    written += text.size();
    return true;
  }) == plan::rendered::done;
}

void scan(benchmark::State& state) {
  const std::string bytes = map_of(state);
  for (auto _ : state) {
    plan::conversion converting(plan::memory_source(bytes), bytes.size());
    benchmark::DoNotOptimize(converting.scan());
  }
  report(state, bytes);
}

void write(benchmark::State& state) {
  const std::string bytes = map_of(state);
  plan::conversion converting(plan::memory_source(bytes), bytes.size());
  converting.scan();
  for (auto _ : state) {
    std::size_t written = 0;
    benchmark::DoNotOptimize(render(converting, written));
  }
  report(state, bytes);
}

void convert(benchmark::State& state) {
  const std::string bytes = map_of(state);
  for (auto _ : state) {
    plan::conversion converting(plan::memory_source(bytes), bytes.size());
    converting.scan();
    std::size_t written = 0;
    benchmark::DoNotOptimize(render(converting, written));
  }
  report(state, bytes);
}

// Records, and whether they are the tiniest.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({20, 0})
      ->Args({2000, 0})
      ->Args({10000, 0})
      ->Args({1000000, 0})
      ->Args({1500000, 1});
}

BENCHMARK(scan)->Apply(sizes);
BENCHMARK(write)->Apply(sizes);
BENCHMARK(convert)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
