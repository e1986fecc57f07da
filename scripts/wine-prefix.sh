#!/bin/sh
# Makes a fresh Wine prefix at PREFIX for the tests of the Windows program,
# and waits until Wine has done with it: no test then meets Wine still
# setting itself up, with a helper of its holding the test's output open.
# Wine's first start has been seen to stall there; after two minutes it is
# stopped and tried afresh, three times at most.
#   sh scripts/wine-prefix.sh PREFIX
set -u
prefix=$1
attempt=1
while [ "$attempt" -le 3 ]; do
  rm -rf "$prefix"
  if WINEPREFIX=$prefix WINEDEBUG=-all timeout 120 wineboot --init </dev/null >/dev/null 2>&1 &&
    WINEPREFIX=$prefix timeout 60 wineserver -w; then
    exit 0
  fi
  echo "the Wine prefix stalled at attempt $attempt" >&2
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  attempt=$((attempt + 1))
done
exit 1
