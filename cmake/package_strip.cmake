# Run by CPack once the package's files are staged: removes the .comment and
# .note sections from the programs, as Debian's dh_strip does.
file(GLOB_RECURSE lptmenu_programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(program ${lptmenu_programs})
  execute_process(COMMAND ${CPACK_LPTMENU_OBJCOPY} --remove-section=.comment --remove-section=.note
                          ${program}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy could not strip ${program}")
  endif()
endforeach()
