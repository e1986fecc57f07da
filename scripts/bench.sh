#!/bin/sh
# Times tanvex against the floor, the least that any durable, safe,
# streaming rewrite must do (tanvex_baseline, plain C: read the file through a
# mebibyte's buffer into a fresh unnamed file beside it, sync, name, rename,
# sync the directory), and against the tools a user might pick instead,
# `sed -i` and `dos2unix`, neither of which syncs. Two builds of tanvex are
# timed: the portable one (a static PIE, as the README's first line builds
# it) and the Debian one (linked with the system's libraries, with the flags
# dpkg-buildflags gives a package). All run on copies of one generated map
# file, which tanvex converts: the floor reads the same bytes and writes as
# many as tanvex writes. Once a round, round after round, with hyperfine, on
# the one core the script is given (taskset), each run on a fresh copy
# synced to the disk first. Measures tanvex's peak resident memory with GNU
# time.
# Prints one row a file: records, size, the median time and CPU time of the
# portable tanvex, the floor's median time, the median of the rounds' ratios
# of tanvex to the floor, the same time and ratio for the Debian build, the
# median times of sed and dos2unix, tanvex's peak memory, and how its time
# grew from the file before.
# Needs hyperfine, time and dos2unix (Debian packages), and dpkg-dev.
#   scripts/bench.sh [RECORDS ...]
# Default: 20, 2000, 100000, 1000000 and 4000000 realistic records, and 1500000
# tiny ones ("dense"); a size written as 1500000d is dense.
# TANVEX_BENCH_RUNS sets the rounds a file above 100,000 records (default
# 31; 201 up to 100,000 records), TANVEX_BENCH_DIR where the files go (the
# disk that is measured; default build/bench/work).
set -eu
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- 20 2000 100000 1000000 4000000 1500000d

cmake --workflow --preset bench >/dev/null
bin=$PWD/build/bench
# The Debian build, as the package's rules configure it.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build/bench-debian -DCMAKE_BUILD_TYPE=None -DTANVEX_SYSTEM_LIBRARIES=ON \
  -DTANVEX_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build/bench-debian --target tanvex >/dev/null
work=${TANVEX_BENCH_DIR:-$bin/work}
mkdir -p "$work"
# Every program is timed as installed, copied from its build. One that the
# linker has just written starts slower (5 % at 20 records on the build
# machine), as does a copy made in small writes, while one copied in large
# writes, as install and cp write it, does not: most likely the page cache
# holds the file in the pieces it was written in until it lets it go.
installed=$work/installed
mkdir -p "$installed/debian"
install -m 755 "$bin/tanvex" "$bin/tanvex_baseline" "$installed"
install -m 755 build/bench-debian/tanvex "$installed/debian"
debian=$installed/debian/tanvex

