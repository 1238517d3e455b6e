include(CMakePackageConfigHelpers)
set(PELAGIC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pelagic)
install(EXPORT PelagicTargets NAMESPACE Pelagic:: DESTINATION ${PELAGIC_CMAKE_DIR})
configure_package_config_file(cmake/PelagicConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PelagicConfig.cmake INSTALL_DESTINATION ${PELAGIC_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PelagicConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PelagicConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/PelagicConfigVersion.cmake DESTINATION ${PELAGIC_CMAKE_DIR})

get_property(pelagic_libs GLOBAL PROPERTY PELAGIC_LIBRARIES)
set(PELAGIC_PC_LIBS "")
# Link order: dependents before their dependencies.
foreach(lib images device toolkit vfs rar)
  if(lib IN_LIST pelagic_libs)
    string(APPEND PELAGIC_PC_LIBS " -lpelagic_${lib}")
  endif()
endforeach()
if(PELAGIC_SANITIZE)
  # Instrumented archives need the sanitizer runtimes at link time.
  string(APPEND PELAGIC_PC_LIBS " -fsanitize=address,undefined")
endif()
# The prefix as a path relative to the installed pkgconfig folder.
file(RELATIVE_PATH PELAGIC_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/pelagic.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pelagic.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pelagic.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
