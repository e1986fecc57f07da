#!/bin/sh
# Static analysis of the program's code: clang-tidy with the checks chosen in
# .clang-tidy, then cppcheck. Fails on any finding.
set -eu
cd "$(dirname "$0")/.."

# clang-tidy counts the warnings it suppressed in system headers on stderr.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
tidy() {
  if ! clang-tidy --quiet "$@" >"$report" 2>&1; then
    grep -v 'warnings generated' "$report"
    exit 1
  fi
}

# A tracked file that is empty says nothing, and a test that is empty passes.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  empty=$(git ls-files -z | xargs -0 -r sh -c '
    for file; do [ -L "$file" ] || [ ! -f "$file" ] || [ -s "$file" ] || echo "$file"; done' sh)
  if [ -n "$empty" ]; then
    echo "tracked files that are empty:" $empty >&2
    exit 1
  fi
fi

[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
# The rewrite of one file knows no map file and no message: it includes
# nothing of the front end, the plan or the format.
if grep -rn -E '#include "(app|plan|mapfile|messages)/' src/rewrite; then
  echo "src/rewrite includes the front end, the words, the plan or the format" >&2
  exit 1
fi
# The format of a map file stands alone, and the plan knows the format alone.
if grep -rn '#include "' src/mapfile | grep -v '#include "mapfile/'; then
  echo "src/mapfile includes another part of the program" >&2
  exit 1
fi
if grep -rn '#include "' src/plan | grep -v -E '#include "(mapfile|plan)/'; then
  echo "src/plan includes more of the program than the format" >&2
  exit 1
fi

posix_sources=$(find src -name '*.cpp' ! -path '*/windows/*' ! -name '*_windows.cpp' | sort)
# shellcheck disable=SC2086 # one word a file
tidy -p build/default $posix_sources tests/fuzz/properties.cpp
# The web page's binding is built by Emscripten alone; it is plain C++.
tidy web/binding.cpp -- -std=c++20 -Isrc -DTANVEX_VERSION='"0"'
# The Windows code, as the cross compiler sees it, where it is installed.
if command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  [ -f build/windows/compile_commands.json ] || cmake --preset windows >/dev/null
  # Clang takes the cross compiler's own headers.
  includes=$(x86_64-w64-mingw32-g++ -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/search starts here:/,/End of search list/p' | grep -E '^ .*(c\+\+|mingw32/include)' |
    sed 's/^ */--extra-arg=-isystem/')
  # shellcheck disable=SC2086 # one word a folder
  tidy -p build/windows --extra-arg=--target=x86_64-w64-mingw32 $includes \
    src/app/*_windows.cpp src/rewrite/windows/*.cpp tests/app/*_windows.cpp
fi
cppcheck --enable=warning,style,performance,portability --std=c++20 \
  --inline-suppr --error-exitcode=1 --quiet -I src -I tests \
  -DTANVEX_VERSION='"0"' src tests/fuzz/properties.cpp
echo "clang-tidy and cppcheck: no findings"