printf '%10s %6s %8s %8s %9s %8s %9s %6s %9s %6s %9s %9s %8s %8s\n' records kind "file MiB" "out MiB" \
  "tanvex ms" "cpu ms" "floor ms" ratio "debian ms" ratio "sed ms" "dos2unix" "peak MiB" growth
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
  runs=${TANVEX_BENCH_RUNS:-31}
  [ "$records" -le 100000 ] && runs=201
  # Round by round, each command once a round, so that the disk's moods fall
  # on all alike; each run on a fresh copy, synced to the disk first. The
  # first run of a round is the slower by a tenth of a millisecond or so, so
  # each round starts with the next command in turn.
  tool_command="$installed/tanvex $work/MAPR01.txt"
  debian_command="$debian $work/MAPR01.txt"
  floor_command="$installed/tanvex_baseline $work/MAPR01.txt $written"
  sed_command="sed -i s/^PLAN=7/PLAN=0/ $work/MAPR01.txt"
  dos_command="dos2unix -q $work/MAPR01.txt"
  : >"$work/rounds.csv"
  round=0
  while [ "$round" -lt "$runs" ]; do
    case $((round % 5)) in
      0) set -- "$tool_command" "$floor_command" "$debian_command" "$sed_command" "$dos_command" ;;
      1) set -- "$floor_command" "$debian_command" "$sed_command" "$dos_command" "$tool_command" ;;
      2) set -- "$debian_command" "$sed_command" "$dos_command" "$tool_command" "$floor_command" ;;
      3) set -- "$sed_command" "$dos_command" "$tool_command" "$floor_command" "$debian_command" ;;
      *) set -- "$dos_command" "$tool_command" "$floor_command" "$debian_command" "$sed_command" ;;
    esac
    hyperfine -N --runs 1 --style none --export-csv "$work/times.csv" \
      --prepare "sh -c 'cp $work/original.txt $work/MAPR01.txt && sync'" \
      "$@" >/dev/null 2>&1
    # Each time under its round and the number of its command: 1 tanvex,
    # 2 the floor, 3 sed, 4 dos2unix, 5 the Debian build; with its CPU time.
    awk -F, -v r="$round" -v t="$tool_command" -v f="$floor_command" -v e="$sed_command" \
      -v d="$debian_command" 'NR > 1 {
      printf "%d %d %s %s\n", r, $1 == t ? 1 : $1 == f ? 2 : $1 == e ? 3 : $1 == d ? 5 : 4, $2, $5 + $6 }' \
      "$work/times.csv" >>"$work/rounds.csv"
    round=$((round + 1))
  done
  middle='{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  median() {
    awk -v c="$1" -v f="$2" '$2 == c { print $f * 1000 }' "$work/rounds.csv" | sort -n | awk "$middle"
  }
  # The median of the rounds' ratios of command $1 to the floor.
  ratio() {
    awk -v c="$1" '$2 == c { t[$1] = $3 } $2 == 2 { f[$1] = $3 }
      END { for (r in t) print t[r] / f[r] }' "$work/rounds.csv" | sort -g | awk "$middle"
  }
  tool=$(median 1 3)
  cpu=$(median 1 4)
  floor=$(median 2 3)
  sed_time=$(median 3 3)
  dos_time=$(median 4 3)
  debian_time=$(median 5 3)
  tool_ratio=$(ratio 1)
  debian_ratio=$(ratio 5)
  cp "$work/original.txt" "$work/MAPR01.txt"
  # GNU time writes to a file of its own, apart from the program's standard
  # error.
  /usr/bin/time -o "$work/peak" -f '%M' "$installed/tanvex" "$work/MAPR01.txt" >/dev/null 2>&1
  peak_kib=$(cat "$work/peak")
  growth="-"
  if [ -n "$previous_time" ] && [ "$kind" = realistic ]; then
    growth=$(awk -v t="$tool" -v p="$previous_time" -v r="$records" -v q="$previous_records" \
      'BEGIN { printf "%.1fx/%.0fx", t / p, r / q }')
  fi
  awk -v n="$records" -v k="$kind" -v s="$bytes" -v w="$written" -v t="$tool" -v c="$cpu" -v f="$floor" \
    -v r="$tool_ratio" -v dt="$debian_time" -v dr="$debian_ratio" -v e="$sed_time" \
    -v d="$dos_time" -v m="$peak_kib" -v g="$growth" \
    'BEGIN { printf "%10d %6s %8.1f %8.1f %9.2f %8.2f %9.2f %6.2f %9.2f %6.2f %9.2f %9.2f %8.1f %8s\n",
             n, substr(k, 1, 6), s / 1048576, w / 1048576, t, c, f, r, dt, dr, e, d, m / 1024, g }'
  if [ "$kind" = realistic ]; then
    previous_records=$records
    previous_time=$tool
  fi
done
rm -f "$work/original.txt" "$work/MAPR01.txt" "$work/times.csv" "$work/rounds.csv" "$work/peak"
rm -rf "$installed"
