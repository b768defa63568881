# The libFuzzer build (VORBEK_FUZZ=ON): every source of the project is compiled with
# coverage instrumentation for the fuzzer and with AddressSanitizer and
# UndefinedBehaviorSanitizer; fuzz/ then links one fuzzer program per harness.
#
# libFuzzer comes with clang only, so this build needs clang++ (scripts/fuzz.sh uses
# clang++-16 and installs it). Included from the top-level CMakeLists.txt before any target
# that it instruments.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR
    "VORBEK_FUZZ=ON needs clang++ (libFuzzer is part of clang), but the C++ compiler of this "
    "build is ${CMAKE_CXX_COMPILER_ID} (${CMAKE_CXX_COMPILER}). Configure a separate build "
    "directory with -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16, as "
    "scripts/fuzz.sh does, or turn VORBEK_FUZZ off.")
endif()
if(NOT VORBEK_BUILD_TESTS)
  message(FATAL_ERROR "VORBEK_FUZZ=ON needs VORBEK_BUILD_TESTS=ON: the harnesses use the test "
                      "support library (the test signing key, SHA-256 of fixtures).")
endif()
if(VORBEK_SANITIZE)
  message(FATAL_ERROR "VORBEK_FUZZ=ON brings its own sanitizers; turn VORBEK_SANITIZE off.")
endif()

include(CheckCXXSourceCompiles)

# libstdc++ 12 offers <expected> only when __cpp_concepts announces 202002. Clang 16
# implements what that header needs (conditionally trivial special members) but still
# announces 201907, so the header would be empty. Announce the level the header asks for;
# no other header of libstdc++ 12 tests that value. Clang 14 and 15 lack the feature, and
# the check below refuses them.
set(_vorbek_expected_probe [=[
#include <expected>
#include <string>
std::expected<std::string, int> half(int x) {
    if (x % 2 != 0) return std::unexpected(x);
    return std::string(static_cast<std::size_t>(x / 2), 'a');
}
int main(int argc, char**) {
    auto a = half(argc + 1);
    auto b = a;
    b = half(argc);
    return a.has_value() == b.has_value() ? 1 : 0;
}
]=])
check_cxx_source_compiles("${_vorbek_expected_probe}" VORBEK_CLANG_EXPECTED_AS_IS)
if(NOT VORBEK_CLANG_EXPECTED_AS_IS)
  set(CMAKE_REQUIRED_DEFINITIONS -D__cpp_concepts=202002L)
  set(CMAKE_REQUIRED_FLAGS -Wno-macro-redefined)
  check_cxx_source_compiles("${_vorbek_expected_probe}" VORBEK_CLANG_EXPECTED_WITH_CONCEPTS)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT VORBEK_CLANG_EXPECTED_WITH_CONCEPTS)
    message(FATAL_ERROR
      "${CMAKE_CXX_COMPILER} (clang ${CMAKE_CXX_COMPILER_VERSION}) cannot use std::expected "
      "of this standard library. Use clang 16 or later (scripts/install-deps.sh installs "
      "clang-16).")
  endif()
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()

set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles([=[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]=] VORBEK_CLANG_HAS_LIBFUZZER)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT VORBEK_CLANG_HAS_LIBFUZZER)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot link with -fsanitize=fuzzer: the clang "
                      "runtime libraries are missing (Debian: libclang-rt-16-dev).")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)

# The warnings gate is the g++ build; a warning that only clang raises must not stop the
# search for faults.
target_compile_options(vorbek_warnings INTERFACE -Wno-error)
