#!/usr/bin/env bash
# Shows the naming checks at work on tests/lint/naming_planted.cpp: clang-tidy with the
# project's .clang-tidy must report exactly the lines marked `// finds: <kind> '<name>'`, and
# scripts/check-type-names.sh exactly those marked `// type-names: '<name>'`. A rule dropped
# from the configuration, or a name on the list of names that keep their spelling that should
# not be, shows here as a missing or an extra line.
#
#   scripts/check-naming-planted.sh         # from anywhere; `ctest -R lint.naming-planted`
#
# CLANG_TIDY names the clang-tidy to run (default: clang-tidy on the PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
fixture=tests/lint/naming_planted.cpp
tidy=${CLANG_TIDY:-clang-tidy}

# Keeps a marker's or a finding's line number and words, one per line, sorted.
expected() {
  grep -nE "// $1: " "$fixture" | sed -E "s#^([0-9]+):.*// $1: (.*)\$#\\1: \\2#" | sort
}

# The project's configuration is the one clang-tidy finds above the fixture; the fixture needs
# no build flags, only the language.
tidy_out=$("$tidy" --quiet "$fixture" -- -std=c++20 2>/dev/null) && tidy_rc=0 || tidy_rc=$?
got_tidy=$(sed -nE "s#^.*naming_planted\.cpp:([0-9]+):[0-9]+: warning: invalid case style for (.*) \[readability-identifier-naming\]\$#\\1: \\2#p" <<<"$tidy_out" | sort)
other=$(grep -E "(warning|error):" <<<"$tidy_out" | grep -v "readability-identifier-naming" || true)

types_out=$(bash scripts/check-type-names.sh "$fixture" 2>/dev/null) && types_rc=0 || types_rc=$?
got_types=$(sed -nE "s#^.*naming_planted\.cpp:([0-9]+): type ('[^']*') .*#\\1: \\2#p" <<<"$types_out" | sort)

bad=0
if [ -n "$other" ]; then
  echo "check-naming-planted: clang-tidy reports more than names:"
  echo "$other"
  bad=1
fi
if [ "$got_tidy" != "$(expected finds)" ]; then
  echo "check-naming-planted: clang-tidy (exit $tidy_rc) found other names than the fixture marks (< marked, > found):"
  diff <(expected finds) <(echo "$got_tidy") | grep -E '^[<>]' || true
  bad=1
fi
if [ "$types_rc" -ne 1 ] || [ "$got_types" != "$(expected type-names)" ]; then
  echo "check-naming-planted: check-type-names.sh (exit $types_rc) found other types than the fixture marks (< marked, > found):"
  diff <(expected type-names) <(echo "$got_types") | grep -E '^[<>]' || true
  bad=1
fi
[ $bad -eq 0 ] || exit 1
echo "check-naming-planted: $(wc -l <<<"$got_tidy") planted names found by clang-tidy, $(wc -l <<<"$got_types") by check-type-names.sh, none else"
