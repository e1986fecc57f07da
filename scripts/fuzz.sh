#!/bin/sh
# Builds the fuzz target and runs it for SECONDS (default 60) in JOBS
# processes (default 1), starting from the seeds, the test fixtures and what
# earlier runs found. An input that breaks the conversion is written to
# build/fuzz/artifacts/; copy it into tests/fuzz/regressions/ with the fix.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}

cmake --workflow --preset fuzz >/dev/null
corpus=build/fuzz/corpus
artifacts=build/fuzz/artifacts
mkdir -p "$corpus" "$artifacts"

set -- -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" \
  -dict=tests/fuzz/map.dict "$corpus" tests/fuzz/seeds tests/fixtures examples \
  tests/fuzz/regressions
if [ "$jobs" -gt 1 ]; then
  set -- -fork="$jobs" "$@"
fi
exec build/fuzz/tanvex_fuzz "$@"
