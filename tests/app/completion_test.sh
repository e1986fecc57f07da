# The bash completion, held to the program it completes:
#   bash completion_test.sh COMPLETION PROGRAM...
# where PROGRAM... runs the program (its emulator first, where it has one).
# Every option that --help lists is offered; map files and folders come
# first, named as the trunker program names its system files; the second
# name after -n may be any file; after -- every word is a name.
set -u
completion=$1
shift
# The table of map names beside this test, found before the test moves to
# a folder of its own.
table=$(cd "$(dirname -- "$0")" && pwd)/map_names.txt
# shellcheck disable=SC1090 # the completion under test
. "$completion" || exit 1

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# What the completion offers for the command line `tanvex WORD...`, the last
# word being the one completed, sorted, one a line.
offered() {
  COMP_WORDS=(tanvex "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _tanvex 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# Says whether the completion of `words` is exactly `expected` (one a line).
expect() {
  local what=$1 expected=$2
  shift 2
  local got
  got=$(offered "$@")
  [ "$got" = "$(printf '%s\n' "$expected" | sort)" ] ||
    fail "$what: offered [$(echo $got)], expected [$(echo $expected)]"
}

# Every option of the help screen, short and long.
help=$("$@" --help) || { fail "the program shows no help screen"; help=""; }
options=$(printf '%s\n' "$help" | sed -n 's/^  *\(-[-A-Za-z]*\)\(, \(--[-a-z]*\)\)\{0,1\} .*/\1 \3/p' |
  tr ' ' '\n' | grep -v '^$' | sort -u)
[ "$(printf '%s\n' "$options" | wc -l)" -ge 8 ] ||
  fail "the help screen lists too few options: [$(echo $options)]"
all_offered=$(offered -)
for option in $options; do
  printf '%s\n' "$all_offered" | grep -qx -- "$option" ||
    fail "the option $option of --help is not offered"
done
for option in $(printf '%s\n' "$all_offered" | grep '^-'); do
  printf '%s\n' "$options" | grep -qx -- "$option" ||
    fail "$option is offered, and --help does not list it"
done
expect "a long option completed" "--keep-date" --kee

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# Map files, one of a site numbered from 0, in any case; other files; a
# folder; and a file whose name begins as an option's does.
for file in 1B27R0.TXT ADELR01.txt demoR12.Txt ADELR01.txt.bak notes.txt \
  sample.txt ADELAR01.txt ADER01.txt -ABCR01.txt sub/WESTR02.txt sub/other.txt; do
  mkdir -p "$(dirname -- "$file")"
  : >"./$file"
done

expect "map files and folders first" "-ABCR01.txt
1B27R0.TXT
ADELR01.txt
demoR12.Txt
sub" ""
expect "map files in a folder" "sub/WESTR02.txt" sub/
expect "every file where no map file matches" "notes.txt" n
expect "a folder alone gives way to every file" "sample.txt
sub" s
expect "every file in a folder where no map file matches" "sub/other.txt" \
  sub/o
expect "the second name after -n may be any file" "notes.txt" -n ADELR01.txt n
expect "the second name after --new-file may be any file" "ADELR01.txt.bak" \
  --new-file 1B27R0.TXT ADELR01.txt.
expect "the first name after -n is a map file" "ADELR01.txt" -n ADEL
expect "after --, a word that begins with - is a name" "-ABCR01.txt" -- -

# The names of the table that the program and the page are held to as well,
# each in a folder of its own beside a file of the other kind: where a map
# file is there, it alone is offered.
[ -r "$table" ] || fail "the table of map names cannot be read"
kinds=""
while read -r kind name; do
  case $kind in
    map | other) ;;
    *) continue ;;
  esac
  kinds="$kinds $kind"
  folder=$work/table/$kind-${#kinds}
  mkdir -p "$folder" && : >"$folder/$name" || fail "cannot make $name"
  if [ "$kind" = map ]; then
    : >"$folder/notes.txt"
    expect "$name is named like a map file" "$folder/$name" "$folder/"
  else
    : >"$folder/ADELR01.txt"
    expect "$name is not named like a map file" "$folder/ADELR01.txt" "$folder/"
  fi
done <"$table"
case $kinds in
  *map*other* | *other*map*) ;;
  *) fail "the table of map names holds no names of both kinds" ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures completion checks failed"
  exit 1
fi
echo "every completion check passed"
