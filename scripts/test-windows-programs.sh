#!/usr/bin/env bash
# Runs the program-level tests against the Windows programs, under Wine:
#
#   scripts/test-windows-programs.sh [CTEST ARGUMENTS...]
#
# 1. The Windows build (build/windows; made by scripts/build-windows.sh when it is not there
#    yet) builds what the tests run: vorbek-setup.exe, vorbek-setup-testca.exe and the test
#    starter.
# 2. A host build, build/windows-host, with -DVORBEK_TEST_WINDOWS_BUILD=<build/windows> and
#    that build's manifest key, builds the end-to-end, nginx and Windows-case tests, which
#    run those programs through scripts/wine-run.sh.
# 3. ctest runs them (label windows-program), all cores at once. Extra arguments go to ctest,
#    e.g. -R Nginx.
#
# VORBEK_WINDOWS_BUILD and VORBEK_WINDOWS_HOST_BUILD name other build folders.
set -euo pipefail
cd "$(dirname "$0")/.."

win=${VORBEK_WINDOWS_BUILD:-build/windows}
host=${VORBEK_WINDOWS_HOST_BUILD:-build/windows-host}

scripts/install-deps.sh windows
if [ ! -f "$win/CMakeCache.txt" ]; then
  VORBEK_WINDOWS_BUILD=$win scripts/build-windows.sh
fi
cmake --build "$win" --target vorbek-setup vorbek-setup-testca vorbek-test-starter

# The tests sign manifests with the key that the Windows programs verify.
setting() {
  sed -n "s/^$1:[A-Z]*=//p" "$win/CMakeCache.txt"
}
public_key=$(setting VORBEK_MANIFEST_PUBLIC_KEY)
signing_key=$(setting VORBEK_MANIFEST_SIGNING_KEY)
if [ -z "$public_key" ] || [ -z "$signing_key" ]; then
  echo "test-windows-programs: $win has no manifest key settings (is it a build with tests?)" >&2
  exit 1
fi
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORBEK_BUILD_BENCH=OFF \
  -DVORBEK_TEST_WINDOWS_BUILD="$(realpath "$win")" \
  -DVORBEK_MANIFEST_PUBLIC_KEY="$public_key" -DVORBEK_MANIFEST_SIGNING_KEY="$signing_key"
cmake --build "$host"

# Proxy settings of the machine must not leak into the tests' own HTTP traffic.
env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy \
    -u NO_PROXY -u no_proxy -u VORBEK_DL_BASE \
    ctest --test-dir "$host" --no-tests=error --output-on-failure -j "$(nproc)" \
    -L windows-program "$@"
