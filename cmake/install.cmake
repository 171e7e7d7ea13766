# What `cmake --install` puts in the prefix: the shared library (with its
# SONAME), kolvane.h, a pkg-config file, a CMake package giving
# kolvane::kolvane, and the example encoder.
include(CMakePackageConfigHelpers)

install(TARGETS kolvane EXPORT kolvaneTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kolvaneTargets NAMESPACE kolvane:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kolvane)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kolvaneConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kolvaneConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kolvane)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kolvaneConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kolvaneConfig.cmake ${PROJECT_BINARY_DIR}/kolvaneConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kolvane)

# pkg-config: paths relative to the prefix the file is installed under.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KOLVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(KOLVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KOLVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KOLVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(KOLVANE_PREFIX "@KOLVANE_PREFIX@") # filled in at install time
configure_file(${PROJECT_SOURCE_DIR}/cmake/kolvane.pc.in ${PROJECT_BINARY_DIR}/kolvane.pc.in @ONLY)
# The prefix is the one given at install time (cmake --install --prefix).
install(CODE "file(READ \"${PROJECT_BINARY_DIR}/kolvane.pc.in\" pc)
string(REPLACE \"@KOLVANE_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
file(WRITE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/kolvane.pc\" \"\${pc}\")
message(STATUS \"Installing: \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/kolvane.pc\")")

# The example encoder finds the library in the prefix it is installed in.
set_target_properties(kolvane_encode PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS kolvane_encode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
