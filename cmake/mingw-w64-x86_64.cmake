# Toolchain of the Windows build: 64-bit Windows console programs cross-built with Debian's
# mingw-w64 (GCC, posix thread model), run under Wine by scripts/wine-run.sh.
#
#   cmake -S . -B build/windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
#         -DVORBEK_WINDOWS_DEPS_PREFIX=<the prefix that scripts/build-windows-deps.sh prints>
#
# scripts/build-windows.sh does all of this. Libraries, headers and CMake packages are looked
# up only in the mingw-w64 sysroot and in the dependencies prefix, never on the host;
# programs (openssl, python3, ...) come from the host.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vorbek_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vorbek_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vorbek_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_vorbek_triple}-windres)
# The compilers' names end in "-posix", so CMake would not derive these from them.
set(CMAKE_AR ${_vorbek_triple}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${_vorbek_triple}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")

set(VORBEK_WINDOWS_DEPS_PREFIX "" CACHE PATH
    "Prefix of the static Windows libraries (scripts/build-windows-deps.sh prints it)")
# try_compile projects read this file again; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORBEK_WINDOWS_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_vorbek_triple})
if(VORBEK_WINDOWS_DEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${VORBEK_WINDOWS_DEPS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the dependencies prefix only: the host's .pc files describe Linux
# libraries.
if(VORBEK_WINDOWS_DEPS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${VORBEK_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_vorbek_triple}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")

# Test programs, test discovery and add_test commands run the .exe under Wine.
get_filename_component(_vorbek_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh"
                       ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_vorbek_wine_run}")
