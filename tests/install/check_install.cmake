# Installs the build into a fresh prefix, checks what was installed, and builds and runs a
# small project outside the tree (consumer/) against the installed launcher-core package.
#
#   cmake -D BUILD_DIR=<build> -D WORK_DIR=<scratch folder> -D SIGNING_KEY=<key.pem>
#         -D OPENSSL=<openssl> -D GENERATOR=<generator> -D MAKE_PROGRAM=<ninja>
#         -D CXX=<c++ compiler> [-D SANITIZE_FLAGS=<flags>] -P check_install.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Only the program, the library, all its public headers and its package are installed.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
file(GLOB headers RELATIVE ${CMAKE_CURRENT_LIST_DIR}/../../launcher-core
     ${CMAKE_CURRENT_LIST_DIR}/../../launcher-core/include/vorbek/*.hpp)
set(expected
    bin/vorbek-setup
    ${headers}
    lib/cmake/vorbek-launcher-core/vorbek-launcher-core-config-version.cmake
    lib/cmake/vorbek-launcher-core/vorbek-launcher-core-config.cmake
    lib/cmake/vorbek-launcher-core/vorbek-launcher-core-targets-release.cmake
    lib/cmake/vorbek-launcher-core/vorbek-launcher-core-targets.cmake
    lib/libvorbek-launcher-core.a)
list(SORT expected)
# The per-configuration file is named after the build type.
list(TRANSFORM installed REPLACE "targets-[a-z]+\\.cmake$" "targets-release.cmake")
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# A manifest signed with the key of the build, whose launcher the consumer starts to fetch.
set(manifest ${WORK_DIR}/manifest.json)
file(WRITE ${manifest} [=[
{
  "format": 1,
  "min_launcher": "1.0.0.1",
  "launcher": {"version": "1.0.0.1", "path": "launcher.exe", "size": 5,
               "sha256": "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"},
  "channels": []
}
]=])
run(${OPENSSL} pkeyutl -sign -inkey ${SIGNING_KEY} -rawin -in ${manifest}
    -out ${WORK_DIR}/manifest.bin)
run(${OPENSSL} base64 -A -in ${WORK_DIR}/manifest.bin -out ${manifest}.sig)

set(flags)
if(SANITIZE_FLAGS)
  set(flags "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
endif()
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix} ${flags})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

file(MAKE_DIRECTORY ${WORK_DIR}/work)
execute_process(COMMAND ${WORK_DIR}/build/consumer ${manifest} ${manifest}.sig ${WORK_DIR}/work
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(want "launcher 1.0.0.1 (5 bytes)\ndownload: cancelled\n")
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "consumer exited with ${rc}, printed:\n${out}${err}\nexpected:\n${want}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "installed package found, linked and run")
