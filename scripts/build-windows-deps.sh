#!/usr/bin/env bash
# Builds the static x86_64-w64-mingw32 libraries that the Windows build links, from Debian's
# source packages (apt-get source applies Debian's patches), and prints their prefix on
# stdout (progress goes to stderr):
#
#   OpenSSL (libssl, libcrypto), curl (libcurl: http and https only, OpenSSL and zlib),
#   libsodium, liblzma (xz-utils), fmt (fmtlib), GoogleTest and GoogleMock (the sources of
#   Debian's googletest package in /usr/src/googletest). zlib is Debian's
#   libz-mingw-w64-dev, in the mingw-w64 sysroot.
#
# The prefix is ${VORBEK_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vorbek-setup/
# windows-deps}/KEY, where KEY names the recipe revision, the compiler, the mingw-w64 runtime
# and the Debian versions of every source. The versions are read from apt's lists first, so
# an unchanged set is reused without network and a new version builds a new prefix. A build
# is installed into KEY.partial and renamed to KEY only when it has succeeded.
#
# Needs the packages and deb-src entries of `scripts/install-deps.sh windows`.
set -euo pipefail

# Bump when anything below changes what is built or how.
recipe=1

repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
root=${VORBEK_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vorbek-setup/windows-deps}
triple=x86_64-w64-mingw32
sysroot=/usr/$triple
jobs=$(nproc)

say() { echo "windows-deps: $*" >&2; }
die() { say "$*"; exit 1; }

installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || die "package $1 is not installed (run scripts/install-deps.sh windows)"
}

