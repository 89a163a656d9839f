#!/usr/bin/env bash
# Fails when a test sleeps for a fixed time outside tests/support/wait.hpp. A test that sleeps
# and then asserts passes or fails by the machine's load; it waits for a condition with a
# deadline instead (testsupport::waitFor), and a peer that is slow on purpose says so with
# testsupport::pace. Comments may name the calls.
#
#   scripts/check-test-sleeps.sh            # from anywhere; `ctest -R lint.test-sleeps`
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' files < <(find tests -path tests/mcp-client/node_modules -prune -o -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) ! -path tests/support/wait.hpp -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "check-test-sleeps: no test sources found under $(pwd)/tests" >&2; exit 1; }

# Line comments are dropped before matching, so a comment may name the calls.
bad=0
for f in "${files[@]}"; do
  out=$(sed -E 's#//.*$##' "$f" | grep -nE '(^|[^A-Za-z0-9_])(sleep_for|sleep_until|usleep|nanosleep|sleep)[ \t]*\(' || true)
  if [ -n "$out" ]; then
    while IFS= read -r line; do echo "$f:$line"; done <<<"$out"
    bad=1
  fi
done
if [ $bad -ne 0 ]; then
  echo "check-test-sleeps: tests wait for a condition (testsupport::waitFor) or pace a peer on purpose (testsupport::pace, tests/support/wait.hpp), never sleep a fixed time" >&2
  exit 1
fi
echo "check-test-sleeps: ${#files[@]} test sources sleep only through tests/support/wait.hpp"
