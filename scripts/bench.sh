#!/bin/sh
# Times tanvex against the floor, the least that any durable, safe,
# streaming rewrite must do (tanvex_baseline, plain C: read the file through a
# mebibyte's buffer into a fresh unnamed file beside it, sync, name, rename,
# sync the directory), and against the tools a user might pick instead,
# `sed -i` and `dos2unix`, neither of which syncs. All four run on copies of
# one generated map file, which tanvex converts: the floor reads the same
# bytes and writes as many as tanvex writes. Once a round, round after round,
# with hyperfine. Measures tanvex's peak resident memory with GNU time.
# Prints one row a file: records, size, the median times of tanvex, the
# floor, sed and dos2unix, the ratio of tanvex to the floor, tanvex's peak
# memory, and how its time grew from the file before.
# Needs hyperfine, time and dos2unix (Debian packages).
#   scripts/bench.sh [RECORDS ...]
# Default: 20, 2000, 100000, 1000000 and 4000000 realistic records, and 1500000
# tiny ones ("dense"); a size written as 1500000d is dense.
# TANVEX_BENCH_RUNS sets the runs a file (default 20; ten times as many up to
# 100,000 records), TANVEX_BENCH_DIR where the files go (the disk that is
# measured; default build/bench/work).
set -eu
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- 20 2000 100000 1000000 4000000 1500000d

cmake --workflow --preset bench >/dev/null
bin=$PWD/build/bench
work=${TANVEX_BENCH_DIR:-$bin/work}
mkdir -p "$work"

printf '%10s %6s %8s %8s %10s %10s %10s %10s %6s %9s %8s\n' records kind "file MiB" "out MiB" \
  "tanvex ms" "floor ms" "sed ms" "dos2unix" ratio "peak MiB" growth
previous_records=""
previous_time=""
for size in "$@"; do
  records=${size%d}
  kind=realistic
  dense=""
  if [ "$records" != "$size" ]; then
    kind=dense
    dense=dense
  fi
  # shellcheck disable=SC2086 # empty or one word
  "$bin/tanvex_mapgen" "$records" "$work/original.txt" $dense
  bytes=$(wc -c <"$work/original.txt")
  # Converted once, to learn how much of it tanvex writes.
  cp "$work/original.txt" "$work/MAPR01.txt"
  "$bin/tanvex" "$work/MAPR01.txt" >/dev/null
  written=$(wc -c <"$work/MAPR01.txt")
  runs=${TANVEX_BENCH_RUNS:-20}
  [ "$records" -le 100000 ] && runs=$((runs * 10))
  # Round by round, each command once a round, so that the disk's moods fall
  # on all alike; each run on a fresh copy, synced to the disk first. The
  # first run of a round is the slower by a tenth of a millisecond or so, so
  # each round starts with the next command in turn.
  tool_command="$bin/tanvex $work/MAPR01.txt"
  floor_command="$bin/tanvex_baseline $work/MAPR01.txt $written"
  sed_command="sed -i s/^PLAN=7/PLAN=0/ $work/MAPR01.txt"
  dos_command="dos2unix -q $work/MAPR01.txt"
  : >"$work/rounds.csv"
  round=0
  while [ "$round" -lt "$runs" ]; do
    case $((round % 4)) in
      0) set -- "$tool_command" "$floor_command" "$sed_command" "$dos_command" ;;
      1) set -- "$floor_command" "$sed_command" "$dos_command" "$tool_command" ;;
      2) set -- "$sed_command" "$dos_command" "$tool_command" "$floor_command" ;;
      *) set -- "$dos_command" "$tool_command" "$floor_command" "$sed_command" ;;
    esac
    hyperfine -N --runs 1 --style none --export-csv "$work/times.csv" \
      --prepare "sh -c 'cp $work/original.txt $work/MAPR01.txt && sync'" \
      "$@" >/dev/null 2>&1
    # Each time under the number of its command: 1 tanvex, 2 the floor, 3 sed,
    # 4 dos2unix.
    awk -F, -v t="$tool_command" -v f="$floor_command" -v e="$sed_command" 'NR > 1 {
      printf "%d %s\n", $1 == t ? 1 : $1 == f ? 2 : $1 == e ? 3 : 4, $2 }' \
      "$work/times.csv" >>"$work/rounds.csv"
    round=$((round + 1))
  done
  median() {
    awk -v c="$1" '$1 == c { print $2 * 1000 }' "$work/rounds.csv" | sort -n |
      awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  }
  tool=$(median 1)
  floor=$(median 2)
  sed_time=$(median 3)
  dos_time=$(median 4)
  cp "$work/original.txt" "$work/MAPR01.txt"
  # GNU time writes to a file of its own, apart from the program's standard
  # error.
  /usr/bin/time -o "$work/peak" -f '%M' "$bin/tanvex" "$work/MAPR01.txt" >/dev/null 2>&1
  peak_kib=$(cat "$work/peak")
  growth="-"
  if [ -n "$previous_time" ] && [ "$kind" = realistic ]; then
    growth=$(awk -v t="$tool" -v p="$previous_time" -v r="$records" -v q="$previous_records" \
      'BEGIN { printf "%.1fx/%.0fx", t / p, r / q }')
  fi
  awk -v n="$records" -v k="$kind" -v s="$bytes" -v w="$written" -v t="$tool" -v f="$floor" -v e="$sed_time" \
    -v d="$dos_time" -v m="$peak_kib" -v g="$growth" \
    'BEGIN { printf "%10d %6s %8.1f %8.1f %10.2f %10.2f %10.2f %10.2f %6.2f %9.1f %8s\n",
             n, substr(k, 1, 6), s / 1048576, w / 1048576, t, f, e, d, t / f, m / 1024, g }'
  if [ "$kind" = realistic ]; then
    previous_records=$records
    previous_time=$tool
  fi
done
rm -f "$work/original.txt" "$work/MAPR01.txt" "$work/times.csv" "$work/rounds.csv" "$work/peak"