# The versions of source package $1 in apt's lists, newest first.
source_versions() {
  local versions=() v i j t
  mapfile -t versions < <(apt-cache showsrc --only-source "$1" 2>/dev/null |
                          awk '/^Version: /{print $2}' | sort -u)
  for ((i = 1; i < ${#versions[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      if dpkg --compare-versions "${versions[j]}" gt "${versions[j-1]}"; then
        t=${versions[j]}; versions[j]=${versions[j-1]}; versions[j-1]=$t
      else
        break
      fi
    done
  done
  for v in "${versions[@]}"; do echo "$v"; done
}

sources=(openssl curl libsodium xz-utils fmtlib)
declare -A version
for s in "${sources[@]}"; do
  # sed reads to the end: `head` could end the function early with SIGPIPE, which pipefail
  # and set -e would turn into a silent exit.
  version[$s]=$(source_versions "$s" | sed -n 1p)
  [ -n "${version[$s]}" ] ||
    die "apt knows no source package $s (deb-src entries: run scripts/install-deps.sh windows)"
done
gcc_version=$(installed_version g++-mingw-w64-x86-64-posix)
crt_version=$(installed_version mingw-w64-x86-64-dev)
zlib_version=$(installed_version libz-mingw-w64-dev)
gtest_version=$(installed_version googletest)

make_key() {
  local key="r$recipe"
  key+="_gcc-$gcc_version _mingw-w64-$crt_version _zlib-$zlib_version"
  key+="_openssl-${version[openssl]} _curl-${version[curl]} _libsodium-${version[libsodium]}"
  key+="_xz-${version[xz-utils]} _fmt-${version[fmtlib]} _googletest-$gtest_version"
  key=${key// /}
  # An epoch's ':' would split PATH-like lists that hold the prefix.
  echo "${key//:/_}"
}

key=$(make_key)
if [ -d "$root/$key" ]; then
  readlink -f "$root/$key"
  exit 0
fi

mkdir -p "$root"
# One build at a time per cache; a second caller waits and then finds the prefix made.
exec 9>"$root/.lock"
flock 9
if [ -d "$root/$key" ]; then
  readlink -f "$root/$key"
  exit 0
fi

start=$(date +%s)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorbek-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs" "$work/src"

# Fetch every source. The newest version in the lists is taken; if the archive does not
# serve its files (a mirror behind its lists), the next older version is, with a warning.
# apt checks the files against the signed lists and dpkg-source applies Debian's patches.
declare -A srcdir
for s in "${sources[@]}"; do
  fetched=""
  while read -r v; do
    if (cd "$work/src" && apt-get source -qq --download-only "$s=$v") >>"$work/logs/fetch.log" 2>&1; then
      fetched=$v
      break
    fi
    say "the archive does not serve $s $v; trying the next older version"
    rm -f "$work/src/${s}_"*
  done < <(source_versions "$s")
  [ -n "$fetched" ] || { cat "$work/logs/fetch.log" >&2; die "could not fetch the source of $s"; }
  version[$s]=$fetched
  dsc=$work/src/${s}_${fetched#*:}.dsc
  dpkg-source -x "$dsc" "$work/src/$s" >>"$work/logs/fetch.log" 2>&1 ||
    { cat "$work/logs/fetch.log" >&2; die "could not unpack $dsc"; }
  srcdir[$s]=$work/src/$s
done

preferred=$key
key=$(make_key)
link_preferred() {
  # The lists' newest versions lead to what was built, so the next run needs no network.
  if [ "$preferred" != "$key" ]; then
    ln -sfn "$key" "$root/$preferred.link"
    mv -T "$root/$preferred.link" "$root/$preferred"
  fi
}
if [ -d "$root/$key" ]; then
  link_preferred
  readlink -f "$root/$key"
  exit 0
fi

say "building into $root/$key"
prefix=$root/$key.partial
rm -rf "$prefix"
mkdir -p "$prefix/lib/pkgconfig"

# Configure scripts ask pkg-config; only the prefix may answer, never the host's .pc files.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
export CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-gcc-ar-posix
export RANLIB=$triple-gcc-ranlib-posix RC=$triple-windres
windows_libs="-lws2_32 -lcrypt32 -lgdi32 -lbcrypt -luser32 -ladvapi32"

build_openssl() {
  cd "${srcdir[openssl]}"
  # A static libcrypto compiles in where it looks for its configuration file, engines and
  # provider modules. Left to the prefix, those would be paths of this machine, which on
  # Windows name folders on the current drive that any user may create; these are where
  # OpenSSL's own Windows builds look, writable only by administrators.
  # (Configure would put a --openssldir of C:/... below the prefix: to Perl on Linux it is
  # a relative path. The make variables are used as they are.)
  local dirs=(OPENSSLDIR="C:/Program Files/Common Files/SSL"
              ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3"
              MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules")
  ./Configure mingw64 no-shared no-tests --prefix="$prefix" --libdir=lib
  make -j"$jobs" build_libs "${dirs[@]}"
  make install_dev "${dirs[@]}"
}

# http and https only: every other protocol and every optional library is left out.
build_curl() {
  cd "${srcdir[curl]}"
  LIBS="$windows_libs" ./configure --host=$triple --prefix="$prefix" \
    --disable-shared --enable-static --with-openssl="$prefix" --with-zlib="$sysroot" \
    --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-nghttp2 \
    --without-libssh2 --without-librtmp --without-libgsasl \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
    --disable-tftp --disable-pop3 --disable-imap --disable-smtp --disable-gopher \
    --disable-mqtt --disable-smb --disable-ftp --disable-file --disable-manual
  grep -q '^#define USE_OPENSSL 1' lib/curl_config.h ||
    { echo "curl was configured without OpenSSL"; return 1; }
  make -j"$jobs" -C lib install
  make -C include install
  make install-pkgconfigDATA install-binSCRIPTS
}

build_libsodium() {
  cd "${srcdir[libsodium]}"
  # Its tarball has no configure. autogen.sh would download newer config.guess/config.sub.
  DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh
  ./configure --host=$triple --prefix="$prefix" --disable-shared --enable-static
  make -j"$jobs" install
}

build_liblzma() {
  cd "${srcdir[xz-utils]}"
  ./configure --host=$triple --prefix="$prefix" --disable-shared --enable-static \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls
  make -j"$jobs" install
}

cmake_build() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$work/build-$name" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$work/build-$name" -j "$jobs"
  cmake --install "$work/build-$name"
}

build_fmt() {
  cmake_build fmt "${srcdir[fmtlib]}" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

build_googletest() {
  # GoogleTest's own threading on Windows is Win32's. With pthreads found (winpthread) its
  # CMake would build the library with GTEST_HAS_PTHREAD=1 while users compile its headers
  # without it: two different gtest-port.h in one program.
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=ON -Dgtest_build_tests=OFF -Dgmock_build_tests=OFF
}

# Runs build_$1 (and then build_$2 ...) in the background, each logged to logs/NAME.log.
declare -A pids
in_background() {
  local group=$1
  (
    for name in "$@"; do
      t0=$(date +%s)
      # Not in a condition: there bash would ignore set -e inside the build function.
      set +e
      (set -e; "build_$name") >"$work/logs/$name.log" 2>&1
      rc=$?
      set -e
      if [ "$rc" -ne 0 ]; then
        echo "$name" >"$work/logs/$group.failed"
        exit 1
      fi
      say "$name built in $(( $(date +%s) - t0 )) s"
    done
  ) &
  pids[$group]=$!
}

# curl needs OpenSSL installed first; the rest are independent.
in_background openssl curl
in_background libsodium
in_background liblzma
in_background fmt
in_background googletest

failed=()
for group in "${!pids[@]}"; do
  if ! wait "${pids[$group]}"; then
    name=$(cat "$work/logs/$group.failed" 2>/dev/null || echo "$group")
    failed+=("$name")
    say "$name failed; the end of its log:"
    tail -n 40 "$work/logs/$name.log" >&2
  fi
done
if [ "${#failed[@]}" -ne 0 ]; then
  die "failed: ${failed[*]} (nothing was installed as $root/$key)"
fi

# libtool archives are not needed for static linking and hold the build prefix. The .pc
# files and curl-config name the prefix: the final one, not the .partial one.
rm -f "$prefix"/lib/*.la
grep -rlI --null -F "$prefix" "$prefix" | xargs -0 -r sed -i "s|$prefix|$root/$key|g"
if leftover=$(grep -rl -F "$key.partial" "$prefix"); then
  die "files that still name the .partial prefix: $leftover"
fi

{
  echo "recipe $recipe"
  echo "compiler g++-mingw-w64-x86-64-posix $gcc_version"
  echo "runtime mingw-w64-x86-64-dev $crt_version"
  echo "zlib libz-mingw-w64-dev $zlib_version"
  for s in "${sources[@]}"; do echo "source $s ${version[$s]}"; done
  echo "source googletest $gtest_version (/usr/src/googletest)"
} >"$prefix/versions.txt"

mv -T "$prefix" "$root/$key"
link_preferred
say "done in $(( $(date +%s) - start )) s: $root/$key"
echo "$root/$key"
