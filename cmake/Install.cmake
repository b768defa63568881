# What `cmake --install` puts under the prefix:
#
#   bin/vorbek-setup                                  the program
#   include/vorbek/*.hpp                              launcher-core's public headers
#   lib/libvorbek-launcher-core.a                     launcher-core, the static library
#   lib/cmake/vorbek-launcher-core/                   its CMake package: after
#       find_package(vorbek-launcher-core REQUIRED), link the target vorbek::launcher-core
#
# The library carries the build settings compiled into it (the manifest public key, the
# default base URL, the trust anchors), as the program does. Tests, benchmarks and fuzzers
# are not installed. Included from the top-level CMakeLists.txt after every target exists.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_vorbek_package vorbek-launcher-core)
set(_vorbek_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${_vorbek_package})

# A name of its own for the installed archive; the target keeps its name in the build.
set_target_properties(launcher-core PROPERTIES OUTPUT_NAME vorbek-launcher-core)
# The public headers use std::expected: a consumer compiles as C++23 at least.
target_compile_features(launcher-core PUBLIC cxx_std_23)

if(TARGET vorbek-setup)
  install(TARGETS vorbek-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(TARGETS launcher-core
        EXPORT ${_vorbek_package}-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/launcher-core/include/vorbek
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")
install(EXPORT ${_vorbek_package}-targets
        NAMESPACE vorbek::
        DESTINATION ${_vorbek_package_dir})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/vorbek-launcher-core-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/${_vorbek_package}-config.cmake
  INSTALL_DESTINATION ${_vorbek_package_dir})
# 0.x releases: a newer minor version may change the interface.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/${_vorbek_package}-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_vorbek_package}-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/${_vorbek_package}-config-version.cmake
        DESTINATION ${_vorbek_package_dir})
