# The Windows build's dependencies: the same imported targets as the POSIX build's
# find_package calls (CURL::libcurl, OpenSSL::SSL and ::Crypto, LibLZMA::LibLZMA, fmt::fmt,
# ZLIB::ZLIB, PkgConfig::SODIUM), from the static libraries that
# scripts/build-windows-deps.sh builds into VORBEK_WINDOWS_DEPS_PREFIX, and zlib from the
# mingw-w64 sysroot. Every program of the build is linked statically, so vorbek-setup.exe
# needs no DLL but Windows' own.
#
# Included from the top-level CMakeLists.txt instead of those calls when the target system
# is Windows (cmake/mingw-w64-x86_64.cmake).

if(NOT VORBEK_WINDOWS_DEPS_PREFIX)
  message(FATAL_ERROR
    "The Windows build needs its libraries: set VORBEK_WINDOWS_DEPS_PREFIX to the prefix that "
    "scripts/build-windows-deps.sh prints, or configure with scripts/build-windows.sh.")
endif()

# A new prefix (new versions, see scripts/build-windows-deps.sh) makes every cached find result
# that names the old one stale: forget them, so they are looked up again.
if(DEFINED CACHE{_VORBEK_WINDOWS_DEPS_PREFIX_USED}
   AND NOT _VORBEK_WINDOWS_DEPS_PREFIX_USED STREQUAL VORBEK_WINDOWS_DEPS_PREFIX)
  get_property(_vorbek_cached DIRECTORY PROPERTY CACHE_VARIABLES)
  foreach(_vorbek_var IN LISTS _vorbek_cached)
    get_property(_vorbek_value CACHE ${_vorbek_var} PROPERTY VALUE)
    string(FIND "${_vorbek_value}" "${_VORBEK_WINDOWS_DEPS_PREFIX_USED}" _vorbek_at)
    if(NOT _vorbek_var STREQUAL "_VORBEK_WINDOWS_DEPS_PREFIX_USED" AND _vorbek_at GREATER -1)
      unset(${_vorbek_var} CACHE)
    endif()
  endforeach()
  unset(__pkg_config_checked_SODIUM CACHE)
  message(STATUS "Windows libraries: new prefix, looked up again")
endif()
set(_VORBEK_WINDOWS_DEPS_PREFIX_USED "${VORBEK_WINDOWS_DEPS_PREFIX}" CACHE INTERNAL
    "The prefix the cached find results come from")

# Static archives only: the sysroot also holds import libraries (libz.dll.a) that would make
# the program need a DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)

find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# The Windows libraries that the static archives call into (the system DLLs the program
# imports): sockets, the certificate store and CryptoAPI, the random number generators,
# the window station check of OpenSSL.
set(_vorbek_windows_system_libraries ws2_32 crypt32 gdi32 bcrypt user32 advapi32)

# What a user of each library needs in a static link, which the find modules know only for
# shared libraries: the headers' static-linking switches (without them the declarations ask
# for DLL imports) and the libraries each archive depends on, linked after it.
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ${_vorbek_windows_system_libraries})
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             ${_vorbek_windows_system_libraries})
set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32)
set_property(TARGET LibLZMA::LibLZMA APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)

# libstdc++, libgcc and winpthread are linked in as well; a console program.
add_link_options(-static -mconsole)
