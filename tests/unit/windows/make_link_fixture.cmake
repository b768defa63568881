# Makes the links that the Windows platform tests need, from the host: under Wine a host
# symbolic link to a folder is a reparse point, as a junction is on Windows, and Wine cannot
# make one itself. Run before those tests (a ctest fixture), each time anew.
#
#   cmake -D FOLDER=<folder> -P make_link_fixture.cmake
#
#   FOLDER/elsewhere/keep        a file that must survive
#   FOLDER/leftover              a link to elsewhere, where a work folder would be
#   FOLDER/tree/sub/link         a link to elsewhere, inside a tree that is removed, with
#   FOLDER/tree/sub/file         a file beside it
#   FOLDER/tree/top.txt          and one at the top
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}/elsewhere" "${FOLDER}/tree/sub")
file(WRITE "${FOLDER}/elsewhere/keep" "precious")
file(WRITE "${FOLDER}/tree/sub/file" "removed")
file(WRITE "${FOLDER}/tree/top.txt" "removed")
file(CREATE_LINK "${FOLDER}/elsewhere" "${FOLDER}/leftover" SYMBOLIC)
file(CREATE_LINK "${FOLDER}/elsewhere" "${FOLDER}/tree/sub/link" SYMBOLIC)
