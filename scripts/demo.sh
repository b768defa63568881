#!/usr/bin/env bash
# Demo: builds vorbek-setup, publishes a demo launcher (XZ-compressed, with a manifest signed
# by the development key) on a local nginx at 127.0.0.1, and runs
#   vorbek-setup --out <demo>/launcher.exe --info <demo>/result.txt
# against it, showing the console output and the result file. The server is stopped at exit.
#
#   scripts/demo.sh            demo folder build/demo (replaced on every run)
# Settings (environment): VORBEK_DEMO_DIR (the demo folder), VORBEK_DEMO_BUILD (the CMake
# build folder, default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=serve-lib.sh
source scripts/serve-lib.sh

build=${VORBEK_DEMO_BUILD:-build/release}
demo=${VORBEK_DEMO_DIR:-build/demo}

# The machine's proxy settings must not route the local traffic.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

echo "== installing packages and building $build"
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vorbek-setup vorbek-test-sign >/dev/null
setup_bin=$build/setup/vorbek-setup
sign_bin=$build/tests/vorbek-test-sign

# The manifest is signed with the build's development key by the project's signing tool.
vorbek_sign() {
  "$sign_bin" "$VORBEK_SIGNING_KEY" "$1"
}

rm -rf "$demo"
mkdir -p "$demo/files"
demo=$(realpath "$demo")
trap vorbek_stop_nginx EXIT
trap 'exit 130' INT TERM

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

vorbek_start_nginx "$demo/www" "$demo/nginx"
base=http://127.0.0.1:$VORBEK_NGINX_PORT/dl
echo "== serving $demo/www with nginx at $base"

echo "== VORBEK_DL_BASE=$base vorbek-setup --out $demo/launcher.exe --info $demo/result.txt"
status=0
VORBEK_DL_BASE=$base "$setup_bin" --out "$demo/launcher.exe" --info "$demo/result.txt" || status=$?
echo "== exit code: $status"
echo "== $demo/result.txt:"
cat "$demo/result.txt" 2>/dev/null || echo "(none)"
if [ "$status" -eq 0 ] && cmp -s "$launcher" "$demo/launcher.exe"; then
  echo "== $demo/launcher.exe is the published launcher"
fi
exit "$status"
