# SPDX-License-Identifier: MIT
# Run at install time: writes one desktop entry whose paths point into the actual install prefix,
# which `cmake --install --prefix` may choose only now. Expects QZR_ENTRY (application or
# autostart), QZR_TEMPLATE, QZR_WORK_DIR, QZR_VERSION and QZR_PRODUCT_VERSION.
#
# A prefix inside $HOME is a user's own install: the entries go to the user's XDG folders and
# start the executable itself. Any other prefix is a shared install (the Debian package's /opt):
# the entries go to the system's folders and start start-own-copy, since a shared folder cannot
# hold every user's log.

set(prefix "${CMAKE_INSTALL_PREFIX}")
set(home "$ENV{HOME}")
string(FIND "${prefix}/" "${home}/" at)
if(home AND NOT home STREQUAL "/" AND at EQUAL 0)
  set(shared FALSE)
  set(program "${prefix}/qzr-signal-receiver")
  if(QZR_ENTRY STREQUAL "autostart")
    set(config_home "$ENV{XDG_CONFIG_HOME}")
    if(NOT config_home)
      set(config_home "${home}/.config")
    endif()
    set(folder "${config_home}/autostart")
  else()
    set(data_home "$ENV{XDG_DATA_HOME}")
    if(NOT data_home)
      set(data_home "${home}/.local/share")
    endif()
    set(folder "${data_home}/applications")
  endif()
else()
  set(shared TRUE)
  set(program "${prefix}/start-own-copy")
  if(QZR_ENTRY STREQUAL "autostart")
    set(folder "/etc/xdg/autostart")
  else()
    set(folder "/usr/share/applications")
  endif()
endif()

if(prefix MATCHES "[\n\r]")
  message(FATAL_ERROR "A desktop entry cannot name a path with a line break: ${prefix}")
endif()

# A string value of a desktop entry escapes the backslash; Exec also quotes its argument.
function(entry_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(exec_argument out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "`" "\\`" text "${text}")
  string(REPLACE "$" "\\$" text "${text}")
  string(REPLACE "%" "%%" text "${text}")
  entry_string(text "\"${text}\"")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

exec_argument(QZR_EXEC "${program}")
entry_string(QZR_TRY_EXEC "${program}")
entry_string(QZR_ICON "${prefix}/qzr-signal-receiver.svg")

file(READ "${QZR_TEMPLATE}" template)
string(CONFIGURE "${template}" entry @ONLY)
# A folder of this run's own: cpack and cmake --install may run at once on one build folder.
string(RANDOM LENGTH 12 run)
set(staged "${QZR_WORK_DIR}/${QZR_ENTRY}-${run}/qzr-signal-receiver.desktop")
file(WRITE "${staged}" "${entry}")
file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${staged}")
get_filename_component(staged_folder "${staged}" DIRECTORY)
file(REMOVE_RECURSE "${staged_folder}")
