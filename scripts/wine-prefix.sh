#!/bin/sh
# The Wine prefix for the tests of the Windows program, at PREFIX:
#   sh scripts/wine-prefix.sh PREFIX        makes it afresh, and keeps its
#                                           server running
#   sh scripts/wine-prefix.sh PREFIX stop   stops that server
# Debian's Wine stops its server, and the session's services with it, as
# soon as the last program ends, so that every program a test starts would
# set the session up again: slower, and seen to stall, with a service left
# holding the test's output open. Kept running, the server and the services
# serve every run, and they are started here with nothing of a test's output
# open. Where setting up stalls all the same, it is stopped after two
# minutes and tried afresh, three times at most.
set -u
prefix=$1
if [ "${2:-}" = stop ]; then
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  exit 0
fi
attempt=1
while [ "$attempt" -le 3 ]; do
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  rm -rf "$prefix"
  mkdir -p "$prefix"
  if WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1 &&
    WINEPREFIX=$prefix WINEDEBUG=-all timeout 120 wineboot --init </dev/null >/dev/null 2>&1; then
    exit 0
  fi
  echo "setting up the Wine prefix stalled at attempt $attempt" >&2
  attempt=$((attempt + 1))
done
exit 1
