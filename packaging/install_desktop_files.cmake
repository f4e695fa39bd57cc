# SPDX-License-Identifier: MIT
# Run at install time: puts the files that join the program to the desktop (the menu or autostart
# entry, icons, AppStream metainfo, manual page) where the actual install prefix wants them, which
# `cmake --install --prefix` may choose only now. Expects QZR_PART (program or autostart),
# QZR_SOURCE_DIR, QZR_ICON_DIR, QZR_WORK_DIR, QZR_VERSION, QZR_PRODUCT_VERSION, QZR_HOMEPAGE and
# QZR_SYSTEM_INTEGRATION.
#
# A prefix inside $HOME is a user's own install: the files go to the user's XDG folders, a link to
# the program to ~/.local/bin, and the entries start the executable itself. Any other prefix is a
# shared install, whose entries start start-own-copy, since a shared folder cannot hold every
# user's log. Nothing of a shared install goes outside the prefix (and DESTDIR) unless the build
# was configured with QZR_SYSTEM_INTEGRATION=ON, as for the Debian package: then the files go to the
# system's folders, laid out as the distribution lays out a package.

set(prefix "${CMAKE_INSTALL_PREFIX}")
set(home "$ENV{HOME}")
set(package qzr-signal-receiver)
string(FIND "${prefix}/" "${home}/" at)
if(home AND NOT home STREQUAL "/" AND at EQUAL 0)
  set(shared FALSE)
  set(program "${prefix}/qzr-signal-receiver")
  set(data_home "$ENV{XDG_DATA_HOME}")
  if(NOT data_home)
    set(data_home "${home}/.local/share")
  endif()
  set(config_home "$ENV{XDG_CONFIG_HOME}")
  if(NOT config_home)
    set(config_home "${home}/.config")
  endif()
  set(autostart_folder "${config_home}/autostart")
  set(bin_home "${home}/.local/bin")
else()
  set(shared TRUE)
  set(program "${prefix}/start-own-copy")
  set(data_home /usr/share)
  set(autostart_folder /etc/xdg/autostart)
endif()

if(prefix MATCHES "[\n\r]")
  message(FATAL_ERROR "A desktop entry cannot name a path with a line break: ${prefix}")
endif()

# A folder of this run's own: cpack and cmake --install may run at once on one build folder.
string(RANDOM LENGTH 12 run)
set(stage "${QZR_WORK_DIR}/${QZR_PART}-${run}")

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

# Fills in a template's @VARIABLES@ and installs the result as `name` in `folder`.
function(install_configured template folder name)
  file(READ "${QZR_SOURCE_DIR}/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${stage}/${name}" "${text}")
  file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${stage}/${name}")
endfunction()

# gzip -n: no name or time stamp in the header, so the same source gives the same bytes.
function(install_gzipped source folder name)
  execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${stage}/${name}" COMMAND_ERROR_IS_FATAL ANY)
  file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${stage}/${name}")
endfunction()

# The package's copyright and changelog, where dpkg and the distribution's checks look for them.
function(install_package_documents docs)
  file(INSTALL DESTINATION "${docs}" TYPE FILE FILES "${QZR_SOURCE_DIR}/copyright")
  install_gzipped("${QZR_SOURCE_DIR}/changelog" "${docs}" changelog.gz)
endfunction()

exec_argument(QZR_EXEC "${program}")
entry_string(QZR_TRY_EXEC "${program}")
file(MAKE_DIRECTORY "${stage}")

if(shared AND NOT QZR_SYSTEM_INTEGRATION)
  if(QZR_PART STREQUAL "autostart")
    file(REMOVE_RECURSE "${stage}")
    message(FATAL_ERROR "The autostart entry of a shared install goes to ${autostart_folder}, outside "
                        "${prefix}: configure with -DQZR_SYSTEM_INTEGRATION=ON to put it there.")
  endif()
  file(INSTALL DESTINATION "${prefix}" TYPE FILE FILES "${QZR_SOURCE_DIR}/../README.md")
elseif(QZR_PART STREQUAL "autostart")
  install_configured(qzr-signal-receiver-autostart.desktop.in "${autostart_folder}" ${package}.desktop)
  if(shared)
    install_package_documents(/usr/share/doc/${package}-autostart)
  endif()
else()
  install_configured(qzr-signal-receiver.desktop.in "${data_home}/applications" ${package}.desktop)
  install_configured(qzr-signal-receiver.metainfo.xml.in "${data_home}/metainfo"
                     io.github.qzr_signal_receiver.qzr_signal_receiver.metainfo.xml)
  file(INSTALL DESTINATION "${data_home}/icons" TYPE DIRECTORY FILES "${QZR_ICON_DIR}/hicolor")
  install_gzipped("${QZR_SOURCE_DIR}/qzr-signal-receiver.1" "${data_home}/man/man1" ${package}.1.gz)
  if(shared)
    install_package_documents(/usr/share/doc/${package})
    file(INSTALL DESTINATION /usr/share/doc/${package} TYPE FILE FILES "${QZR_SOURCE_DIR}/../README.md")
    # `qzr-signal-receiver` in a terminal starts the user's own copy, as the menu entry does.
    file(RELATIVE_PATH target /usr/bin "${program}")
    file(CREATE_LINK "${target}" "${stage}/${package}" SYMBOLIC)
    file(INSTALL DESTINATION /usr/bin TYPE FILE FILES "${stage}/${package}")
  else()
    file(INSTALL DESTINATION "${prefix}" TYPE FILE FILES "${QZR_SOURCE_DIR}/../README.md")
    # Debian's profile puts ~/.local/bin on PATH at login when it exists; man finds the manual page
    # through it (~/.local/share/man). So the command and its page work from the next login on.
    file(CREATE_LINK "${program}" "${stage}/${package}" SYMBOLIC)
    file(INSTALL DESTINATION "${bin_home}" TYPE FILE FILES "${stage}/${package}")
  endif()
endif()
file(REMOVE_RECURSE "${stage}")
