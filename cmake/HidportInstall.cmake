# Installs the library, its public headers (with the platform records for
# platforms without the Windows SDK), a CMake package, a pkg-config file, the
# documentation and the udev rule template. (The tool installs itself and
# its man page: tools/hidport/CMakeLists.txt.)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS hidport EXPORT hidportTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/hidport ${HIDPORT_GENERATED_INCLUDE}/hidport DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT hidportTargets NAMESPACE hidport:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hidport)

configure_package_config_file(cmake/hidportConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/hidportConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hidport)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/hidportConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hidportConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/hidportConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hidport)

# The pkg-config file finds the prefix from its own place, so the installed
# tree can be moved or installed under another prefix.
file(RELATIVE_PATH HIDPORT_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/hidport.pc.in ${CMAKE_CURRENT_BINARY_DIR}/hidport.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hidport.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES README.md docs/TOOL.md docs/PYTHON.md docs/DESIGN.md docs/TESTING.md docs/CONFORMANCE.md docs/PERFORMANCE.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NOT WIN32)
  install(FILES packaging/udev/70-hidport.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/hidport/udev)
endif()
