#!/usr/bin/env bash
# Times `zelmor check` on a large generated project: about 100,000 entries, half of them
# under node_modules (which the checks must never enter), the rest a mixed source tree of
# JavaScript, TypeScript, Python, Go, JSON, Markdown and assets, with a few things to report
# (fixed ports, environment variables, a committed .env).
#
#   bench/check_bench.sh [ZELMOR_BINARY] [RUNS]
#
# ZELMOR_BINARY defaults to build/zelmor, RUNS to 5. After one warm-up run of each side (so the
# tree is in the page cache), each round times `zelmor check DIR` and the comparison
# `find DIR -type f | wc -l`, taking turns; the best and median wall times of both, their
# ratios and the highest peak resident memory of the check are reported. The tree is generated
# in a temporary directory and removed afterwards. Peak memory comes from /usr/bin/time -v when
# installed, else from getrusage of the finished child through python3 (also when
# CHECK_BENCH_NO_GNU_TIME is set). With CHECK_BENCH_TREE=DIR the tree is generated in DIR and
# kept, or reused when DIR already exists (for profiling the same tree again).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/zelmor}
runs=${2:-5}
[[ -x $bin ]] || { echo "check_bench.sh: $bin is not an executable (build it first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelmor-check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=${CHECK_BENCH_TREE:-$work/project}
if [[ -n ${CHECK_BENCH_TREE:-} && -e $tree ]]; then
  reuse=1
else
  reuse=
fi

# node_modules: 500 packages x 100 files (50,000 files + 1,000 folders), as an install leaves
# them: package.json, index.js and lib/ files.
# The source half: 50 folders x 10 subfolders x 96 files (48,000 files + 550 folders).
[[ -n $reuse ]] || awk -v root="$tree" 'BEGIN {
  srand(7)
  split("const let function return import export from if else for while class new this " \
        "await async value item index result error request response config handler", w, " ")
  nw = length(w)
  system("mkdir -p \"" root "\"")
  for (p = 0; p < 500; p++) {
    pkg = sprintf("%s/node_modules/pkg%03d", root, p)
    system("mkdir -p \"" pkg "/lib\"")
    printf "{\"name\":\"pkg%03d\",\"version\":\"1.0.%d\",\"main\":\"index.js\"}\n", p, p > (pkg "/package.json")
    close(pkg "/package.json")
    for (i = 1; i < 100; i++) {
      f = (i == 1) ? pkg "/index.js" : sprintf("%s/lib/m%02d.js", pkg, i)
      printf "module.exports = function m%d(){ return process.env.PKG_%d_OPT || app.listen(3000) }\n", i, p > f
      close(f)
    }
  }
  split(".js .ts .py .go .json .md .css .txt .png .mjs .yml .html", ext, " ")
  for (a = 0; a < 50; a++) {
    for (b = 0; b < 10; b++) {
      dir = sprintf("%s/src/area%02d/part%d", root, a, b)
      system("mkdir -p \"" dir "\"")
      for (i = 0; i < 96; i++) {
        e = ext[1 + (i % 12)]
        f = sprintf("%s/f%03d%s", dir, i, e)
        size = 200 + int(rand() * 1800)
        out = ""
        if ((a * 10 + b) % 50 == 0 && i == 0) out = "app.listen(8080)\n"
        if (i == 12) out = out "const v = process.env.SETTING_" a "_" b "\n"
        while (length(out) < size) {
          line = "  "
          k = 3 + int(rand() * 8)
          for (j = 0; j < k; j++) line = line w[1 + int(rand() * nw)] " "
          out = out line int(rand() * 1000) ";\n"
        }
        printf "%s", out > f
        close(f)
      }
    }
  }
}'
if [[ -z $reuse ]]; then
  printf '{"scripts":{"start":"node server.js"},"dependencies":{"express":"4"}}\n' >"$tree/package.json"
  printf 'const express = require("express")\nexpress().listen(process.env.PORT)\n' >"$tree/server.js"
  printf 'DATABASE_URL=postgres://localhost/db\n' >"$tree/.env"
fi

files=$(find "$tree" -type f | wc -l)
dirs=$(find "$tree" -mindepth 1 -type d | wc -l)
nm=$(find "$tree/node_modules" | wc -l)
echo "tree: $files files, $dirs folders ($nm entries under node_modules)"

# One timed run: prints "<seconds> <peak KiB>".
measure() {
  if [[ -x /usr/bin/time && -z ${CHECK_BENCH_NO_GNU_TIME:-} ]]; then
    local log=$work/time.log
    local t0 t1
    t0=$(date +%s.%N)
    /usr/bin/time -v -o "$log" "$bin" check "$tree" >/dev/null
    t1=$(date +%s.%N)
    local rss
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    echo "$(echo "$t1 - $t0" | bc -l) $rss"
  else
    python3 - "$bin" "$tree" <<'EOF'
import resource, subprocess, sys, time
t0 = time.monotonic()
subprocess.run([sys.argv[1], "check", sys.argv[2]], stdout=subprocess.DEVNULL, check=True)
t1 = time.monotonic()
print(f"{t1 - t0:.4f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
EOF
  fi
}

# One timed run of the comparison: prints "<seconds>".
measure_find() {
  local t0 t1
  t0=$(date +%s.%N)
  find "$tree" -type f | wc -l >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

"$bin" check "$tree" >"$work/findings.txt"  # warm-up; also shows what was found
find "$tree" -type f | wc -l >/dev/null
echo "findings of the warm-up run:"
sed 's/^/  /' "$work/findings.txt"
echo "load before: $(uptime)"

times=()
ftimes=()
peak=0
for ((r = 1; r <= runs; r++)); do
  # Which side goes first alternates, so neither always runs right after the other.
  if ((r % 2)); then
    read -r secs rss < <(measure)
    fsecs=$(measure_find)
  else
    fsecs=$(measure_find)
    read -r secs rss < <(measure)
  fi
  times+=("$secs")
  ftimes+=("$fsecs")
  ((rss > peak)) && peak=$rss
  printf 'round %d: check %.3f s (peak %d KiB), find|wc %.3f s\n' "$r" "$secs" "$rss" "$fsecs"
done
echo "load after: $(uptime)"

# best and median of a list of seconds
stats() {
  local sorted
  sorted=$(printf '%s\n' "$@" | sort -g)
  echo "$(head -n1 <<<"$sorted") $(sed -n "$((($# + 1) / 2))p" <<<"$sorted")"
}
read -r best median < <(stats "${times[@]}")
read -r fbest fmedian < <(stats "${ftimes[@]}")
printf 'zelmor check: best %.3f s, median %.3f s, peak resident memory %.1f MiB over %d runs\n' \
  "$best" "$median" "$(echo "$peak / 1024" | bc -l)" "$runs"
printf 'find -type f | wc -l: best %.3f s, median %.3f s\n' "$fbest" "$fmedian"
printf 'ratio check / find: best %.2f, median %.2f\n' \
  "$(echo "$best / $fbest" | bc -l)" "$(echo "$median / $fmedian" | bc -l)"
