#!/usr/bin/env bash
# Generates a source tree for bench_archive_bench: many small text files in nested
# folders plus one large file of mixed content (random bytes, base64 text, log lines).
#
#   bench/gen_tree.sh DIR [BIG_MIB] [SMALL_FILES]
#
# BIG_MIB defaults to 1024 (1 GiB), SMALL_FILES to 100000. DIR must not exist yet.
set -euo pipefail

dir=${1:?usage: gen_tree.sh DIR [BIG_MIB] [SMALL_FILES]}
big_mib=${2:-1024}
small=${3:-100000}

if [[ -e $dir ]]; then
  echo "gen_tree.sh: $dir already exists" >&2
  exit 1
fi
mkdir -p "$dir"

# Small files: 100 per folder, folders nested two levels deep (pkgNN/modNN), sizes from
# about 100 bytes to 8 KiB of source-like text.
awk -v dir="$dir" -v n="$small" 'BEGIN {
  srand(42)
  split("const let function return import export from if else for while class new this " \
        "await async value item index result error request response config handler", w, " ")
  nw = length(w)
  for (i = 0; i < n; i++) {
    folder = sprintf("%s/pkg%02d/mod%02d", dir, int(i / 10000), int(i / 100) % 100)
    if (!(folder in made)) { system("mkdir -p \"" folder "\""); made[folder] = 1 }
    f = sprintf("%s/file%05d.js", folder, i)
    size = 100 + int(rand() * rand() * 8000)
    out = ""
    while (length(out) < size) {
      line = "  "
      k = 3 + int(rand() * 8)
      for (j = 0; j < k; j++) line = line w[1 + int(rand() * nw)] " "
      out = out line int(rand() * 1000) ";\n"
    }
    printf "%s", out > f
    close(f)
  }
}'

# The large file, in 1 MiB chunks cycling through three kinds of content. The producers
# of the cut streams end on SIGPIPE, which is expected here.
set +o pipefail
big="$dir/assets/big.bin"
mkdir -p "$dir/assets"
: > "$big"
for ((i = 0; i < big_mib; i++)); do
  case $((i % 3)) in
    0) head -c 1048576 /dev/urandom ;;
    1) head -c 786432 /dev/urandom | base64 -w 76 | head -c 1048576 ;;
    2) yes "2024-05-01T12:00:00Z INFO handled request path=/api/items/$i status=200 bytes=$((i * 7919 % 100000))" |
         head -c 1048576 ;;
  esac
done >> "$big"

echo "generated $small small files and a ${big_mib} MiB file in $dir"
