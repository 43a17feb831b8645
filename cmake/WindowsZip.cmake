# The zip for Windows sysops, made by CPack ("cmake --build DIR --target
# package"): queldar.exe, the manual as HTML and as plain text, a README of
# its own, the host notes, the licence, the example board and the Task
# Scheduler examples. Every text file gets CR LF line ends, so Notepad and
# cmd.exe read it; the board's files are DOS text already and keep their
# bytes.
find_program(QUELDAR_MANDOC mandoc)
find_program(QUELDAR_COL col)
find_program(QUELDAR_UNIX2DOS unix2dos)

install(TARGETS queldar RUNTIME DESTINATION .)
install(DIRECTORY examples/board/ DESTINATION board)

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
    examples/windows/schtasks.cmd task-scheduler/schtasks.cmd)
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

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
