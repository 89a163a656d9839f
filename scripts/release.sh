#!/usr/bin/env bash
# Builds the release asset of this host: an optimised, stripped executable that carries its own
# C++ runtime, RE2 and utf8proc, named as `zelmor upgrade` looks for it, plus the checksum list
# the upgrade verifies it against and the version file it compares with.
#
#   scripts/release.sh                      # dist/zelmor_<os>_<arch>, dist/checksums.txt, dist/version.txt
#   VERSION=1.4.0 scripts/release.sh
#
# Settings (environment): VERSION and BUILD_LABEL (the cache variables ZELMOR_VERSION and
# ZELMOR_BUILD_LABEL; default "dev" and the commit), RELEASE_BUILD (build directory, default build-release),
# DIST (output directory, default dist), JOBS, and CMAKE_ARGS (more -D settings, such as the
# default API and download hosts). The contents of DIST are what belongs under
# "<download base>/latest/". A checksum list already in DIST keeps the lines of other assets, so
# builds for several platforms can share one.
set -euo pipefail
cd "$(dirname "$0")/.."

VERSION=${VERSION:-dev}
BUILD_LABEL=${BUILD_LABEL:-$(git rev-parse --short HEAD 2>/dev/null || echo release)}
RELEASE_BUILD=${RELEASE_BUILD:-build-release}
DIST=${DIST:-dist}
JOBS=${JOBS:-$(nproc 2>/dev/null || sysctl -n hw.ncpu)}

# The asset name the upgrade computes: zelmor_<os>_<arch>.
os=$(uname -s)
case "$os" in
  Linux) os=linux ;;
  Darwin) os=darwin ;;
  FreeBSD) os=freebsd ;;
  *) os=unknown ;;
esac
arch=$(uname -m)
case "$arch" in
  x86_64 | amd64) arch=amd64 ;;
  aarch64 | arm64) arch=arm64 ;;
  i?86) arch=386 ;;
  arm*) arch=arm ;;
  *) arch=unknown ;;
esac
asset="zelmor_${os}_${arch}"

# ccache, where installed, only spares recompiling unchanged sources (CCACHE_DISABLE=1 turns it off).
launcher=$(command -v ccache || true)

# shellcheck disable=SC2086 # CMAKE_ARGS is a list of words
cmake -S . -B "$RELEASE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELMOR_PORTABLE=ON -DZELMOR_TESTS=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
  -DZELMOR_VERSION="$VERSION" -DZELMOR_BUILD_LABEL="$BUILD_LABEL" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$RELEASE_BUILD" --target zelmor -j "$JOBS"

mkdir -p "$DIST"
tmp="$DIST/.$asset.tmp"
trap 'rm -f "$tmp"' EXIT
strip -o "$tmp" "$RELEASE_BUILD/zelmor"
chmod 755 "$tmp"

# The executable may need only what every mainstream Linux system has: glibc's libraries,
# libcurl and the OpenSSL that libcurl itself uses.
if [ "$os" = linux ]; then
  needed=$(readelf -d "$tmp" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  extra=$(printf '%s\n' "$needed" |
    grep -Ev '^(libc|libm|libpthread|libdl|librt|libutil|libresolv)\.so\.[0-9]+$|^ld-linux[-a-z0-9_.]*\.so\.[0-9]+$|^libcurl\.so\.4$|^lib(ssl|crypto)\.so\.3$' || true)
  if [ -n "$extra" ]; then
    echo "release: $RELEASE_BUILD/zelmor needs libraries a target machine may lack:" $extra >&2
    exit 1
  fi
fi
mv "$tmp" "$DIST/$asset"

# "<sha256>  <name>" lines, the form sha256sum writes and the upgrade reads.
if command -v sha256sum >/dev/null; then
  line=$(cd "$DIST" && sha256sum "$asset")
else
  line=$(cd "$DIST" && shasum -a 256 "$asset")
fi
touch "$DIST/checksums.txt"
{
  awk -v name="$asset" '$2 != name' "$DIST/checksums.txt"
  printf '%s\n' "$line"
} >"$DIST/checksums.txt.new"
mv "$DIST/checksums.txt.new" "$DIST/checksums.txt"
printf '%s\n' "$VERSION" >"$DIST/version.txt"

echo "release: $DIST/$asset ($VERSION)"
