#!/usr/bin/env bash
# Fails when a source includes a header of a layer it may not use: a lower layer including a
# higher one, a layer including its sibling, or code under src/ including the test support.
# The link keeps calls apart; this keeps apart what compiles from headers alone (inline
# functions, templates, records).
#
#   scripts/check-layers.sh RULE...
#
# Each RULE is PATH_PREFIX=NAME,NAME...: the first folder names that a file whose path (from the
# repository root) starts with PATH_PREFIX may include, as in #include "deploy/archive.hpp". The
# longest matching prefix wins; files that no rule matches are not checked. An include whose
# first folder is named by no rule (a system or generated header) is not a layer's and passes.
# Every folder of src/ that holds sources must be matched by a rule. The build writes the rules
# from the link graph of CMakeLists.txt (cmake/Lint.cmake); `ctest -R lint.layers` runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: $0 PATH_PREFIX=NAME,NAME... ..." >&2; exit 2; }

mapfile -d '' files < <(find src tests -name node_modules -prune -o \
  -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "check-layers: no sources found under $(pwd)" >&2; exit 1; }

awk -v rules="$*" '
BEGIN {
  nrules = split(rules, r, " ")
  for (i = 1; i <= nrules; i++) {
    eq = index(r[i], "=")
    if (eq < 2) { print "check-layers: bad rule \"" r[i] "\"" > "/dev/stderr"; bad = 2; exit }
    prefix[i] = substr(r[i], 1, eq - 1)
    allowedText[i] = substr(r[i], eq + 1)
    n = split(allowedText[i], names, ",")
    for (j = 1; j <= n; j++) { allowed[i, names[j]] = 1; known[names[j]] = 1 }
  }
}
FNR == 1 {
  rule = 0; best = 0
  for (i = 1; i <= nrules; i++)
    if (index(FILENAME, prefix[i]) == 1 && length(prefix[i]) > best) { rule = i; best = length(prefix[i]) }
  if (FILENAME ~ /^src\/[^\/]+\// && rule == 0) {
    split(FILENAME, parts, "/")
    if (!(parts[2] in unruled)) {
      unruled[parts[2]] = 1
      print "src/" parts[2] "/: a folder that is no layer of CMakeLists.txt (declare it with zelmor_layer)"
      bad = 1
    }
  }
}
rule && /^[ \t]*#[ \t]*include[ \t]*["<]/ {
  if (!match($0, /["<][^">]*[">]/)) next
  path = substr($0, RSTART + 1, RLENGTH - 2)
  if (path ~ /(^|\/)\.\.\//) {
    print FILENAME ":" FNR ": includes " path " through \"..\"; name the header from src/ (layer/file.hpp)"
    bad = 1
    next
  }
  slash = index(path, "/")
  if (slash == 0) next
  top = substr(path, 1, slash - 1)
  if (!(top in known) || ((rule, top) in allowed)) next
  print FILENAME ":" FNR ": includes " path ", which " prefix[rule] " may not use (it may use " allowedText[rule] ")"
  bad = 1
}
END { exit bad }
' "${files[@]}" || {
  rc=$?
  [ $rc -eq 1 ] && echo "check-layers: the layers are drawn in CONTRIBUTING.md; move the code down a layer or the include up" >&2
  exit $rc
}
echo "check-layers: ${#files[@]} files include only what their layer may use"
