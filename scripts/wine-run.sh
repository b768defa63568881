#!/usr/bin/env bash
# Runs a Windows console program under Wine, headless:
#
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
#
# The cross build's CMAKE_CROSSCOMPILING_EMULATOR: tests, test discovery and add_test
# commands go through it. The program's exit code, stdout and stderr pass through unchanged;
# Wine's own diagnostics are off (WINEDEBUG=-all).
#
# Environment:
#   VORBEK_WINEPREFIX  the Wine prefix (default ${XDG_CACHE_HOME:-$HOME/.cache}/vorbek-setup/
#                      wine-prefix); made on first use, once even when several runs start
#                      together.
#   VORBEK_WINE_TMP    the Windows path of the temporary folder of this run (GetTempPathW),
#                      such as 'Z:\tmp\x' ('Z:' is '/'). Wine takes TMP and TEMP from the
#                      prefix's registry, not from the Unix environment, so the prefix's
#                      HKCU\Environment TMP and TEMP are set to %VORBEK_WINE_TMP%. Unset, the
#                      prefix's own temporary folder is used.
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi

# Debian's wine64 package puts its wine64 program outside PATH.
wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
  wine=$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1 || true)
  if [ -z "$wine" ] || [ ! -x "$wine" ]; then
    echo "wine-run: no wine64 program (scripts/install-deps.sh windows installs wine64)" >&2
    exit 127
  fi
fi
wineserver=$(dirname "$wine")/wineserver

prefix=${VORBEK_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vorbek-setup/wine-prefix}
ready=$prefix/.vorbek-setup-ready
export WINEPREFIX=$prefix WINEDEBUG=-all
# Wine converts the arguments, the environment and file names of the Unix side with the
# locale's character set: without UTF-8, non-ASCII text would reach the program garbled.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi
# No Mono or Gecko: a console program needs neither, and making the prefix must not try to
# download or offer to install them.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  # One run makes the prefix; the others wait for it here.
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -e "$ready" ]; then
    # wineboot exits 1 without Wine's 32-bit parts but makes a usable prefix; a half-made one
    # from an interrupted run is completed.
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    for name in TMP TEMP; do
      "$wine" reg add 'HKCU\Environment' /v "$name" /t REG_EXPAND_SZ /d '%VORBEK_WINE_TMP%' /f \
        </dev/null >/dev/null 2>&1
    done
    # The registry reaches the prefix's files when the wine server ends.
    "$wineserver" -w
    if [ ! -f "$prefix/system.reg" ] || ! grep -q '^"TEMP"=str(2):"%VORBEK_WINE_TMP%"' "$prefix/user.reg"; then
      echo "wine-run: could not make the Wine prefix $prefix" >&2
      exit 125
    fi
    # The folder used when a run names none: the user's temporary folder of the prefix.
    user_tmp=drive_c/users/$(id -un)/AppData/Local/Temp
    mkdir -p "$prefix/$user_tmp"
    windows_tmp=${user_tmp#drive_c/}
    printf 'C:\\%s\n' "${windows_tmp//\//\\}" >"$prefix/.vorbek-setup-default-tmp"
    touch "$ready"
  fi
  exec 9>&-
fi

if [ -z "${VORBEK_WINE_TMP:-}" ]; then
  VORBEK_WINE_TMP=$(cat "$prefix/.vorbek-setup-default-tmp")
fi
export VORBEK_WINE_TMP

# The Wine server outlives the program that starts it, holding that program's standard
# streams: a caller that reads them to their end (a test) would wait for the server and see
# what it prints. Started here, it has none of the caller's; when one runs already, this
# start ends at once.
"$wineserver" </dev/null >/dev/null 2>&1 || true

exec "$wine" "$@"
