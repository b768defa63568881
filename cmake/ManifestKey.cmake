# The Ed25519 public key that launcher-core compiles in as MANIFEST_PUBLIC_KEY, and the
# private key that the tests sign manifests with.
#
#   VORBEK_MANIFEST_PUBLIC_KEY   the public key as 64 hexadecimal digits. The default is the
#                                development key of tests/data/, which is not for production.
#   VORBEK_MANIFEST_SIGNING_KEY  (tests only) the PEM file of the matching private key. The
#                                configure step refuses a key that is not the private half of
#                                VORBEK_MANIFEST_PUBLIC_KEY: every signing test needs it.
#
# Included from launcher-core/CMakeLists.txt after the launcher-core target exists.

set(VORBEK_DEVELOPMENT_MANIFEST_PUBLIC_KEY
    "8d5be59ff538e61ef426ee630fa9078f33203ccb7b9d011d41c391f96a742684")
set(VORBEK_MANIFEST_PUBLIC_KEY "${VORBEK_DEVELOPMENT_MANIFEST_PUBLIC_KEY}" CACHE STRING
    "Ed25519 public key that verifies manifest.json.sig, as 64 hexadecimal digits")

string(LENGTH "${VORBEK_MANIFEST_PUBLIC_KEY}" _vorbek_key_length)
if(NOT _vorbek_key_length EQUAL 64 OR NOT VORBEK_MANIFEST_PUBLIC_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR
    "VORBEK_MANIFEST_PUBLIC_KEY must be exactly 64 hexadecimal digits (a 32-byte Ed25519 "
    "public key), but is \"${VORBEK_MANIFEST_PUBLIC_KEY}\" (${_vorbek_key_length} characters).")
endif()
string(TOLOWER "${VORBEK_MANIFEST_PUBLIC_KEY}" _vorbek_key_hex)
if(_vorbek_key_hex STREQUAL VORBEK_DEVELOPMENT_MANIFEST_PUBLIC_KEY)
  message(STATUS "Manifest public key: the development key (tests/data/manifest-test-key.pem); "
                 "never ship this build")
else()
  message(STATUS "Manifest public key: ${_vorbek_key_hex}")
endif()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," VORBEK_MANIFEST_PUBLIC_KEY_BYTES
       "${_vorbek_key_hex}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/manifest_public_key.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/manifest_public_key.cpp @ONLY)
target_sources(launcher-core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/manifest_public_key.cpp)

if(VORBEK_BUILD_TESTS)
  set(VORBEK_MANIFEST_SIGNING_KEY "${PROJECT_SOURCE_DIR}/tests/data/manifest-test-key.pem"
      CACHE FILEPATH "PEM file of the Ed25519 private key the tests sign manifests with")
  if(NOT EXISTS "${VORBEK_MANIFEST_SIGNING_KEY}")
    message(FATAL_ERROR "VORBEK_MANIFEST_SIGNING_KEY: no file \"${VORBEK_MANIFEST_SIGNING_KEY}\"")
  endif()
  find_program(VORBEK_OPENSSL_COMMAND openssl)
  if(NOT VORBEK_OPENSSL_COMMAND)
    message(FATAL_ERROR "The openssl command is needed to check VORBEK_MANIFEST_SIGNING_KEY "
                        "(scripts/install-deps.sh installs it)")
  endif()
  set(_vorbek_der ${CMAKE_CURRENT_BINARY_DIR}/manifest-signing-key.pub.der)
  execute_process(
    COMMAND ${VORBEK_OPENSSL_COMMAND} pkey -in ${VORBEK_MANIFEST_SIGNING_KEY} -pubout
            -outform DER -out ${_vorbek_der}
    RESULT_VARIABLE _vorbek_rc ERROR_VARIABLE _vorbek_err)
  if(NOT _vorbek_rc EQUAL 0)
    message(FATAL_ERROR "VORBEK_MANIFEST_SIGNING_KEY: \"${VORBEK_MANIFEST_SIGNING_KEY}\" is not "
                        "a readable PEM private key:\n${_vorbek_err}")
  endif()
  # An Ed25519 SubjectPublicKeyInfo is a fixed 12-byte prefix and the 32 key bytes.
  file(READ ${_vorbek_der} _vorbek_spki HEX)
  string(LENGTH "${_vorbek_spki}" _vorbek_spki_length)
  if(NOT _vorbek_spki_length EQUAL 88 OR NOT _vorbek_spki MATCHES "^302a300506032b6570032100")
    message(FATAL_ERROR "VORBEK_MANIFEST_SIGNING_KEY: \"${VORBEK_MANIFEST_SIGNING_KEY}\" is not "
                        "an Ed25519 private key")
  endif()
  string(SUBSTRING "${_vorbek_spki}" 24 64 _vorbek_signing_public_hex)
  if(NOT _vorbek_signing_public_hex STREQUAL _vorbek_key_hex)
    message(FATAL_ERROR
      "VORBEK_MANIFEST_SIGNING_KEY (${VORBEK_MANIFEST_SIGNING_KEY}) is the private half of "
      "${_vorbek_signing_public_hex}, not of VORBEK_MANIFEST_PUBLIC_KEY ${_vorbek_key_hex}. The "
      "tests sign manifests with this key and the build verifies them with the public key. "
      "Give the matching private key, or configure with -DVORBEK_BUILD_TESTS=OFF.")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORBEK_MANIFEST_SIGNING_KEY})
endif()
