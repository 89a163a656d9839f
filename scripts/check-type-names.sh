#!/usr/bin/env bash
# Fails when a struct or class defined under src/ is named in lower camelCase and is neither a
# record that is JSON on the wire nor a name the design gives. Types are PascalCase; a wire
# record keeps the platform's lower camelCase and says so by declaring its field list
# (`fields()`) in its own body; a design name is listed in .clang-tidy's ClassIgnoredRegexp,
# the one list of names that keep their spelling. clang-tidy's identifier-naming check lets
# every lower camelCase struct pass (StructIgnoredRegexp), since it cannot tell a wire record;
# this check tells it.
#
#   scripts/check-type-names.sh             # from anywhere; `ctest -R lint.type-names`
#   scripts/check-type-names.sh FILE...     # the given files instead of src/
#
# The sources are read by the scanner of scripts/cpp-code.awk, so a type named in a comment or
# a string does not count. A definition is `struct|class name [final] [: bases] {`; a use of
# an elaborated type (`struct stat st;`) or a declaration without a body is none.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ $# -gt 0 ]; then
  files=("$@")
else
  cd "$root"
  mapfile -d '' files < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z)
fi
[ ${#files[@]} -gt 0 ] || { echo "check-type-names: no sources found under $(pwd)/src" >&2; exit 1; }

design=$(awk '/key: readability-identifier-naming.ClassIgnoredRegexp$/ { getline; sub(/^[ \t]*value:[ \t]*/, ""); gsub(/\047/, ""); print; exit }' "$root/.clang-tidy")
[ -n "$design" ] || { echo "check-type-names: no ClassIgnoredRegexp in $root/.clang-tidy" >&2; exit 1; }

awk -v design="$design" -f "$root/scripts/cpp-code.awk" -f - "${files[@]}" <<'AWK' || {
function literal(text, line) {}
# A frame per open lower camelCase definition: its name, line, brace depth and whether a
# fields() stands directly in its body.
function open_frame(name, line) {
  frames++
  frameName[frames] = name
  frameLine[frames] = line
  frameDepth[frames] = depth
  frameFields[frames] = 0
  checked++
}
function close_frame() {
  if (!frameFields[frames] && frameName[frames] !~ design) {
    print FILENAME ":" frameLine[frames] ": type '" frameName[frames] "' is lower camelCase, declares no fields() and is no design name"
    bad = 1
  }
  frames--
}
function token(t) {
  if (t == "struct" || t == "class") {
    expectName = (prev != "enum")
    pending = ""
  } else if (expectName) {
    expectName = 0
    if (t ~ /^[a-z][A-Za-z0-9]*$/) { pending = t; pendingLine = FNR; inBases = 0 }
  } else if (t == "{") {
    depth++
    if (pending != "") open_frame(pending, pendingLine)
    pending = ""
  } else if (t == "}") {
    if (frames && frameDepth[frames] == depth) close_frame()
    depth--
  } else if (t == "(" && prev == "fields" && frames && frameDepth[frames] == depth) {
    frameFields[frames] = 1
  } else if (pending != "") {
    if (t == ":") inBases = 1
    else if (t == ";" || t == "(" || t == ")" || t == "=") pending = ""
    else if (!inBases && t != "final") pending = ""  # struct stat st;
  }
  prev = t
}
FNR == 1 { depth = 0; frames = 0; pending = ""; expectName = 0; prev = "" }
function code(text, line) {
  while (match(text, /[A-Za-z_][A-Za-z0-9_]*|::|[^ \t]/)) {
    token(substr(text, RSTART, RLENGTH))
    text = substr(text, RSTART + RLENGTH)
  }
}
END {
  ended(last)
  if (!bad) print "check-type-names: " checked " lower camelCase types in " ARGC - 1 " files are wire records or design names"
  exit bad
}
AWK
  rc=$?
  [ $rc -eq 1 ] && echo "check-type-names: name a type in PascalCase; a wire record declares fields(), a design name goes into .clang-tidy's ClassIgnoredRegexp" >&2
  exit $rc
}
