#!/usr/bin/env bash
# End-to-end speed and memory of vorbek-setup against the plain command-line tools.
#
# Builds the release binary, makes a 1 GiB and a 256 MiB launcher of semi-compressible data
# with their multi-block XZ forms, publishes them with signed manifests, serves them with
# nginx on 127.0.0.1 and times, alternating in every round:
#   - vorbek-setup fetching the raw 1 GiB launcher   vs  curl -o f URL && openssl dgst -sha256 f
#   - vorbek-setup fetching the XZ 1 GiB launcher    vs  curl URL | xz -d -T1 | openssl dgst -sha256
# and records the peak RSS (/usr/bin/time -f %M) of every vorbek-setup run, 256 MiB and
# 1 GiB, raw and XZ. Prints one table. Run by hand; it is not part of the test suite.
#
# Settings (environment), besides those of bench/bench-lib.sh (ROUNDS, VORBEK_BENCH_BUILD,
# VORBEK_BENCH_DIR, where the work folder of about 6 GiB is made):
#   VORBEK_SETUP_BIN            measure this binary instead of building one
#   XZ_LEVEL=1                  preset of `xz -T8` for the XZ objects
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench-lib.sh
source bench/bench-lib.sh

xz_level=${XZ_LEVEL:-1}
big=$((1024 << 20))
small=$((256 << 20))

for tool in nginx curl xz openssl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

if [ -n "${VORBEK_SETUP_BIN:-}" ]; then
  bin=$(realpath "$VORBEK_SETUP_BIN")
else
  echo "e2e: building the release binary in $build"
  bin=$(vorbek_bench_binary)
fi
[ -x "$bin" ] || { echo "e2e: no vorbek-setup binary at $bin" >&2; exit 1; }

mkdir -p "$bench_parent"
free_kib=$(df -Pk "$bench_parent" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((8 << 20)) ]; then
  echo "e2e: $bench_parent has $((free_kib >> 20)) GiB free; 8 GiB are needed (set VORBEK_BENCH_DIR)" >&2
  exit 1
fi
vorbek_bench_work e2e-work
mkdir -p "$work/data" "$work/tree" "$work/out" "$work/tmp" "$work/times" "$work/rss"

load_at_start=$(cut -d ' ' -f 1-3 /proc/loadavg)

echo "e2e: making the launchers (1 GiB and 256 MiB) and their XZ forms (xz -T8 -$xz_level)"
python3 bench/semi_compressible.py "$big" "$work/data/launcher-1g.exe" 1
python3 bench/semi_compressible.py "$small" "$work/data/launcher-256m.exe" 2
for f in "$work/data/launcher-1g.exe" "$work/data/launcher-256m.exe"; do
  xz -T8 "-$xz_level" -k -c "$f" >"$f.xz"
done
sha_big=$(vorbek_sha256 "$work/data/launcher-1g.exe")
sha_small=$(vorbek_sha256 "$work/data/launcher-256m.exe")
xz_big_size=$(stat -c %s "$work/data/launcher-1g.exe.xz")
xz_blocks=$(xz --robot -l "$work/data/launcher-1g.exe.xz" | awk '$1 == "totals" { print $3 }')
xz_memory=$(xz --robot -lvv "$work/data/launcher-1g.exe.xz" | awk '$1 == "summary" { print $2 }')

vorbek_publish_launcher "$work/tree" raw-1g "$work/data/launcher-1g.exe" 1.0.0.1
vorbek_publish_launcher "$work/tree" xz-1g "$work/data/launcher-1g.exe" 1.0.0.1 "$work/data/launcher-1g.exe.xz"
vorbek_publish_launcher "$work/tree" raw-256m "$work/data/launcher-256m.exe" 1.0.0.2
vorbek_publish_launcher "$work/tree" xz-256m "$work/data/launcher-256m.exe" 1.0.0.2 "$work/data/launcher-256m.exe.xz"
# The data folder is no longer needed: the tree holds hard links to the objects.
rm -rf "$work/data"

vorbek_start_nginx "$work/tree" "$work/nginx"
server="http://127.0.0.1:$VORBEK_NGINX_PORT"
url_raw="$server/objects/${sha_big:0:2}/$sha_big"
url_xz="$server/objects/${sha_big:0:2}/$sha_big.xz"

# The program's work folder goes below the system temporary folder: keep it on this disk.
export TMPDIR="$work/tmp"

# Each runner does one run; `measure NAME RUNNER` times it into times/NAME.
vorbek_setup() {  # base, expected digest
  VORBEK_DL_BASE="$server/$1" /usr/bin/time -f %M -o "$work/rss.last" \
    "$bin" --out "$work/out/launcher.exe" >"$work/vorbek.log" 2>&1 ||
    { echo "e2e: vorbek-setup failed for $1:" >&2; cat "$work/vorbek.log" >&2; return 1; }
}
curl_openssl_raw() {
  curl -sS -o "$work/out/curl.exe" "$url_raw" && openssl dgst -sha256 -r "$work/out/curl.exe" >"$work/digest"
}
curl_xz_openssl() {
  curl -sS "$url_xz" | xz -d -T1 | openssl dgst -sha256 -r >"$work/digest"
}

