#!/usr/bin/env bash
# Fails when code under src/ outside src/api/ spells a platform request path: a string literal
# that is one ("/api/...", "/api?..." or "/api", alone or after a scheme and host), or a call of
# api's path builders (servicePath, objectPath). Every request is written once, as a function
# of api/<resource>.cpp, so that a path, its encoding and its reply record change in one place.
# Comments may name paths, and so may the tests (the fake platform scripts them).
#
#   scripts/check-request-paths.sh          # from anywhere; `ctest -R lint.request-paths`
#
# Literals are found by a small C++ scanner: comments, character literals, raw strings and
# digit separators are told apart from code, so a path named in a comment or a quote inside a
# character literal does not count. Literals pasted together ("/a" "pi/...") are not joined.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' files < <(find src -path src/api -prune -o \
  -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "check-request-paths: no sources found under $(pwd)/src" >&2; exit 1; }

awk -f scripts/cpp-code.awk -f - "${files[@]}" <<'AWK' || {
function literal(text, line) {
  if (text ~ /^\/api([\/?]|$)/ || text ~ /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\/]*\/api([\/?]|$)/) {
    print FILENAME ":" line ": spells the request path \"" text "\""
    bad = 1
  }
}
function code(text, line) {
  if (match(text, /(^|[^A-Za-z0-9_])(servicePath|objectPath)[ \t]*\(/)) {
    call = substr(text, RSTART, RLENGTH)
    sub(/^[^A-Za-z]/, "", call)
    sub(/[ \t]*\($/, "", call)
    print FILENAME ":" line ": builds a request path with " call "()"
    bad = 1
  }
}
END { ended(last); exit bad }
AWK
  rc=$?
  [ $rc -eq 1 ] && echo "check-request-paths: platform requests are written in src/api/ alone; add a function to api/<resource>.cpp and call it" >&2
  exit $rc
}
echo "check-request-paths: ${#files[@]} files outside src/api spell no request path"
