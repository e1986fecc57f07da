#!/bin/sh
# Writes the project's CHANGELOG.md (Keep a Changelog form) as a Debian
# changelog, the form the Debian package carries:
#   scripts/debian-changelog.sh CHANGELOG.md "NAME <ADDRESS>" > changelog
# Each "## [VERSION] - DATE" section becomes an entry, and each "- item" in
# it a star. Debian wants every entry later than the one below it: entries
# of the same day are told apart by a second each, the newest latest.
set -eu
awk -v maintainer="$2" '
  /^## \[/ {
    n++
    version[n] = $2; gsub(/[\[\]]/, "", version[n])
    date[n] = $4
    next
  }
  /^- / && n > 0 { text[n] = text[n] sprintf("  * %s\n", substr($0, 3)); next }
  /^  [^ ]/ && n > 0 { text[n] = text[n] sprintf("    %s\n", substr($0, 3)); next }
  END {
    for (i = 1; i <= n; i++) {
      later = 0
      for (j = i + 1; j <= n; j++) if (date[j] == date[i]) later++
      cmd = "TZ=UTC date -R -d \"" date[i] " 00:00:00 UTC + " later " seconds\""
      cmd | getline stamp
      close(cmd)
      printf "tanvex (%s) unstable; urgency=medium\n\n%s\n -- %s  %s\n",
             version[i], text[i], maintainer, stamp
      if (i < n) printf "\n"
    }
  }
' "$1"
