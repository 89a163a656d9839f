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

awk '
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
# A file that ends inside a comment or a raw string was misread: say so rather than pass it.
function ended(name) {
  if (state == "code") return
  print name ": ends inside a " (state == "raw" ? "raw string" : "comment") "; the scanner misread it"
  bad = 2
}
FNR == 1 { if (NR > 1) ended(last); state = "code"; last = FILENAME }
{
  rest = $0
  out = ""
  while (rest != "") {
    if (state == "block") {
      i = index(rest, "*/")
      if (!i) { rest = ""; break }
      rest = substr(rest, i + 2)
      out = out " "
      state = "code"
      continue
    }
    if (state == "raw") {
      i = index(rest, rawEnd)
      if (!i) { raw = raw rest; rest = ""; break }
      literal(raw substr(rest, 1, i - 1), rawLine)
      rest = substr(rest, i + length(rawEnd))
      out = out "\"\""
      state = "code"
      continue
    }
    if (!match(rest, /\/\/|\/\*|["\047]/)) { out = out rest; break }
    pre = substr(rest, 1, RSTART - 1)
    tok = substr(rest, RSTART, RLENGTH)
    rest = substr(rest, RSTART + RLENGTH)
    out = out pre
    if (tok == "//") break
    if (tok == "/*") { state = "block"; continue }
    if (tok == "\047") {
      # A digit separator (1\0471000, 0xff\047ff) follows a number; a character literal anything else.
      if (match(pre, /[A-Za-z0-9_.]+$/) && substr(pre, RSTART, 1) ~ /[0-9]/) { out = out "0"; continue }
      if (match(rest, /^(\\.|[^\\\047])*\047/)) rest = substr(rest, RLENGTH + 1); else rest = ""
      out = out "0"
      continue
    }
    # A string: raw (R"delim(...)delim", with an optional u8, u, U or L before the R) or not.
    if (pre ~ /(^|[^A-Za-z0-9_])(u8|u|U|L)?R$/ && match(rest, /^[^ ()\\\t]*\(/)) {
      rawEnd = ")" substr(rest, 1, RLENGTH - 1) "\""
      rest = substr(rest, RLENGTH + 1)
      raw = ""
      rawLine = FNR
      state = "raw"
      continue
    }
    if (match(rest, /^(\\.|[^\\"])*"/)) {
      literal(substr(rest, 1, RLENGTH - 1), FNR)
      rest = substr(rest, RLENGTH + 1)
    } else {
      literal(rest, FNR)
      rest = ""
    }
    out = out "\"\""
  }
  if (state == "raw") raw = raw "\n"
  code(out, FNR)
}
END { ended(last); exit bad }
' "${files[@]}" || {
  rc=$?
  [ $rc -eq 1 ] && echo "check-request-paths: platform requests are written in src/api/ alone; add a function to api/<resource>.cpp and call it" >&2
  exit $rc
}
echo "check-request-paths: ${#files[@]} files outside src/api spell no request path"
