# Where the Linux packages put each file (CMAKE_INSTALL_PREFIX is /usr for them).
#
# The program reads "appsettings.json" from the directory of its executable, so it lives in a
# directory of its own, /usr/libexec/nuvaridokel-helper, with /usr/bin/nuvaridokel-helper a link
# to it (the program resolves the link to find that directory). The configuration itself is an
# administrator's file and belongs in /etc: the file beside the program is a link to
# /etc/nuvaridokel-helper/appsettings.json, a conffile that upgrades keep.

set(NUVARIDOKEL_INSTALL_PROGRAM_DIR "libexec/nuvaridokel-helper")
# Everything is in the component "helper" but what only the .deb carries ("debian").
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME helper)
set(_pkg_src "${CMAKE_SOURCE_DIR}/packaging/linux")
set(_pkg_out "${CMAKE_BINARY_DIR}/packaging/linux")
file(MAKE_DIRECTORY "${_pkg_out}")

# Nothing depends on the installer's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS nuvaridokel-helper RUNTIME DESTINATION "${NUVARIDOKEL_INSTALL_PROGRAM_DIR}")

# Links are made in the build tree and installed as links. Within /usr they are relative; the one
# into /etc is absolute, as Debian's policy asks for links between top-level directories.
file(CREATE_LINK "../${NUVARIDOKEL_INSTALL_PROGRAM_DIR}/nuvaridokel-helper"
     "${_pkg_out}/nuvaridokel-helper" SYMBOLIC)
file(CREATE_LINK "/etc/nuvaridokel-helper/appsettings.json" "${_pkg_out}/appsettings.json"
     SYMBOLIC)
install(FILES "${_pkg_out}/nuvaridokel-helper" DESTINATION bin)
install(FILES "${_pkg_out}/appsettings.json" DESTINATION "${NUVARIDOKEL_INSTALL_PROGRAM_DIR}")
install(FILES "${_pkg_src}/appsettings.json" DESTINATION /etc/nuvaridokel-helper
        PERMISSIONS ${_file_mode})

# Desktop integration: file type, Open-with entry, the file manager's verbs, the icon.
install(FILES "${CMAKE_SOURCE_DIR}/data/linux/nuvaridokel.xml" DESTINATION share/mime/packages
        PERMISSIONS ${_file_mode})
install(FILES "${CMAKE_SOURCE_DIR}/data/linux/nuvaridokel-helper.desktop"
        DESTINATION share/applications PERMISSIONS ${_file_mode})
install(FILES "${CMAKE_SOURCE_DIR}/data/linux/servicemenus/nuvaridokel-helper.desktop"
        DESTINATION share/kio/servicemenus PERMISSIONS ${_file_mode})
install(FILES "${CMAKE_SOURCE_DIR}/data/icon/nuvaridokel.svg"
        DESTINATION share/icons/hicolor/scalable/apps RENAME nuvaridokel-helper.svg
        PERMISSIONS ${_file_mode})
foreach(_size 16 24 32 48 64)
  install(FILES "${CMAKE_SOURCE_DIR}/data/icon/nuvaridokel-${_size}.png"
          DESTINATION share/icons/hicolor/${_size}x${_size}/apps RENAME nuvaridokel-helper.png
          PERMISSIONS ${_file_mode})
endforeach()

# Start at login: the desktop's autostart for every session; a systemd user unit, not enabled,
# for those who prefer it.
install(FILES "${_pkg_src}/nuvaridokel-helper-autostart.desktop" DESTINATION /etc/xdg/autostart
        RENAME nuvaridokel-helper.desktop PERMISSIONS ${_file_mode})
install(FILES "${_pkg_src}/nuvaridokel-helper.service" DESTINATION lib/systemd/user
        PERMISSIONS ${_file_mode})

# The manual page and the files Debian wants in the documentation directory, compressed as its
# policy asks (gzip -9, no name or time stamp, so that the same sources give the same bytes).
find_program(NUVARIDOKEL_GZIP gzip REQUIRED)
function(_dokel_gzip source output)
  execute_process(COMMAND "${NUVARIDOKEL_GZIP}" -9nc "${source}" OUTPUT_FILE "${output}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${_rc}")
  endif()
endfunction()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_pkg_src}/nuvaridokel-helper.1" "${_pkg_src}/changelog")

_dokel_gzip("${_pkg_src}/nuvaridokel-helper.1" "${_pkg_out}/nuvaridokel-helper.1.gz")
install(FILES "${_pkg_out}/nuvaridokel-helper.1.gz" DESTINATION share/man/man1
        PERMISSIONS ${_file_mode})

# The changelog's newest entry names the version being built. A build of another version (the
# override of the tests, or a project version without its entry yet) gets an entry of its own on
# top, with the date of the newest written one so that the bytes do not depend on the day.
file(READ "${_pkg_src}/changelog" _changelog)
string(REGEX MATCH "^nuvaridokel-helper \\(([^)]+)\\)" _ "${_changelog}")
set(_newest "${CMAKE_MATCH_1}")
if(NOT _newest STREQUAL NUVARIDOKEL_VERSION)
  if(NOT NUVARIDOKEL_VERSION_OVERRIDE)
    message(WARNING "packaging/linux/changelog has no entry for ${NUVARIDOKEL_VERSION} yet")
  endif()
  string(REGEX MATCH "\n -- [^\n]+" _trailer "${_changelog}")
  string(CONCAT _changelog "nuvaridokel-helper (${NUVARIDOKEL_VERSION}) stable; urgency=medium\n\n"
         "  * Built from the sources of ${_newest}.\n${_trailer}\n\n" "${_changelog}")
endif()
file(WRITE "${_pkg_out}/changelog" "${_changelog}")
_dokel_gzip("${_pkg_out}/changelog" "${_pkg_out}/changelog.gz")
install(FILES "${_pkg_out}/changelog.gz" "${_pkg_src}/copyright"
        DESTINATION share/doc/nuvaridokel-helper PERMISSIONS ${_file_mode})

# An example of the Chromium and Chrome policy that lets the editor's site reach the helper
# without the browser's question (docs/browser-policies.md): documentation, not active.
configure_file("${_pkg_src}/editor-local-network.json.in" "${_pkg_out}/editor-local-network.json" @ONLY)
install(FILES "${_pkg_out}/editor-local-network.json"
        DESTINATION share/doc/nuvaridokel-helper/examples PERMISSIONS ${_file_mode})

# lintian's overrides, with their reasons (docs/packaging-linux.md).
install(FILES "${_pkg_src}/lintian-overrides" DESTINATION share/lintian/overrides
        RENAME nuvaridokel-helper PERMISSIONS ${_file_mode} COMPONENT debian)
