# The download server settings that launcher-core compiles in.
#
#   VORBEK_DEFAULT_BASE_URL  the default base URL of the download server (DEFAULT_BASE_URL):
#                            an https URL of scheme, host and the path "/dl"; no port, no
#                            trailing '/'.
#   VORBEK_TRUST_ANCHORS     the PEM file of the root certificates that HTTPS connections
#                            are verified against; embedded into the binary at build time.
#
# Included from launcher-core/CMakeLists.txt after the launcher-core target exists.

set(VORBEK_DEFAULT_BASE_URL "https://dl.vorbek.net/dl" CACHE STRING
    "Default base URL of the download server (https://HOST/dl)")
if(NOT VORBEK_DEFAULT_BASE_URL MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?/dl$")
  message(FATAL_ERROR
    "VORBEK_DEFAULT_BASE_URL must be an https URL of a host name and the path /dl, such as "
    "\"https://dl.example.org/dl\" (no port, no trailing '/'), but is "
    "\"${VORBEK_DEFAULT_BASE_URL}\".")
endif()

set(VORBEK_TRUST_ANCHORS "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM file of the trust anchors for HTTPS, embedded at build time")
if(NOT EXISTS "${VORBEK_TRUST_ANCHORS}" OR IS_DIRECTORY "${VORBEK_TRUST_ANCHORS}")
  message(FATAL_ERROR
    "VORBEK_TRUST_ANCHORS: no file \"${VORBEK_TRUST_ANCHORS}\". Give the PEM file of the "
    "trust anchors (scripts/install-deps.sh installs ca-certificates for the default).")
endif()
# Writes OUTPUT, a source that defines DEFAULT_BASE_URL and the trust anchors embedded from
# the PEM file ANCHORS. launcher-core gets the one made from VORBEK_TRUST_ANCHORS; a program
# that lists another such source among its own sources uses those anchors instead (the
# library's settings object then satisfies no reference and is not linked in). The source
# is a piece of launcher-core wherever it is compiled, so it alone is given the library's
# private headers (the HTTP layer declares the trust anchors).
function(vorbek_download_server_settings output anchors)
  file(READ "${anchors}" _text)
  if(NOT _text MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "Trust anchors: \"${anchors}\" holds no PEM certificate")
  endif()
  file(READ "${anchors}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" VORBEK_TRUST_ANCHOR_BYTES "${_bytes}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/download_server.cpp.in ${output} @ONLY)
  set_source_files_properties(${output} PROPERTIES
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/launcher-core/src)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${anchors}")
endfunction()

message(STATUS "Download server: ${VORBEK_DEFAULT_BASE_URL}; trust anchors: ${VORBEK_TRUST_ANCHORS}")

vorbek_download_server_settings(${CMAKE_CURRENT_BINARY_DIR}/download_server_settings.cpp
                                "${VORBEK_TRUST_ANCHORS}")
target_sources(launcher-core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/download_server_settings.cpp)
