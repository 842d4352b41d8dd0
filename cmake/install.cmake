# A per-user install (prefix ~/.local by default), laid out so that the program can update itself:
#   share/<id>/versions/<version>/bin/<program> (with its web engine module beside it),
#   share/<id>/current -> versions/<version>, bin/<program> -> ../share/<id>/current/bin/<program>,
#   the menu entry, the icon in the hicolor theme and an XDG autostart entry (a tray connector starts with the desktop session).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()

set(VV_INSTALL_ROOT "share/${VV_APP_ID}")
set(VV_INSTALL_VERSION_DIR "${VV_INSTALL_ROOT}/versions/${PROJECT_VERSION}")

install(TARGETS vevudizizu-velmora RUNTIME DESTINATION "${VV_INSTALL_VERSION_DIR}/bin")
# The web engine's module is loaded from beside the program (and travels in update packages with it).
install(TARGETS vevudizizu-velmora-pages LIBRARY DESTINATION "${VV_INSTALL_VERSION_DIR}/bin")
install(FILES "${PROJECT_SOURCE_DIR}/icons/icon.png"
        DESTINATION "share/icons/hicolor/256x256/apps" RENAME "${VV_APP_ID}.png")

# The links and the two entries depend on the prefix given at install time, so they are made then.
install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(root \"\${prefix}/${VV_INSTALL_ROOT}\")
  # current -> this version, swapped atomically; the version it replaces becomes previous.
  if(IS_SYMLINK \"\${root}/current\")
    file(READ_SYMLINK \"\${root}/current\" old)
    if(NOT old STREQUAL \"versions/${PROJECT_VERSION}\")
      file(REMOVE \"\${root}/previous.new\")
      file(CREATE_LINK \"\${old}\" \"\${root}/previous.new\" SYMBOLIC)
      file(RENAME \"\${root}/previous.new\" \"\${root}/previous\")
    endif()
  endif()
  file(REMOVE \"\${root}/current.new\")
  file(CREATE_LINK \"versions/${PROJECT_VERSION}\" \"\${root}/current.new\" SYMBOLIC)
  file(RENAME \"\${root}/current.new\" \"\${root}/current\")
  message(STATUS \"Installing: \${root}/current -> versions/${PROJECT_VERSION}\")

  file(MAKE_DIRECTORY \"\${prefix}/bin\")
  file(REMOVE \"\${prefix}/bin/${VV_PROGRAM_NAME}\")
  file(CREATE_LINK \"../${VV_INSTALL_ROOT}/current/bin/${VV_PROGRAM_NAME}\"
       \"\${prefix}/bin/${VV_PROGRAM_NAME}\" SYMBOLIC)
  message(STATUS \"Installing: \${prefix}/bin/${VV_PROGRAM_NAME}\")

  set(VV_PRODUCT_NAME \"${VV_PRODUCT_NAME}\")
  set(VV_APP_ID \"${VV_APP_ID}\")
  set(VV_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/bin/${VV_PROGRAM_NAME}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/app.desktop.in\"
                 \"\${prefix}/share/applications/${VV_APP_ID}.desktop\" @ONLY)
  message(STATUS \"Installing: \${prefix}/share/applications/${VV_APP_ID}.desktop\")

  # Autostart entries live in the user's configuration folder, not under the prefix.
  if(DEFINED ENV{XDG_CONFIG_HOME} AND NOT \"\$ENV{XDG_CONFIG_HOME}\" STREQUAL \"\")
    set(config \"\$ENV{XDG_CONFIG_HOME}\")
  else()
    set(config \"\$ENV{HOME}/.config\")
  endif()
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/app.desktop.in\"
                 \"\$ENV{DESTDIR}\${config}/autostart/${VV_APP_ID}.desktop\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${config}/autostart/${VV_APP_ID}.desktop\")
")
