# What each component of the installed package needs from outside the project.
# A consumer's find_package(Pelagic COMPONENTS ...) looks for the packages of
# the components it names (and of the components those link) and nothing else;
# pelagic-<component>.pc asks pkg-config for the same modules.
#
# pelagic_component(<name> DESCRIPTION <text>
#   [PACKAGES <find_dependency arguments, one quoted string per package>...]
#   [PKG_CONFIG_TARGETS <PREFIX=module>...]  # pkg_check_modules(PREFIX IMPORTED_TARGET module),
#                                            # for libraries without a CMake package;
#                                            # the target links PkgConfig::PREFIX
#   [PC_REQUIRES <pkg-config modules>...]
#   [PC_LIBS <linker flags for what has no pkg-config module>...])
#
# The components a component links (Pelagic::<other>) are read from its
# target; only the outside world is written here. The target itself comes from
# pelagic_library (a static library) or, for header-only code, from an
# INTERFACE library installed into the export set pelagic-<name>. Every
# library made by pelagic_library needs a row, or the configure step stops.
#
# A dependency the target links through an imported target must be found the
# same way by the consumer: a CMake package goes in PACKAGES (the target links
# OpenSSL::Crypto: "OpenSSL COMPONENTS Crypto"), a library known only to
# pkg-config in PKG_CONFIG_TARGETS (the target links PkgConfig::LIBB2 from
# pkg_check_modules(LIBB2 REQUIRED IMPORTED_TARGET libb2): LIBB2=libb2), and
# either way its pkg-config module in PC_REQUIRES. Rows may depend on the
# build's options (PELAGIC_HAVE_CUDA is known here).
function(pelagic_component name)
  cmake_parse_arguments(C "" "DESCRIPTION" "PACKAGES;PKG_CONFIG_TARGETS;PC_REQUIRES;PC_LIBS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PELAGIC_COMPONENTS ${name})
  foreach(field DESCRIPTION PACKAGES PKG_CONFIG_TARGETS PC_REQUIRES PC_LIBS)
    set_property(GLOBAL PROPERTY PELAGIC_COMPONENT_${name}_${field} "${C_${field}}")
  endforeach()
endfunction()

pelagic_component(support
  DESCRIPTION "bounded byte reader, checked size arithmetic and the version header (headers only)")
pelagic_component(rar
  DESCRIPTION "reader of RAR archives: list members, extract one into memory"
  PACKAGES ZLIB "OpenSSL COMPONENTS Crypto"
  PC_REQUIRES zlib libcrypto libb2)
pelagic_component(vfs
  DESCRIPTION "in-memory files and the chain of file sources: disk, folders, ZIP and RAR archives"
  PACKAGES ZLIB
  PC_REQUIRES zlib libdeflate)
pelagic_component(toolkit
  DESCRIPTION "OpenGL extension loader (GLX), math, primitives, render targets, shaders, buffer and texture objects"
  PACKAGES "OpenGL COMPONENTS OpenGL GLX" X11
  PC_REQUIRES gl glu x11)
pelagic_component(images
  DESCRIPTION "texture model, loader registry, BMP, TGA, DDS, JPEG and PNG loaders, derived textures, frame capture"
  PACKAGES "OpenGL COMPONENTS OpenGL GLX" GLUT JPEG ZLIB Threads
  PC_REQUIRES gl glu glut libjpeg zlib libdeflate libisal
  PC_LIBS -pthread)
# The device layer links the static CUDA runtime where the CUDA backend is built.
set(_pelagic_device_packages Threads)
set(_pelagic_device_pc_libs -pthread)
if(PELAGIC_HAVE_CUDA)
  list(APPEND _pelagic_device_packages CUDAToolkit)
  list(APPEND _pelagic_device_pc_libs -L${CUDAToolkit_LIBRARY_DIR} -lcudart_static -ldl -lrt)
endif()
pelagic_component(device
  DESCRIPTION "device layer: kernels on CUDA or on the CPU runtime over GL buffers and textures"
  PACKAGES ${_pelagic_device_packages}
  PC_LIBS ${_pelagic_device_pc_libs})
