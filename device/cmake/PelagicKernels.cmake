# pelagic_add_kernels(target source.cu ... [INCLUDES dir ...]): builds each
# kernel source for the CPU runtime (a baseline object, and on x86-64 an AVX2
# object besides; the runtime picks one at start-up) and, where nvcc is
# found, for the CUDA backend, into `target`. The launchers a source declares
# with PELAGIC_LAUNCHER pick the backend and the ISA at run time. Each source
# is compiled once, whatever number of programs, tests and benchmarks use
# it; INCLUDES are the folders its own headers need.
#
# Used by the project and installed with the package (Pelagic::device).
include_guard(GLOBAL)

if(NOT DEFINED PELAGIC_HAVE_CUDA)
  set(PELAGIC_HAVE_CUDA OFF)
endif()
if(NOT DEFINED PELAGIC_CUDA_ARCHITECTURES)
  set(PELAGIC_CUDA_ARCHITECTURES "75" CACHE STRING "CUDA architectures of the kernels (SASS and PTX)")
endif()

# Without math errno and trapping math GCC if-converts the kernels and
# vectorises the thread loop; PRE would turn the texel address into a
# loop-carried value that defeats the vector loads. Contraction stays off, so
# both backends and both ISAs round the same operations.
set(PELAGIC_CPU_KERNEL_FLAGS -fno-math-errno -fno-trapping-math -ffp-contract=off)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND PELAGIC_CPU_KERNEL_FLAGS -fno-tree-pre)
endif()
set(PELAGIC_CPU_KERNEL_FLAGS ${PELAGIC_CPU_KERNEL_FLAGS} CACHE INTERNAL "Flags of the CPU kernel objects")

set(PELAGIC_KERNELS_AVX2_DEFAULT OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(PELAGIC_KERNELS_AVX2_DEFAULT ON)
endif()
option(PELAGIC_KERNELS_AVX2 "Also build AVX2 objects of the CPU kernels (chosen at run time)" ${PELAGIC_KERNELS_AVX2_DEFAULT})
if(PELAGIC_KERNELS_AVX2 AND NOT PELAGIC_KERNELS_AVX2_DEFAULT)
  message(WARNING "PELAGIC_KERNELS_AVX2 needs an x86-64 target and GCC or clang; building baseline kernels only")
  set(PELAGIC_KERNELS_AVX2 OFF CACHE BOOL "" FORCE)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT PELAGIC_KERNELS_CLANG_OK)
  message(WARNING "The CPU kernels are tuned for GCC's vectoriser; built with clang they run three "
    "to six times slower (see the device section of the README)")
  set(PELAGIC_KERNELS_CLANG_OK ON CACHE INTERNAL "")
endif()

function(_pelagic_kernel_object name wrapper includes)
  add_library(${name} OBJECT ${wrapper})
  target_link_libraries(${name} PRIVATE Pelagic::device)
  target_include_directories(${name} PRIVATE ${includes})
  target_compile_options(${name} PRIVATE ${PELAGIC_CPU_KERNEL_FLAGS})
  if(COMMAND pelagic_warnings)
    pelagic_warnings(${name})
  endif()
endfunction()

function(pelagic_add_kernels target)
  cmake_parse_arguments(K "" "" "INCLUDES" ${ARGN})
  foreach(source IN LISTS K_UNPARSED_ARGUMENTS)
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(folder ${path} DIRECTORY)
    get_filename_component(folder ${folder} NAME)
    get_filename_component(stem ${source} NAME_WE)
    set(base kernels_${folder}_${stem})
    set(wrappers ${CMAKE_BINARY_DIR}/pelagic_cpu_kernels)
    if(NOT TARGET ${base}_cpu)
      set(with_cuda 0)
      if(PELAGIC_HAVE_CUDA)
        set(with_cuda 1)
      endif()
      set(with_avx2 0)
      if(PELAGIC_KERNELS_AVX2)
        set(with_avx2 1)
      endif()
      # Baseline object; it also holds the launchers that choose.
      set(wrapper ${wrappers}/${folder}_${stem}.cpp)
      file(CONFIGURE OUTPUT ${wrapper} CONTENT "// Generated: the CPU runtime's baseline build of ${path}.
#define PELAGIC_CPU_ISA_NS isa_baseline
#define PELAGIC_KERNELS_WITH_CUDA ${with_cuda}
#define PELAGIC_KERNELS_WITH_AVX2 ${with_avx2}
#include \"${path}\"
")
      _pelagic_kernel_object(${base}_cpu ${wrapper} "${K_INCLUDES}")
      set_property(TARGET ${base}_cpu PROPERTY PELAGIC_KERNEL_OBJECTS ${base}_cpu)
      set(objects ${base}_cpu)
      if(PELAGIC_KERNELS_AVX2)
        # Only what the kernel source defines is built for AVX2: the headers
        # of the runtime and the library come first, at the baseline, so that
        # no inline function the program shares carries AVX2 code.
        set(wrapper ${wrappers}/${folder}_${stem}_avx2.cpp)
        file(CONFIGURE OUTPUT ${wrapper} CONTENT "// Generated: the CPU runtime's AVX2 build of ${path}.
#define PELAGIC_CPU_ISA_NS isa_avx2
#define PELAGIC_CPU_ISA_TAG Avx2
#define PELAGIC_KERNEL_NO_DISPATCH 1
#include \"device/kernel_prelude_headers.h\"
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target(\"avx2,fma\"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target(\"avx2,fma\")
#endif
#include \"${path}\"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
")
        _pelagic_kernel_object(${base}_avx2 ${wrapper} "${K_INCLUDES}")
        list(APPEND objects ${base}_avx2)
      endif()
      if(PELAGIC_HAVE_CUDA)
        add_library(${base}_cuda OBJECT ${path})
        set_target_properties(${base}_cuda PROPERTIES CUDA_ARCHITECTURES "${PELAGIC_CUDA_ARCHITECTURES}")
        target_compile_options(${base}_cuda PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:--fmad=false>)
        target_link_libraries(${base}_cuda PRIVATE Pelagic::device)
        target_include_directories(${base}_cuda PRIVATE ${K_INCLUDES})
        list(APPEND objects ${base}_cuda)
      endif()
      set_property(TARGET ${base}_cpu PROPERTY PELAGIC_KERNEL_OBJECTS ${objects})
    endif()
    get_property(objects TARGET ${base}_cpu PROPERTY PELAGIC_KERNEL_OBJECTS)
    foreach(object IN LISTS objects)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${object}>)
    endforeach()
  endforeach()
  target_link_libraries(${target} PRIVATE Pelagic::device)
endfunction()

# pelagic_kernel_ptx(name source.cu [INCLUDES dir ...]): the PTX text of one
# kernel source, for checks of what nvcc made of it.
function(pelagic_kernel_ptx name source)
  cmake_parse_arguments(K "" "" "INCLUDES" ${ARGN})
  get_filename_component(path ${source} ABSOLUTE)
  add_library(${name} OBJECT ${path})
  set_target_properties(${name} PROPERTIES CUDA_PTX_COMPILATION ON CUDA_ARCHITECTURES "${PELAGIC_CUDA_ARCHITECTURES}")
  target_compile_options(${name} PRIVATE --fmad=false)
  target_link_libraries(${name} PRIVATE Pelagic::device)
  target_include_directories(${name} PRIVATE ${K_INCLUDES})
endfunction()
