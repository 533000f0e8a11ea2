# Runs at install time (TARVO_DESKTOP_ENTRY names the entry's source, TARVO_DESKTOP_ENTRY_STAGED
# where it is prepared in the build folder): writes
# share/applications/tarvo-desktop.desktop under the prefix with the installed program's path,
# then refreshes the prefix's desktop database and icon cache when those tools are there, and
# makes the entry the installing user's handler of tarvo:// links.
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(READ "${TARVO_DESKTOP_ENTRY}" _entry)
string(REGEX REPLACE "\nExec=tarvo-desktop " "\nExec=${CMAKE_INSTALL_PREFIX}/bin/tarvo-desktop " _entry "${_entry}")
file(WRITE "${TARVO_DESKTOP_ENTRY_STAGED}" "${_entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${TARVO_DESKTOP_ENTRY_STAGED}")

# Best effort: a missing tool or a failing one leaves the files installed as they are.
find_program(_update_desktop_database update-desktop-database)
if(_update_desktop_database)
  execute_process(COMMAND "${_update_desktop_database}" "${_prefix}/share/applications"
    RESULT_VARIABLE _result ERROR_QUIET OUTPUT_QUIET)
  message(STATUS "Registered tarvo:// links in ${_prefix}/share/applications")
else()
  message(STATUS "update-desktop-database not found: the tarvo:// handler is registered once the desktop database is refreshed")
endif()
# The user's choice among handlers (their mimeapps.list): without it another program's entry for
# tarvo:// could win. Not for a staged install (DESTDIR), which is packaged for other machines.
find_program(_xdg_mime xdg-mime)
if("$ENV{DESTDIR}" STREQUAL "" AND _xdg_mime)
  execute_process(COMMAND "${_xdg_mime}" default tarvo-desktop.desktop x-scheme-handler/tarvo
    RESULT_VARIABLE _result ERROR_VARIABLE _error OUTPUT_QUIET)
  if(_result EQUAL 0)
    message(STATUS "tarvo:// links open Tarvo for this user (xdg-mime default tarvo-desktop.desktop x-scheme-handler/tarvo)")
  else()
    message(STATUS "xdg-mime could not make Tarvo this user's tarvo:// handler: ${_error}")
  endif()
elseif("$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "xdg-mime not found: run `xdg-mime default tarvo-desktop.desktop x-scheme-handler/tarvo` to make Tarvo open tarvo:// links")
endif()
find_program(_icon_cache gtk-update-icon-cache)
if(_icon_cache AND EXISTS "${_prefix}/share/icons/hicolor/index.theme")
  execute_process(COMMAND "${_icon_cache}" --quiet "${_prefix}/share/icons/hicolor" ERROR_QUIET OUTPUT_QUIET)
endif()
