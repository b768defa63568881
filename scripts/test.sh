#!/usr/bin/env bash
# Installs what the build needs, configures, builds and runs the whole test suite.
#   scripts/test.sh            release build in build/release
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build/sanitize
#   scripts/test.sh windows    the Windows program, cross-built in build/windows: its unit tests
#                              under Wine, then the program-level tests run from a host build
#                              against vorbek-setup.exe under Wine
# Extra CMake settings can be passed in VORBEK_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."

# Proxy settings of the machine must not leak into the tests' own HTTP traffic.
without_proxies=(env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY
                 -u all_proxy -u NO_PROXY -u no_proxy -u VORBEK_DL_BASE)

mode=${1:-release}
case "$mode" in
  release)  dir=build/release;  flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) dir=build/sanitize; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORBEK_SANITIZE=ON -DVORBEK_BUILD_BENCH=OFF) ;;
  windows)
    # shellcheck disable=SC2086
    scripts/build-windows.sh ${VORBEK_CMAKE_ARGS:-}
    "${without_proxies[@]}" ctest --test-dir "${VORBEK_WINDOWS_BUILD:-build/windows}" \
      --no-tests=error --output-on-failure \
      -j "$(nproc)"
    exec scripts/test-windows-programs.sh
    ;;
  *) echo "usage: scripts/test.sh [release|sanitize|windows]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja "${flags[@]}" ${VORBEK_CMAKE_ARGS:-}
cmake --build "$dir"
"${without_proxies[@]}" ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$(nproc)"
