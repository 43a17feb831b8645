# The zip for Windows sysops ("cmake --build DIR --target zip", which
# WindowsZipMake.cmake does from these install rules): queldar.exe, the manual as HTML and as plain text, a README of
# its own, the host notes, the licence, the example board and the Task
# Scheduler examples, with no folder of its own: README.txt has it unpacked
# into C:\QUELDAR. Every text file gets CR LF line ends, so Notepad and
# cmd.exe read it; the board's files are DOS text already and keep their
# bytes. Two builds of one commit give the same bytes, so every mode is set
# here, not taken from the checkout.
find_program(QUELDAR_MANDOC mandoc)
find_program(QUELDAR_COL col)
find_program(QUELDAR_UNIX2DOS unix2dos)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS queldar RUNTIME DESTINATION .)
install(DIRECTORY examples/board/ DESTINATION board
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

if(QUELDAR_MANDOC AND QUELDAR_COL AND QUELDAR_UNIX2DOS)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/zip-text)
  file(MAKE_DIRECTORY ${text}/task-scheduler)
  set(manual ${PROJECT_SOURCE_DIR}/man/queldar.1)
  # Text files copied as they are, each under its name in the zip.
  set(copied
    docs/windows-readme.txt README.txt
    docs/windows-host.md windows-host.md
    docs/linux-host.md linux-host.md
    LICENSE LICENSE.txt
    examples/windows/queldar-task.xml task-scheduler/queldar-task.xml
    examples/windows/install-task.cmd task-scheduler/install-task.cmd
    examples/windows/run-logged.cmd task-scheduler/run-logged.cmd)
  set(outputs ${text}/queldar.html ${text}/queldar.txt)
  set(commands
    COMMAND sh -c "'${QUELDAR_MANDOC}' -Thtml '${manual}' | '${QUELDAR_UNIX2DOS}' -q >queldar.html"
    COMMAND sh -c "'${QUELDAR_MANDOC}' -Tascii '${manual}' | '${QUELDAR_COL}' -b | '${QUELDAR_UNIX2DOS}' -q >queldar.txt")
  set(sources ${manual})
  while(copied)
    list(POP_FRONT copied source name)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${source})
    list(APPEND outputs ${text}/${name})
    list(APPEND commands COMMAND ${QUELDAR_UNIX2DOS} -q -n ${PROJECT_SOURCE_DIR}/${source} ${name})
  endwhile()
  add_custom_command(OUTPUT ${outputs}
    ${commands}
    DEPENDS ${sources}
    WORKING_DIRECTORY ${text}
    COMMENT "Writing the zip's text files with CR LF line ends"
    VERBATIM)
  add_custom_target(zip_text ALL DEPENDS ${outputs})
  # Each by name, so that nothing left in the folder by an earlier list goes in.
  foreach(output IN LISTS outputs)
    cmake_path(RELATIVE_PATH output BASE_DIRECTORY ${text} OUTPUT_VARIABLE name)
    cmake_path(GET name PARENT_PATH folder)
    install(FILES ${output} DESTINATION ./${folder})
  endforeach()
else()
  message(WARNING "The Windows zip needs mandoc, col and unix2dos "
    "(apt-get install mandoc bsdextrautils dos2unix); its text files are left out")
  install(CODE "message(FATAL_ERROR \"the zip needs mandoc, col and unix2dos: \"
    \"apt-get install mandoc bsdextrautils dos2unix, then configure again\")")
endif()

find_program(QUELDAR_ZIP zip)
if(NOT QUELDAR_ZIP)
  message(WARNING "The Windows zip needs zip (apt-get install zip)")
endif()
add_custom_target(zip
  COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR}
    -DZIP_TOOL=${QUELDAR_ZIP}
    -DZIP=${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64.zip
    -P ${CMAKE_CURRENT_LIST_DIR}/WindowsZipMake.cmake
  DEPENDS queldar $<$<TARGET_EXISTS:zip_text>:zip_text>
  COMMENT "Making ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64.zip"
  VERBATIM)
