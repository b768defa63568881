#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo
# need. Idempotent: when everything is present it changes nothing and needs no network.
#
#   scripts/install-deps.sh            the POSIX build
#   scripts/install-deps.sh windows    also the Windows cross build: mingw-w64, Wine, and
#                                      what scripts/build-windows-deps.sh needs to build the
#                                      libraries from Debian's source packages (which needs
#                                      apt's deb-src entries: added beside Debian's own)
set -euo pipefail

target=${1:-posix}
case "$target" in
  posix|windows) ;;
  *) echo "usage: scripts/install-deps.sh [windows]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev llvm-16 clang-format-16
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev libssl-dev ca-certificates
  libsodium-dev liblzma-dev zlib1g-dev libfmt-dev nlohmann-json3-dev rapidjson-dev
  xz-utils openssl nginx-light python3 curl hyperfine time
)
if [ "$target" = windows ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev wine64
    dpkg-dev autoconf automake libtool make perl patch
  )
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

need_update=false

# The Windows libraries are built from Debian's source packages, so apt needs deb-src
# entries: one file beside Debian's deb822 file, with its stanzas (URIs, suites, components,
# Signed-By; the debian and the debian-security archives) as Types: deb-src. apt checks the
# source lists against the same keys as the binary ones.
if [ "$target" = windows ]; then
  debian_sources=/etc/apt/sources.list.d/debian.sources
  src_sources=/etc/apt/sources.list.d/debian-src.sources
  if [ ! -f "$debian_sources" ]; then
    echo "install-deps: $debian_sources is missing; cannot add the deb-src entries" >&2
    exit 1
  fi
  wanted=$(awk '
    BEGIN { RS = ""; FS = "\n" }
    {
      is_deb = 0; out = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^#/) continue
        if ($i ~ /^Types:[ \t]*/) {
          n = split(substr($i, 7), types, /[ \t]+/)
          for (t = 1; t <= n; t++) if (types[t] == "deb") is_deb = 1
          out = out "Types: deb-src\n"
        } else {
          out = out $i "\n"
        }
      }
      if (is_deb) { printf "%s%s", sep, out; sep = "\n" }
    }' "$debian_sources")
  if [ -z "$wanted" ]; then
    echo "install-deps: no Types: deb entry in $debian_sources" >&2
    exit 1
  fi
  if [ ! -f "$src_sources" ] || [ "$(cat "$src_sources")" != "$wanted" ]; then
    echo "install-deps: writing $src_sources"
    printf '%s\n' "$wanted" | $sudo tee "$src_sources" >/dev/null
    need_update=true
  fi
  # The lists of the deb-src entries may be missing even when the file is there (an
  # update that failed, or lists that were cleaned).
  if ! grep -q '^Package: openssl$' <<<"$(apt-cache showsrc --only-source openssl 2>/dev/null)"; then
    need_update=true
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ] && [ "$need_update" = false ]; then
  exit 0
fi

$sudo apt-get update -qq
if [ "${#missing[@]}" -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
