# The helper's version: the project's own (project(... VERSION)), which the program reports and
# the packages carry. A second release of the same sources, as the update tests need, is built by
# setting NUVARIDOKEL_VERSION_OVERRIDE in a build tree of its own.
set(NUVARIDOKEL_VERSION_OVERRIDE "" CACHE STRING
    "Build and package as this version (x.y.z) instead of the project's; empty: the project's")
if(NUVARIDOKEL_VERSION_OVERRIDE)
  if(NOT NUVARIDOKEL_VERSION_OVERRIDE MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "NUVARIDOKEL_VERSION_OVERRIDE must read x.y.z (digits), not "
                        "'${NUVARIDOKEL_VERSION_OVERRIDE}'")
  endif()
  set(NUVARIDOKEL_VERSION "${NUVARIDOKEL_VERSION_OVERRIDE}")
else()
  set(NUVARIDOKEL_VERSION "${PROJECT_VERSION}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/core/version.h.in ${CMAKE_BINARY_DIR}/generated/core/version.h
               @ONLY)
