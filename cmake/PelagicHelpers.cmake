# Stops the configure step with the Debian package that provides a missing dependency.
function(pelagic_require found_var package)
  if(NOT ${found_var})
    message(FATAL_ERROR "Missing dependency: install the Debian package(s) ${package}")
  endif()
endfunction()

# Warnings for the project's own targets.
function(pelagic_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion>)
  if(PELAGIC_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:-Werror>)
  endif()
endfunction()

# One static library per subsystem, exported as Pelagic::<name> in the package
# component <name> (its outside dependencies: cmake/PelagicComponents.cmake).
# Public headers live in <dir>/include/<name>/ and install under include/pelagic/.
function(pelagic_library name)
  add_library(${name} STATIC ${ARGN})
  add_library(Pelagic::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/pelagic>)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME pelagic_${name} EXPORT_NAME ${name})
  pelagic_warnings(${name})
  if(PELAGIC_SANITIZE)
    # The archives call into the sanitizer runtimes; so must whatever links them.
    target_link_options(${name} INTERFACE -fsanitize=address,undefined)
  endif()
  install(TARGETS ${name} EXPORT pelagic-${name}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pelagic)
  set_property(GLOBAL APPEND PROPERTY PELAGIC_LIBRARIES ${name})
endfunction()
