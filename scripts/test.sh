#!/usr/bin/env bash
# Installs what the build needs, configures, builds and runs the whole test suite.
#   scripts/test.sh            release build in build/release
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build/sanitize
# Extra CMake settings can be passed in VORBEK_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

mode=${1:-release}
case "$mode" in
  release)  dir=build/release;  flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) dir=build/sanitize; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORBEK_SANITIZE=ON -DVORBEK_BUILD_BENCH=OFF) ;;
  *) echo "usage: scripts/test.sh [release|sanitize]" >&2; exit 2 ;;
esac

# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja "${flags[@]}" ${VORBEK_CMAKE_ARGS:-}
cmake --build "$dir"
# Proxy settings of the machine must not leak into the tests' own HTTP traffic.
env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy \
    -u NO_PROXY -u no_proxy -u VORBEK_DL_BASE \
    ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$(nproc)"
