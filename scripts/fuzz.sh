#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for a bounded time from its seed corpus in fuzz/corpus/, a few at
# once. Any finding (crash, failed harness check, sanitizer report, leak, timeout, memory
# blow-up) fails the script; the input that caused it is kept in build/fuzz/findings/<name>/
# and the fuzzer's output in build/fuzz/logs/<name>.log.
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_JOBS      targets that run at the same time (default 4)
#   FUZZ_TARGETS   space-separated names to run (default: all), e.g. "quoted signature_text"
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-4}
dir=build/fuzz
# The one clang/LLVM version of the fuzz build: its compilers and its symbolizer
# (scripts/install-deps.sh installs them).
llvm_version=16

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORBEK_FUZZ=ON \
  -DVORBEK_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER="clang++-$llvm_version" \
  -DCMAKE_C_COMPILER="clang-$llvm_version"
cmake --build "$dir" --target vorbek-fuzz

targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<< "$FUZZ_TARGETS"
else
  for program in "$dir"/fuzz/fuzz-*; do
    targets+=("${program##*/fuzz-}")
  done
fi

# Stack traces of findings with function names and source lines.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-$llvm_version/bin/llvm-symbolizer

rm -rf "$dir/logs" "$dir/findings"
mkdir -p "$dir/logs"

# One target: new inputs go to a work corpus in the build folder (the committed seeds are
# only read). -timeout is the limit for one input; the outer timeout catches a hang of the
# fuzzer itself.
run_target() {
  local name=$1 program="$dir/fuzz/fuzz-$1" work="$dir/work-corpus/$1"
  local options=()
  # Words of the input format that mutations can insert (JSON keys, for example).
  if [ -f "fuzz/dict/$name.dict" ]; then
    options+=(-dict="fuzz/dict/$name.dict")
  fi
  mkdir -p "$work" "$dir/findings/$name"
  # Proxy settings of the machine must not reach any code under test.
  timeout --kill-after=30 $((seconds + 300)) \
    env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy \
    "$program" "$work" "fuzz/corpus/$name" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
      -artifact_prefix="$dir/findings/$name/" -print_final_stats=1 "${options[@]}" \
      > "$dir/logs/$name.log" 2>&1
}

declare -A names=()  # pid -> target name of the runs in progress
failed=()
# Waits for any one run to end and reports it.
finish_one() {
  local pid status=0
  wait -n -p pid || status=$?
  local name=${names[$pid]}
  unset "names[$pid]"
  if [ "$status" -eq 0 ]; then
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/logs/$name.log" |
           grep -o '[0-9]*$' || echo '?')
    echo "fuzz: $name: no finding in $runs runs"
  else
    failed+=("$name")
    echo "fuzz: $name: FINDING (exit $status; log $dir/logs/$name.log, input in $dir/findings/$name/)"
    tail -n 40 "$dir/logs/$name.log"
  fi
}

for name in "${targets[@]}"; do
  if [ ! -x "$dir/fuzz/fuzz-$name" ]; then
    echo "fuzz: no target $name" >&2
    exit 2
  fi
done
for name in "${targets[@]}"; do
  while [ "${#names[@]}" -ge "$jobs" ]; do
    finish_one
  done
  echo "fuzz: $name: ${seconds} s"
  run_target "$name" &
  names[$!]=$name
done
while [ "${#names[@]}" -gt 0 ]; do
  finish_one
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no finding"
