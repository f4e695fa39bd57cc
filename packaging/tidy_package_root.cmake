# SPDX-License-Identifier: MIT
# Run by cpack after staging each package's files, before packing them: strips what the
# distribution's own packaging strips (the compiler's .comment and .note sections), and removes
# the folders that stayed empty (cpack makes the install prefix in every package, even in one
# that puts nothing there).
if(NOT CPACK_QZR_SYSTEM_INTEGRATION)
  message(FATAL_ERROR "The Debian package joins the system's desktop: configure the build with "
                      "-DQZR_SYSTEM_INTEGRATION=ON, then run cpack again.")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(NOT IS_SYMLINK "${path}" AND NOT IS_DIRECTORY "${path}" AND path MATCHES "/qzr-signal-receiver$")
    execute_process(COMMAND "${CPACK_STRIP_COMMAND}" --remove-section=.comment --remove-section=.note
                            "${path}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
# Deepest first, so that a folder holding only empty folders goes too.
list(SORT staged ORDER DESCENDING)
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(GLOB entries "${path}/*")
    if(NOT entries)
      file(REMOVE_RECURSE "${path}")
    endif()
  endif()
endforeach()
