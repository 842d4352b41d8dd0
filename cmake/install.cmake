# A per-user install, laid out so that the program can update itself:
#   share/<id>/versions/<version>/bin/<program> (with its web engine module beside it),
#   share/<id>/current -> versions/<version>, share/<id>/<program>-launcher,
#   bin/<program> -> ../share/<id>/<program>-launcher,
#   the menu entry, the icon in the hicolor theme and an XDG autostart entry (a tray connector
#   starts with the desktop session).
# The prefix defaults to ~/.local of the HOME at install time, the HOME whose configuration folder
# gets the autostart entry. The programs are installed without their debug information, and
# install_manifest.txt lists every item, so that removing what it lists removes the install.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  # Expanded when the install runs, not now.
  set(CMAKE_INSTALL_PREFIX "\$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()

set(VV_INSTALL_ROOT "share/${VV_APP_ID}")
set(VV_INSTALL_VERSION_DIR "${VV_INSTALL_ROOT}/versions/${PROJECT_VERSION}")

install(TARGETS vevudizizu-velmora RUNTIME DESTINATION "${VV_INSTALL_VERSION_DIR}/bin")
# The web engine's module is loaded from beside the program (and travels in update packages with it).
install(TARGETS vevudizizu-velmora-pages LIBRARY DESTINATION "${VV_INSTALL_VERSION_DIR}/bin")
# The launcher stays outside the version folders: updates never replace it.
install(TARGETS vevudizizu-velmora-launcher RUNTIME DESTINATION "${VV_INSTALL_ROOT}")
install(FILES "${PROJECT_SOURCE_DIR}/icons/icon.png"
        DESTINATION "share/icons/hicolor/256x256/apps" RENAME "${VV_APP_ID}.png")

# The links and the entries depend on the prefix and the HOME of the install, so they are made
# then, by install_steps.cmake, with these facts of the build.
install(CODE "
  set(VV_ROOT \"${VV_INSTALL_ROOT}\")
  set(VV_VERSION \"${PROJECT_VERSION}\")
  set(VV_APP_ID \"${VV_APP_ID}\")
  set(VV_PRODUCT_NAME \"${VV_PRODUCT_NAME}\")
  set(VV_PROGRAM \"$<TARGET_FILE_NAME:vevudizizu-velmora>\")
  set(VV_MODULE \"$<TARGET_FILE_NAME:vevudizizu-velmora-pages>\")
  set(VV_LAUNCHER_FILE \"$<TARGET_FILE_NAME:vevudizizu-velmora-launcher>\")
  set(VV_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/app.desktop.in\")
  set(VV_STRIP \"${CMAKE_STRIP}\")
")
install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/install_steps.cmake")
