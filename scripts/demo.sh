#!/usr/bin/env bash
# Demo: builds vorbek-setup, publishes a demo launcher (XZ-compressed, with a manifest signed
# by the development key) on a local nginx at 127.0.0.1, and runs
#   vorbek-setup --out <demo>/launcher.exe --info <demo>/result.txt
# against it, showing the console output and the result file. The server is stopped at exit.
#
#   scripts/demo.sh              build, publish and run; the demo folder is replaced
#   scripts/demo.sh run ARGS...  serve the demo folder's tree again, run the built
#                                vorbek-setup with ARGS against it, stop the server
#
# Settings (environment): VORBEK_DEMO_DIR (the demo folder, default build/demo),
# VORBEK_DEMO_BUILD (the CMake build folder, default build/release).
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=serve-lib.sh
source scripts/serve-lib.sh

build=${VORBEK_DEMO_BUILD:-build/release}
demo=${VORBEK_DEMO_DIR:-build/demo}
setup_bin=$(realpath -m "$build/setup/vorbek-setup")

# The machine's proxy settings must not route the local traffic.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# Serves the demo tree while vorbek-setup runs in the folder FOLDER with the arguments that
# follow; its exit code.
serve_and_run() {
  local folder=$1 status=0
  shift
  vorbek_start_nginx "$demo/www" "$demo/nginx"
  local base=http://127.0.0.1:$VORBEK_NGINX_PORT/dl
  echo "== VORBEK_DL_BASE=$base vorbek-setup $*"
  (cd "$folder" && VORBEK_DL_BASE=$base "$setup_bin" "$@") || status=$?
  vorbek_stop_nginx
  echo "== exit code: $status"
  return "$status"
}

trap vorbek_stop_nginx EXIT
trap 'exit 130' INT TERM

if [ "${1:-}" = run ]; then
  shift
  if [ ! -x "$setup_bin" ] || [ ! -f "$demo/www/dl/manifest.json" ]; then
    echo "demo: no demo in $demo with $setup_bin yet; run scripts/demo.sh first" >&2
    exit 1
  fi
  # Relative paths among the arguments mean what they mean in the caller's shell.
  status=0
  serve_and_run "$caller" "$@" || status=$?
  exit "$status"
fi

echo "== installing packages and building $build"
scripts/install-deps.sh
if ! configured=$(cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release); then
  printf '%s\n' "$configured"
  exit 1
fi
# The build's manifest public key: the development key unless the build was given another.
grep -F 'Manifest public key:' <<<"$configured" | sed 's/^-- //'
cmake --build "$build" --target vorbek-setup >/dev/null

rm -rf "$demo"
mkdir -p "$demo/files"

echo "== publishing a demo launcher"
launcher=$demo/files/launcher.exe
# Text and random bytes: XZ shrinks it a little, and the transfer is long enough to show
# progress lines.
{
  echo "vorbek demo launcher, made $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  for i in $(seq 1 20000); do echo "line $i of the demo launcher's payload"; done
  head -c $((4 << 20)) /dev/urandom
} >"$launcher"
xz -9 -k -c "$launcher" >"$launcher.xz"
vorbek_publish_launcher "$demo/www" dl "$launcher" 1.0.0.1 "$launcher.xz"
echo "launcher: $(stat -c %s "$launcher") bytes, $(stat -c %s "$launcher.xz") bytes as XZ"
echo "manifest: $demo/www/dl/manifest.json"
cat "$demo/www/dl/manifest.json"

status=0
serve_and_run "$root" --out "$demo/launcher.exe" --info "$demo/result.txt" || status=$?
echo "== $demo/result.txt:"
cat "$demo/result.txt" 2>/dev/null || echo "(none)"
if [ "$status" -eq 0 ] && cmp -s "$launcher" "$demo/launcher.exe"; then
  echo "== $demo/launcher.exe is the published launcher"
fi

# The settings that differ from the defaults go in front of the command.
settings=
[ "$caller" = "$root" ] || settings+="cd $(printf %q "$root") && "
[ -z "${VORBEK_DEMO_DIR:-}" ] || settings+="VORBEK_DEMO_DIR=$(printf %q "$VORBEK_DEMO_DIR") "
[ -z "${VORBEK_DEMO_BUILD:-}" ] || settings+="VORBEK_DEMO_BUILD=$(printf %q "$VORBEK_DEMO_BUILD") "
echo "== to run it again by hand (with the same or other arguments):"
echo "${settings}scripts/demo.sh run --out $(printf %q "$demo/launcher.exe")" \
  "--info $(printf %q "$demo/result.txt")"
exit "$status"
