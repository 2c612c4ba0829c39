# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE): which install components each
# package carries.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_NUVARIDOKEL_INSTALL_PROJECT};ALL;/")
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_NUVARIDOKEL_INSTALL_PROJECT};helper;/")
endif()
