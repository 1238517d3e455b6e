# The installed package: one export set and one pkg-config file per component
# (cmake/PelagicComponents.cmake says what each needs from outside), the
# package configuration that loads only the components asked for, and
# pelagic.pc, which asks for every component.
include(CMakePackageConfigHelpers)
set(PELAGIC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pelagic)
set(PELAGIC_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The prefix as a path relative to the installed pkgconfig folder.
file(RELATIVE_PATH PELAGIC_PC_UP /prefix/${PELAGIC_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" PELAGIC_PC_UP "${PELAGIC_PC_UP}")

get_property(pelagic_components GLOBAL PROPERTY PELAGIC_COMPONENTS)
get_property(pelagic_libs GLOBAL PROPERTY PELAGIC_LIBRARIES)
foreach(lib IN LISTS pelagic_libs)
  if(NOT lib IN_LIST pelagic_components)
    message(FATAL_ERROR "Library ${lib} has no row in cmake/PelagicComponents.cmake")
  endif()
endforeach()

# The components each component links, from its target.
foreach(c IN LISTS pelagic_components)
  if(NOT TARGET ${c})
    message(FATAL_ERROR "cmake/PelagicComponents.cmake names ${c}, but no target ${c} exists")
  endif()
  get_target_property(type ${c} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${c} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${c} LINK_LIBRARIES)
  endif()
  set(pelagic_links_${c} "")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^Pelagic::" "" link "${link}")
    if(link IN_LIST pelagic_components AND NOT link STREQUAL c)
      list(APPEND pelagic_links_${c} ${link})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES pelagic_links_${c})
endforeach()

# Every component after those it links.
set(pelagic_ordered "")
set(pending ${pelagic_components})
while(pending)
  set(progress FALSE)
  foreach(c IN LISTS pending)
    set(ready TRUE)
    foreach(link IN LISTS pelagic_links_${c})
      if(NOT link IN_LIST pelagic_ordered)
        set(ready FALSE)
      endif()
    endforeach()
    if(ready)
      list(APPEND pelagic_ordered ${c})
      list(REMOVE_ITEM pending ${c})
      set(progress TRUE)
    endif()
  endforeach()
  if(NOT progress)
    message(FATAL_ERROR "Components link each other in a cycle: ${pending}")
  endif()
endwhile()

set(table "# Written by cmake/PelagicInstall.cmake.\nset(Pelagic_AVAILABLE_COMPONENTS ${pelagic_ordered})\n")
foreach(c IN LISTS pelagic_ordered)
  get_property(packages GLOBAL PROPERTY PELAGIC_COMPONENT_${c}_PACKAGES)
  get_property(pkg_targets GLOBAL PROPERTY PELAGIC_COMPONENT_${c}_PKG_CONFIG_TARGETS)
  get_property(pc_requires GLOBAL PROPERTY PELAGIC_COMPONENT_${c}_PC_REQUIRES)
  get_property(pc_libs GLOBAL PROPERTY PELAGIC_COMPONENT_${c}_PC_LIBS)
  get_property(description GLOBAL PROPERTY PELAGIC_COMPONENT_${c}_DESCRIPTION)
  set(quoted "")
  foreach(p IN LISTS packages)
    string(APPEND quoted " \"${p}\"")
  endforeach()
  string(APPEND table "set(_Pelagic_${c}_links ${pelagic_links_${c}})\n"
    "set(_Pelagic_${c}_packages${quoted})\n"
    "set(_Pelagic_${c}_pkg_config_targets ${pkg_targets})\n")
  install(EXPORT pelagic-${c} NAMESPACE Pelagic:: FILE pelagic-${c}-targets.cmake
    DESTINATION ${PELAGIC_CMAKE_DIR})

  # pelagic-<c>.pc: the libraries are static, so everything they link goes in
  # Requires and Libs, not in the private fields.
  set(PELAGIC_PC_NAME pelagic-${c})
  set(PELAGIC_PC_DESCRIPTION "Pelagic ${c}: ${description}")
  set(requires "")
  foreach(link IN LISTS pelagic_links_${c})
    list(APPEND requires pelagic-${link})
  endforeach()
  list(APPEND requires ${pc_requires})
  list(JOIN requires " " PELAGIC_PC_REQUIRES)
  set(PELAGIC_PC_LIBS "")
  get_target_property(type ${c} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    set(PELAGIC_PC_LIBS "-L\${libdir} -lpelagic_${c}")
    if(PELAGIC_SANITIZE)
      # Instrumented archives need the sanitizer runtimes at link time.
      string(APPEND PELAGIC_PC_LIBS " -fsanitize=address,undefined")
    endif()
  endif()
  list(JOIN pc_libs " " pc_libs)
  string(STRIP "${PELAGIC_PC_LIBS} ${pc_libs}" PELAGIC_PC_LIBS)
  configure_file(cmake/pelagic.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/pelagic-${c}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/pelagic-${c}.pc DESTINATION ${PELAGIC_PC_DIR})
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/PelagicComponents.cmake "${table}")

# pelagic.pc: every component.
set(PELAGIC_PC_NAME pelagic)
set(PELAGIC_PC_DESCRIPTION "Pelagic: OpenGL toolkit, image loaders, virtual file system and RAR reader (every component)")
set(requires "")
foreach(c IN LISTS pelagic_ordered)
  list(APPEND requires pelagic-${c})
endforeach()
list(JOIN requires " " PELAGIC_PC_REQUIRES)
set(PELAGIC_PC_LIBS "")
configure_file(cmake/pelagic.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/pelagic.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/pelagic.pc DESTINATION ${PELAGIC_PC_DIR})

configure_package_config_file(cmake/PelagicConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PelagicConfig.cmake INSTALL_DESTINATION ${PELAGIC_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PelagicConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PelagicConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/PelagicConfigVersion.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/PelagicComponents.cmake DESTINATION ${PELAGIC_CMAKE_DIR})
