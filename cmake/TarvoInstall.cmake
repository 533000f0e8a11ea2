# `cmake --install build --prefix P`: the build folder's tree (bin/, lib/tarvo/, share/tarvo/) goes
# under P as it is, so the program finds its resources there as it does in the build folder; the
# desktop entry and icon go where desktop environments look for them, and the entry registers the
# program as the handler of tarvo:// links.

install(PROGRAMS "${TARVO_BIN_DIR}/tarvo-desktop" DESTINATION bin)
install(DIRECTORY "${TARVO_LIB_DIR}/" DESTINATION lib/tarvo USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${TARVO_SHARE_DIR}/" DESTINATION share/tarvo USE_SOURCE_PERMISSIONS)
install(FILES "${CMAKE_SOURCE_DIR}/resources/icons/tarvo-desktop.png"
  DESTINATION share/icons/hicolor/256x256/apps)
# The entry names the installed program by its full path (the prefix need not be on PATH), and
# the desktop databases under the prefix are refreshed where their tools exist.
install(CODE "set(TARVO_DESKTOP_ENTRY \"${CMAKE_SOURCE_DIR}/resources/tarvo-desktop.desktop\")
  set(TARVO_DESKTOP_ENTRY_STAGED \"${CMAKE_BINARY_DIR}/install/tarvo-desktop.desktop\")")
install(SCRIPT "${CMAKE_SOURCE_DIR}/cmake/TarvoInstallDesktopEntry.cmake")
