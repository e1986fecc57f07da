#!/bin/sh
# Says which tests of the last test run in a build folder were skipped, and
# why, as each test said it:
#   sh scripts/skipped.sh build/default
# Prints nothing where every test ran.
set -eu
log=${1:-build/default}/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "no test run in ${1:-build/default}" >&2; exit 1; }
awk '
  / Skipped$/ && /^[^ ]+:[0-9]+: / { getline reason; pending = reason; next }
  /^\[  SKIPPED \] [^ ]+ \(/ { skipped[++n] = $4 ": " pending; pending = "" }
  END {
    if (n == 0) exit
    printf "%d test%s skipped:\n", n, n == 1 ? "" : "s"
    for (i = 1; i <= n; i++) printf "  %s\n", skipped[i]
  }
' "$log"
