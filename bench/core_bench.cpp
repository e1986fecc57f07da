// The conversion core on generated map files: the first pass, the second,
// and both together, from memory into a sink that only counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "mapgen.h"
#include "plan/convert.h"

namespace {

using namespace tanvex;

// Pieces as the program reads them: a mebibyte, or the whole of a smaller
// file.
std::size_t piece_for(const std::string& bytes) {
  return std::min(bytes.size() + 1, std::size_t{1} << 20);
}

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

plan::byte_source source_of(const std::string& bytes) {
  return [&bytes](std::uint64_t offset, char* buffer, std::size_t size) {
    if (offset >= bytes.size()) return std::ptrdiff_t{0};
    return static_cast<std::ptrdiff_t>(bytes.copy(buffer, size, offset));
  };
}

bool render(const plan::byte_source& source, std::size_t piece,
            const plan::map_scan& scan, std::size_t& written) {
  return plan::render_map(source, piece, scan,
                          [&written](std::string_view text) {
                            written += text.size();
                            return true;
                          });
}

void scan(benchmark::State& state) {
  const std::string bytes = map_of(state);
  const plan::byte_source source = source_of(bytes);
  for (auto _ : state) {
    plan::map_scan result(bytes.size());
    benchmark::DoNotOptimize(plan::scan_map(source, piece_for(bytes), result));
  }
  report(state, bytes);
}

void write(benchmark::State& state) {
  const std::string bytes = map_of(state);
  const plan::byte_source source = source_of(bytes);
  plan::map_scan result(bytes.size());
  plan::scan_map(source, piece_for(bytes), result);
  for (auto _ : state) {
    std::size_t written = 0;
    benchmark::DoNotOptimize(render(source, piece_for(bytes), result, written));
  }
  report(state, bytes);
}

void convert(benchmark::State& state) {
  const std::string bytes = map_of(state);
  const plan::byte_source source = source_of(bytes);
  for (auto _ : state) {
    plan::map_scan result(bytes.size());
    plan::scan_map(source, piece_for(bytes), result);
    std::size_t written = 0;
    benchmark::DoNotOptimize(render(source, piece_for(bytes), result, written));
  }
  report(state, bytes);
}

// Records, and whether they are the tiniest.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({20, 0})->Args({10000, 0})->Args({1000000, 0})->Args({1500000, 1});
}

BENCHMARK(scan)->Apply(sizes);
BENCHMARK(write)->Apply(sizes);
BENCHMARK(convert)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
