#!/usr/bin/env bash
# Fails when a C++ source or header under src/, tests/ or bench/ differs from what
# `clang-format -i` makes of it with the repository's .clang-format, and names the lines.
#
#   scripts/check-format.sh                 # the whole tree
#   CLANG_FORMAT=clang-format-14 scripts/check-format.sh
#
# To fix: clang-format -i <file> (only the files you changed, so that commits stay small).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}

# Every file on disk, not only the committed ones: a new file is checked before it is added.
# The npm client check's installed packages are not ours.
mapfile -d '' files < <(find src tests bench -name node_modules -prune -o \
  -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "check-format: no sources found under $(pwd)" >&2; exit 1; }

if ! "$clang_format" --dry-run -Werror "${files[@]}"; then
  echo "check-format: the files above are not formatted as .clang-format says; run clang-format -i on them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
