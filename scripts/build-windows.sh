#!/usr/bin/env bash
# Cross-builds the Windows program, build/windows/vorbek-setup.exe (64-bit, console, static),
# with Debian's mingw-w64:
#
#   scripts/build-windows.sh [CMAKE SETTINGS...]
#
# e.g. -DVORBEK_MANIFEST_PUBLIC_KEY=<hex> -DVORBEK_DEFAULT_BASE_URL=https://HOST/dl
#      -DVORBEK_TRUST_ANCHORS=<pem>; the settings go to cmake as they are.
#
# VORBEK_WINDOWS_BUILD names another build folder (a build folder keeps its settings: give a
# production build one of its own).
#
# Installs what is missing (scripts/install-deps.sh windows), builds or reuses the static
# libraries (scripts/build-windows-deps.sh), configures build/windows (Ninja, Release) with
# cmake/mingw-w64-x86_64.cmake and builds. Then it checks the program: a PE32+ x86-64
# console program that imports Windows' own DLLs and nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
deps=$(scripts/build-windows-deps.sh)

dir=${VORBEK_WINDOWS_BUILD:-build/windows}
cmake -S . -B "$dir" -G Ninja --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVORBEK_WINDOWS_DEPS_PREFIX="$deps" "$@"
cmake --build "$dir"

exe=$dir/vorbek-setup.exe
if [ ! -f "$exe" ]; then
  echo "build-windows: the build made no $exe" >&2
  exit 1
fi

headers=$(x86_64-w64-mingw32-objdump -p "$exe")
problems=()
grep -q 'file format pei-x86-64' <<<"$headers" || problems+=("not an x86-64 PE file")
grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" || problems+=("not PE32+")
grep -Eq '^Subsystem[[:space:]]+0+3[[:space:]]' <<<"$headers" || problems+=("not a console program")

# Windows' own DLLs only: a DLL of the toolchain (libstdc++, libgcc, libwinpthread) or of a
# dependency would have to ship beside the program.
mapfile -t dlls < <(awk '/DLL Name:/ {print $3}' <<<"$headers")
for dll in "${dlls[@]}"; do
  case "${dll,,}" in
    kernel32.dll|advapi32.dll|bcrypt.dll|crypt32.dll|user32.dll|ws2_32.dll|msvcrt.dll|\
    ucrtbase.dll|shell32.dll|gdi32.dll|ole32.dll|oleaut32.dll|shlwapi.dll|userenv.dll|\
    secur32.dll|ntdll.dll|rpcrt4.dll|iphlpapi.dll|dnsapi.dll|normaliz.dll|wldap32.dll|\
    version.dll|api-ms-win-*.dll) ;;
    *) problems+=("imports $dll, which is not a DLL of Windows") ;;
  esac
done

echo "build-windows: $exe"
printf '  imports %s\n' "${dlls[@]}"
if [ "${#problems[@]}" -ne 0 ]; then
  printf 'build-windows: %s\n' "${problems[@]}" >&2
  exit 1
fi
