# The Linux packages: a .deb (dependencies from the shared libraries the program links, through
# dpkg-shlibdeps) and an .rpm (dependencies from rpmbuild's own scan), both made by CPack from the
# install rules. scripts/package-linux.sh is the command that makes them.
if(NOT (UNIX AND NOT APPLE) OR NOT TARGET nuvaridokel-helper)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/InstallRules.cmake)

set(NUVARIDOKEL_PACKAGE_MAINTAINER "Nuvari DOKEL <destek@dokel.example>" CACHE STRING
    "Maintainer named in the Linux packages (name <address>)")

set(CPACK_PACKAGE_NAME "nuvaridokel-helper")
set(CPACK_PACKAGE_VERSION "${NUVARIDOKEL_VERSION}")
set(CPACK_PACKAGE_VENDOR "Nuvari")
set(CPACK_PACKAGE_CONTACT "${NUVARIDOKEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "smart-card signing service for the Dokel web editor")
set(CPACK_PACKAGE_DESCRIPTION
    "Nuvari DOKEL Helper runs in the desktop session with an icon in the system
tray and answers a JSON API on the loopback interface. The Dokel web editor
uses it to read the certificate on an electronic-signature smart card and to
sign documents with it, through the card vendors' PKCS#11 modules. The package
also registers the Dokel file type with an Open-with entry and file-manager
verbs, and starts the helper at login.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_GENERATOR "DEB;RPM")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
# The .deb carries every component, the .rpm all but Debian's own files (lintian's overrides).
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackagingPerGenerator.cmake")
set(CPACK_NUVARIDOKEL_INSTALL_PROJECT "${CMAKE_BINARY_DIR};${PROJECT_NAME}")

# Debian. Native package: the version carries no Debian revision.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${NUVARIDOKEL_VERSION}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${NUVARIDOKEL_EDITOR_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec carries the self-update's installation; pcscd is what most card drivers talk to.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pcscd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No maintainer scripts: the MIME, desktop-entry and icon caches are refreshed by the triggers of
# shared-mime-info, desktop-file-utils and hicolor-icon-theme.
file(WRITE "${CMAKE_BINARY_DIR}/packaging/linux/conffiles"
     "/etc/nuvaridokel-helper/appsettings.json\n/etc/xdg/autostart/nuvaridokel-helper.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/packaging/linux/conffiles")

# RPM (Fedora, openSUSE). The caches are refreshed by the file triggers of the same three
# packages there, so no scriptlets either.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE "1")
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-Nuvari-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Productivity")
set(CPACK_RPM_PACKAGE_URL "${NUVARIDOKEL_EDITOR_URL}")
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
set(CPACK_RPM_CHANGELOG_FILE "${CMAKE_BINARY_DIR}/packaging/linux/rpm-changelog")
file(WRITE "${CMAKE_BINARY_DIR}/packaging/linux/rpm-changelog"
     "* Wed Dec 16 2026 ${NUVARIDOKEL_PACKAGE_MAINTAINER} - ${NUVARIDOKEL_VERSION}-1\n"
     "- See /usr/share/doc/nuvaridokel-helper/changelog.gz\n")
set(CPACK_RPM_USER_FILELIST
    "%config(noreplace) /etc/nuvaridokel-helper/appsettings.json"
    "%config(noreplace) /etc/xdg/autostart/nuvaridokel-helper.desktop")
# Directories that belong to the system or to other packages are not claimed by this one.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /etc/xdg /etc/xdg/autostart /usr/libexec /usr/lib/systemd /usr/lib/systemd/user
    /usr/share/applications /usr/share/doc /usr/share/icons /usr/share/icons/hicolor
    /usr/share/kio /usr/share/kio/servicemenus /usr/share/man /usr/share/man/man1
    /usr/share/mime /usr/share/mime/packages)
foreach(_size 16x16 24x24 32x32 48x48 64x64 scalable)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${_size} /usr/share/icons/hicolor/${_size}/apps)
endforeach()
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")

include(CPack)
