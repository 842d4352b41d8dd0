# Runs at install time, after install.cmake's files are in place (the VV_ facts come from there):
# strips the programs, makes the links and the two desktop entries, and lists each of them in
# install_manifest.txt.

set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(root "${prefix}/${VV_ROOT}")
set(bin "${root}/versions/${VV_VERSION}/bin")

# Users get the programs without debug information (the build keeps it); symbols stay for
# backtraces.
foreach(file "${bin}/${VV_PROGRAM}" "${bin}/${VV_MODULE}" "${root}/${VV_LAUNCHER_FILE}")
  execute_process(COMMAND "${VV_STRIP}" --strip-debug "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Cannot strip ${file}")
  endif()
endforeach()

function(vv_installed path)
  message(STATUS "Installing: ${path}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# A link replaced atomically: made beside it, then renamed over it.
function(vv_link target link)
  file(REMOVE "${link}.new")
  file(CREATE_LINK "${target}" "${link}.new" SYMBOLIC)
  file(RENAME "${link}.new" "${link}")
endfunction()

# current -> this version; the version it replaces becomes previous.
if(IS_SYMLINK "${root}/current")
  file(READ_SYMLINK "${root}/current" old)
  if(NOT old STREQUAL "versions/${VV_VERSION}")
    vv_link("${old}" "${root}/previous")
    vv_installed("${root}/previous")
  endif()
endif()
vv_link("versions/${VV_VERSION}" "${root}/current")
vv_installed("${root}/current")

file(MAKE_DIRECTORY "${prefix}/bin")
vv_link("../${VV_ROOT}/${VV_LAUNCHER_FILE}" "${prefix}/bin/${VV_PROGRAM}")
vv_installed("${prefix}/bin/${VV_PROGRAM}")

set(VV_LAUNCHER "${CMAKE_INSTALL_PREFIX}/bin/${VV_PROGRAM}")
configure_file("${VV_DESKTOP_TEMPLATE}" "${prefix}/share/applications/${VV_APP_ID}.desktop" @ONLY)
vv_installed("${prefix}/share/applications/${VV_APP_ID}.desktop")

# Autostart entries live in the user's configuration folder, not under the prefix.
if(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
  set(config "$ENV{XDG_CONFIG_HOME}")
else()
  set(config "$ENV{HOME}/.config")
endif()
configure_file("${VV_DESKTOP_TEMPLATE}" "$ENV{DESTDIR}${config}/autostart/${VV_APP_ID}.desktop" @ONLY)
vv_installed("$ENV{DESTDIR}${config}/autostart/${VV_APP_ID}.desktop")
