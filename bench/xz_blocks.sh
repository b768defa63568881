#!/usr/bin/env bash
# How the xz settings of a published launcher change its size and vorbek-setup's install
# time and memory.
#
#   bench/xz_blocks.sh [FILE...]
#
# For every FILE (default: two large shared libraries of this machine, as stand-ins for
# launchers) and every xz setting below, compresses the file, counts the blocks, publishes it
# with a signed manifest on nginx at 127.0.0.1 and runs vorbek-setup against it ROUNDS times
# (after one warm-up run), checking each copy. The raw object is measured as well, for the
# part of the time that is not unpacking. Prints one table. Run by hand; not part of the
# test suite.
#
# Settings (environment): those of bench/bench-lib.sh (ROUNDS, VORBEK_BENCH_BUILD,
# VORBEK_BENCH_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench-lib.sh
source bench/bench-lib.sh

settings=("-9" "-6" "-6 --block-size=16MiB" "-6 --block-size=8MiB" "-9 --block-size=8MiB")

if [ $# -gt 0 ]; then
  files=("$@")
else
  files=()
  for f in /usr/lib/x86_64-linux-gnu/libclang-16.so.16.0.6 /usr/lib/x86_64-linux-gnu/libLLVM-14.so.1; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || { echo "xz_blocks: name the files to measure" >&2; exit 2; }
fi

echo "xz_blocks: building the release binary in $build" >&2
bin=$(vorbek_bench_binary)

vorbek_bench_work xz-blocks
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/tree"
vorbek_start_nginx "$work/tree" "$work/nginx"

# Runs vorbek-setup on the tree's base BASE; prints "seconds peak-RSS-MiB" as medians.
install_times() {  # base, expected digest
  local base=$1 want=$2 round t0 t1
  : >"$work/times"
  : >"$work/rss"
  for round in $(seq 0 "$rounds"); do
    t0=$EPOCHREALTIME
    VORBEK_DL_BASE="http://127.0.0.1:$VORBEK_NGINX_PORT/$base" /usr/bin/time -f %M -o "$work/rss.last" \
      "$bin" --out "$work/launcher.exe" >"$work/log" 2>&1 ||
      { echo "xz_blocks: vorbek-setup failed for $base:" >&2; cat "$work/log" >&2; exit 1; }
    t1=$EPOCHREALTIME
    [ "$(vorbek_sha256 "$work/launcher.exe")" = "$want" ] || { echo "xz_blocks: wrong copy for $base" >&2; exit 1; }
    rm -f "$work/launcher.exe"
    if [ "$round" -gt 0 ]; then
      awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' >>"$work/times"
      tail -n 1 "$work/rss.last" >>"$work/rss"
    fi
  done
  printf '%.2f %.0f\n' "$(median "$work/times")" "$(median "$work/rss" "$(awk 'BEGIN { print 1 / 1024 }')")"
}

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d : -f 2- | sed 's/^ *//'); $(xz --version | head -n 1)."
echo "nginx on 127.0.0.1; medians of $rounds runs after a warm-up; size relative to xz -T0 -9."
echo
echo "| file | xz -T0 | .xz bytes | size | blocks | install, s | peak RSS, MiB |"
echo "|---|---|---:|---:|---:|---:|---:|"
n=0
for file in "${files[@]}"; do
  name=$(basename "$file")
  sha=$(vorbek_sha256 "$file")
  n=$((n + 1))
  vorbek_publish_launcher "$work/tree" "raw$n" "$file" 1.0.0.0
  result=$(install_times "raw$n" "$sha")
  read -r seconds rss <<<"$result"
  echo "| $name ($(stat -c %s "$file") bytes) | raw | | | | $seconds | $rss |"
  reference=
  for setting in "${settings[@]}"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    xz -T0 $setting -c "$file" >"$work/object.xz" 2>/dev/null
    size=$(stat -c %s "$work/object.xz")
    [ -n "$reference" ] || reference=$size
    blocks=$(xz --robot -l "$work/object.xz" | awk '$1 == "totals" { print $3 }')
    vorbek_publish_launcher "$work/tree" "xz$n" "$file" 1.0.0.0 "$work/object.xz"
    rm -f "$work/object.xz"  # the tree keeps its own link
    result=$(install_times "xz$n" "$sha")
    read -r seconds rss <<<"$result"
    echo "| | \`$setting\` | $size | $(awk -v a="$size" -v b="$reference" 'BEGIN { printf "%+.1f %%", 100 * (a / b - 1) }') | $blocks | $seconds | $rss |"
  done
done
