#!/bin/sh
# Times tanvex against the baseline rewrite (read, write the same bytes to a
# fresh file, sync, rename) on generated map files, side by side in one run
# of hyperfine for each size, and measures peak resident memory with GNU
# time. Prints one row a size: the median times of the tool and the
# baseline, their ratio, the tool's peak memory against the file's size, and
# how the tool's time grew from the size before. Needs hyperfine and time (Debian packages).
#   scripts/bench.sh [RECORDS ...]    default: 20 100000 1000000 4000000
# TANVEX_BENCH_RUNS sets the runs a size (default 20; five times as many up
# to 100,000 records), TANVEX_BENCH_DIR where the files go (the disk that is
# measured; default build/bench/work).
set -eu
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- 20 100000 1000000 4000000

cmake --workflow --preset bench >/dev/null
bin=$PWD/build/bench
work=${TANVEX_BENCH_DIR:-$bin/work}
mkdir -p "$work"

printf '%10s %10s %11s %11s %6s %10s %12s %8s\n' records "file MiB" "tool ms" \
  "baseline ms" ratio "peak MiB" "peak/file" growth
previous_records=""
previous_time=""
for records in "$@"; do
  "$bin/tanvex_mapgen" "$records" "$work/original.txt"
  size=$(wc -c <"$work/original.txt")
  runs=${TANVEX_BENCH_RUNS:-20}
  [ "$records" -le 100000 ] && runs=$((runs * 5))
  hyperfine -N --warmup 3 --runs "$runs" --style none --export-csv "$work/times.csv" \
    --prepare "cp $work/original.txt $work/MAPR01.txt" \
    "$bin/tanvex $work/MAPR01.txt" "$bin/tanvex_baseline $work/MAPR01.txt" \
    >/dev/null 2>"$work/hyperfine.log"
  if grep -q outliers "$work/hyperfine.log"; then
    echo "($records records: hyperfine saw outliers; a quieter machine gives steadier figures)" >&2
  fi
  tool=$(awk -F, 'NR == 2 { print $4 * 1000 }' "$work/times.csv")
  baseline=$(awk -F, 'NR == 3 { print $4 * 1000 }' "$work/times.csv")
  cp "$work/original.txt" "$work/MAPR01.txt"
  peak_kib=$( { /usr/bin/time -f '%M' "$bin/tanvex" "$work/MAPR01.txt" >/dev/null; } 2>&1)
  growth="-"
  if [ -n "$previous_time" ]; then
    growth=$(awk -v t="$tool" -v p="$previous_time" -v r="$records" -v q="$previous_records" \
      'BEGIN { printf "%.1fx/%.0fx", t / p, r / q }')
  fi
  awk -v n="$records" -v s="$size" -v t="$tool" -v b="$baseline" -v m="$peak_kib" -v g="$growth" \
    'BEGIN { printf "%10d %10.1f %11.2f %11.2f %6.2f %10.1f %12.2f %8s\n",
             n, s / 1048576, t, b, t / b, m / 1024, m * 1024 / s, g }'
  previous_records=$records
  previous_time=$tool
done
rm -f "$work/original.txt" "$work/MAPR01.txt" "$work/times.csv" "$work/hyperfine.log"
