# Shell functions that publish a signed download tree and serve it with nginx on 127.0.0.1.
# Sourced by the scripts that run vorbek-setup against a local server; not run on its own.
#
#   vorbek_publish_launcher ROOT BASE FILE VERSION [XZ_FILE]
#       Stores FILE (or XZ_FILE, its XZ form) as an object of ROOT and writes
#       ROOT/BASE/manifest.json naming it as the launcher, with manifest.json.sig.
#   vorbek_start_nginx ROOT STATE_DIR   serves ROOT; sets VORBEK_NGINX_PORT, VORBEK_NGINX_PID
#   vorbek_stop_nginx                    stops the server started above (safe to call twice)
#
# Objects are moved into the tree with hard links when possible, so large files are not
# copied. The signing key is the build's test key unless VORBEK_SIGNING_KEY names another.

VORBEK_REPO_ROOT=${VORBEK_REPO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
VORBEK_SIGNING_KEY=${VORBEK_SIGNING_KEY:-$VORBEK_REPO_ROOT/tests/data/manifest-test-key.pem}
VORBEK_NGINX_PID=
VORBEK_NGINX_PORT=

# Prints the manifest.json.sig text of a file: base64 of its raw Ed25519 signature.
vorbek_sign() {
  openssl pkeyutl -sign -inkey "$VORBEK_SIGNING_KEY" -rawin -in "$1" | base64 -w0
}

vorbek_sha256() {
  local line
  line=$(openssl dgst -sha256 -r "$1") || return 1
  printf '%s\n' "${line%% *}"
}

# Links (or copies) FILE to DEST, creating DEST's folder.
vorbek_place_object() {
  mkdir -p "$(dirname "$2")"
  ln -f "$1" "$2" 2>/dev/null || cp -f "$1" "$2"
}

vorbek_publish_launcher() {
  local root=$1 base=$2 file=$3 version=$4 xz_file=${5:-}
  local sha size xz_size=
  sha=$(vorbek_sha256 "$file") || return 1
  size=$(stat -c %s "$file")
  if [ -n "$xz_file" ]; then
    vorbek_place_object "$xz_file" "$root/objects/${sha:0:2}/$sha.xz"
    xz_size=$(stat -c %s "$xz_file")
  else
    vorbek_place_object "$file" "$root/objects/${sha:0:2}/$sha"
  fi
  mkdir -p "$root/$base"
  # Every base of the tree shares one objects folder.
  [ -e "$root/$base/objects" ] || ln -s "$(realpath --relative-to="$root/$base" "$root/objects")" "$root/$base/objects"
  vorbek_write_manifest "$root/$base/manifest.json" "$version" "$(basename "$file")" "$size" \
    "$sha" "$xz_size" || return 1
  vorbek_sign "$root/$base/manifest.json" >"$root/$base/manifest.json.sig"
}

# vorbek_write_manifest OUT VERSION PATH SIZE SHA256 [XZ_SIZE]: a manifest that offers one
# launcher and no channel. The texts are JSON-escaped, whatever they hold.
vorbek_write_manifest() {
  python3 - "$@" <<'EOF'
import json
import sys

out, version, path, size, sha256 = sys.argv[1:6]
xz_size = sys.argv[6] if len(sys.argv) > 6 else ""
launcher = {"version": version, "path": path, "size": int(size), "sha256": sha256}
if xz_size:
    launcher["xz"] = int(xz_size)
with open(out, "w", encoding="utf-8") as f:
    f.write('{\n  "format": 1,\n')
    f.write(f'  "min_launcher": {json.dumps(version, ensure_ascii=False)},\n')
    f.write(f'  "launcher": {json.dumps(launcher, ensure_ascii=False)},\n')
    f.write('  "channels": []\n}\n')
EOF
}

vorbek_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# vorbek_write_nginx_conf ROOT STATE PORT: the configuration that serves ROOT at
# 127.0.0.1:PORT, with every file nginx writes inside STATE.
vorbek_write_nginx_conf() {
  local root=$1 state=$2 port=$3
  local user_line=
  if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
  cat >"$state/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
EOF
}

# The port is found free first and bound by nginx later, so another process can take it in
# between: when nginx's bind fails, it is stopped and started again on a new port.
vorbek_start_nginx() {
  local root state
  root=$(realpath "$1")
  state=$(mkdir -p "$2" && realpath "$2")
  mkdir -p "$state/tmp"
  for _ in 1 2 3 4 5; do
    VORBEK_NGINX_PORT=$(vorbek_free_port)
    vorbek_write_nginx_conf "$root" "$state" "$VORBEK_NGINX_PORT"
    rm -f "$state/nginx.pid"
    : >"$state/error.log"
    nginx -p "$state" -c "$state/nginx.conf" -e "$state/error.log" &
    VORBEK_NGINX_PID=$!
    # nginx writes its pid file once it holds its listening socket.
    for _ in $(seq 200); do
      if [ "$(cat "$state/nginx.pid" 2>/dev/null)" = "$VORBEK_NGINX_PID" ]; then return 0; fi
      # errno 98 is EADDRINUSE: the port was taken.
      if grep -qF "bind() to 127.0.0.1:$VORBEK_NGINX_PORT failed (98: " "$state/error.log"; then
        echo "nginx: port $VORBEK_NGINX_PORT was taken; trying another" >&2
        vorbek_stop_nginx
        continue 2
      fi
      if ! kill -0 "$VORBEK_NGINX_PID" 2>/dev/null; then break 2; fi
      sleep 0.05
    done
    break
  done
  echo "nginx did not start; its log:" >&2
  cat "$state/error.log" >&2
  vorbek_stop_nginx
  return 1
}

vorbek_stop_nginx() {
  if [ -n "$VORBEK_NGINX_PID" ]; then
    kill "$VORBEK_NGINX_PID" 2>/dev/null || true
    wait "$VORBEK_NGINX_PID" 2>/dev/null || true
    VORBEK_NGINX_PID=
  fi
}
