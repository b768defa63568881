# shellcheck shell=bash
# What the end-to-end benchmarks share: their settings, the release binary they measure, a
# work folder removed at exit, and the median of their figures. Sourced by bench/e2e.sh and
# bench/xz_blocks.sh from the top folder of the clone (with scripts/serve-lib.sh, which they
# publish and serve with); not run on its own.
#
# Settings (environment):
#   ROUNDS=5                          timed rounds after one warm-up round
#   VORBEK_BENCH_BUILD=build/release  the CMake build folder of the measured binary
#   VORBEK_BENCH_DIR=build            where the work folder is made; removed at exit

# shellcheck source=scripts/serve-lib.sh
source scripts/serve-lib.sh

# shellcheck disable=SC2034  # read by the scripts that source this file
rounds=${ROUNDS:-5}
build=${VORBEK_BENCH_BUILD:-build/release}
bench_parent=${VORBEK_BENCH_DIR:-build}

# The machine's proxy settings must not route the local traffic.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# vorbek_bench_binary: builds vorbek-setup as a release build in $build (after the packages
# the project needs) and prints the absolute path of the binary. Progress goes to stderr.
vorbek_bench_binary() {
  scripts/install-deps.sh >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target vorbek-setup >/dev/null
  printf '%s\n' "$(realpath "$build")/setup/vorbek-setup"
}

# vorbek_bench_work NAME: makes the work folder $work, NAME.XXXXXX below $bench_parent, and
# has it removed, and the nginx server stopped, when the script ends.
vorbek_bench_work() {
  mkdir -p "$bench_parent"
  work=$(mktemp -d "$(realpath "$bench_parent")/$1.XXXXXX")
  trap 'vorbek_stop_nginx; rm -rf "$work"' EXIT
  trap 'exit 130' INT TERM
}

# median FILE [SCALE]: the median of a file of numbers, one a line, times SCALE (default 1).
median() {
  sort -n "$1" | awk -v s="${2:-1}" '{ v[NR] = $1 } END {
    printf "%.6f\n", s * ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
