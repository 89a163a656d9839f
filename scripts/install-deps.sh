#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail
pkgs=(
  g++ make cmake ninja-build pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libre2-dev zlib1g-dev libssl-dev
  libutf8proc-dev libvalijson-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  tar libarchive-tools util-linux
  # The sanitizer build and the fuzz targets: clang, its sanitizer and libFuzzer runtimes, and
  # the symbolizer that turns their reports into file and line.
  clang libclang-rt-14-dev llvm
  # The format and clang-tidy checks of `make test`.
  clang-format clang-tidy
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The MCP client check runs on Node.js; a machine that already has node and npm keeps them.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
