#!/bin/sh
# Static analysis of the program's code: clang-tidy with the checks chosen in
# .clang-tidy, then cppcheck. Fails on any finding.
set -eu
cd "$(dirname "$0")/.."

[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
# clang-tidy counts the warnings it suppressed in system headers on stderr.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-tidy --quiet -p build/default src/*/*.cpp tests/fuzz/properties.cpp >"$report" 2>&1; then
  grep -v 'warnings generated' "$report"
  exit 1
fi
cppcheck --enable=warning,style,performance,portability --std=c++20 \
  --inline-suppr --error-exitcode=1 --quiet -I src -I tests \
  src tests/fuzz/properties.cpp
echo "clang-tidy and cppcheck: no findings"
