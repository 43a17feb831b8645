# Makes the Windows zip from what the install rules of WindowsZip.cmake put
# into a staging folder (cmake -DBUILD=... -DSOURCE=... -DZIP_TOOL=...
# -DZIP=... -P WindowsZipMake.cmake). Two builds of one commit give the same
# bytes: every file, and the program's own header, gets one time, that of
# the commit (or SOURCE_DATE_EPOCH when the builder sets it), written in
# UTC; the names go in sorted; and "zip -X" keeps no owner and no other Unix
# times.
if(NOT ZIP_TOOL)
  message(FATAL_ERROR "the zip needs zip: apt-get install zip, then configure again")
endif()
set(stage ${BUILD}/zip-stage)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${ZIP})

set(epoch $ENV{SOURCE_DATE_EPOCH})
if(NOT epoch)
  execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no commit to take the zip's time from: set SOURCE_DATE_EPOCH")
endif()

# strip takes the program's link time from SOURCE_DATE_EPOCH too.
execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
  ${CMAKE_COMMAND} --install ${BUILD} --prefix ${stage} --strip
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# GLOB_RECURSE gives the names in lexicographic order.
file(GLOB_RECURSE names LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
execute_process(COMMAND touch -d @${epoch} ${names} WORKING_DIRECTORY ${stage}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND env TZ=UTC ${ZIP_TOOL} -X -9 -q ${ZIP} ${names}
  WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Made ${ZIP}")