# Checks what a run produced (outside the timed part), then removes it and flushes the
# disk so that one run's writing does not spill into the next one's time.
check_and_clear() {  # name, expected digest
  local name=$1 want=$2 got
  case "$name" in
    vorbek*)
      got=$(vorbek_sha256 "$work/out/launcher.exe")
      tail -n 1 "$work/rss.last" >>"$work/rss/$name"  # KiB
      ;;
    *) got=$(cut -d ' ' -f 1 "$work/digest") ;;
  esac
  if [ "$got" != "$want" ]; then
    echo "e2e: $name produced SHA-256 $got, expected $want" >&2
    exit 1
  fi
  rm -f "$work/out/launcher.exe" "$work/out/curl.exe" "$work/digest"
  sync
}

measure() {  # name, expected digest, runner and its arguments
  local name=$1 want=$2 t0 t1
  shift 2
  t0=$EPOCHREALTIME
  "$@"
  t1=$EPOCHREALTIME
  if [ "$round" -gt 0 ]; then
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' >>"$work/times/$name"
  fi
  check_and_clear "$name" "$want"
}

for round in $(seq 0 "$rounds"); do
  if [ "$round" -eq 0 ]; then echo "e2e: warm-up round"; else echo "e2e: round $round of $rounds"; fi
  measure vorbek-raw-1g "$sha_big" vorbek_setup raw-1g
  measure curl-raw-1g "$sha_big" curl_openssl_raw
  measure vorbek-xz-1g "$sha_big" vorbek_setup xz-1g
  measure curl-xz-1g "$sha_big" curl_xz_openssl
  measure vorbek-raw-256m "$sha_small" vorbek_setup raw-256m
  measure vorbek-xz-256m "$sha_small" vorbek_setup xz-256m
done
load_at_end=$(cut -d ' ' -f 1-3 /proc/loadavg)

# "median (min to max)" with $3 decimals, of a file of numbers, one a line, scaled by $2.
spread() {
  sort -n "$1" | awk -v s="${2:-1}" -v d="${3:-2}" -v m="$(median "$1" "${2:-1}")" '
    { v[NR] = $1 } END { f = "%." d "f"; printf f " (" f " to " f ")", m, s * v[1], s * v[NR] }'
}
times_of() { spread "$work/times/$1"; }
ratio() { awk -v a="$(median "$work/times/$1")" -v b="$(median "$work/times/$2")" 'BEGIN { printf "%.2f", a / b }'; }
# RSS files hold KiB; shown in MiB.
rss_of() { spread "$work/rss/$1" "$(awk 'BEGIN { print 1 / 1024 }')" 1; }
rss_diff() {  # difference of the medians of two RSS files
  awk -v a="$(median "$work/rss/$1")" -v b="$(median "$work/rss/$2")" 'BEGIN { printf "%+.1f", (a - b) / 1024 }'
}

mib=$((1 << 20))
echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d : -f 2- | sed 's/^ *//'); load average $load_at_start at the start, $load_at_end at the end."
echo "Launchers of semi-compressible data; XZ objects made with xz -T8 -$xz_level: 1 GiB -> $((xz_big_size / mib)) MiB in $xz_blocks blocks, $(awk -v b="$xz_memory" 'BEGIN { printf "%.1f", b / 1048576 }') MiB to unpack one block."
echo "nginx on 127.0.0.1 (sendfile, one worker), $rounds rounds after a warm-up, alternating; seconds as median (min to max)."
echo
echo "| 1 GiB launcher | vorbek-setup | reference pipeline | reference | ratio |"
echo "|---|---|---|---|---|"
echo "| raw | $(times_of vorbek-raw-1g) | $(times_of curl-raw-1g) | curl -o f && openssl dgst -sha256 f | $(ratio vorbek-raw-1g curl-raw-1g) |"
echo "| XZ | $(times_of vorbek-xz-1g) | $(times_of curl-xz-1g) | curl \\| xz -d -T1 \\| openssl dgst -sha256 | $(ratio vorbek-xz-1g curl-xz-1g) |"
echo
echo "| peak RSS of vorbek-setup, MiB, median (min to max) of $((rounds + 1)) runs | 256 MiB launcher | 1 GiB launcher | 1 GiB less 256 MiB, medians |"
echo "|---|---|---|---|"
echo "| raw | $(rss_of vorbek-raw-256m) | $(rss_of vorbek-raw-1g) | $(rss_diff vorbek-raw-1g vorbek-raw-256m) |"
echo "| XZ | $(rss_of vorbek-xz-256m) | $(rss_of vorbek-xz-1g) | $(rss_diff vorbek-xz-1g vorbek-xz-256m) |"
echo "| XZ less raw, medians (the XZ decoder's share) | $(rss_diff vorbek-xz-256m vorbek-raw-256m) | $(rss_diff vorbek-xz-1g vorbek-raw-1g) | |"
