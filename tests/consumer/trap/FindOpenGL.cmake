# Stands in for CMake's own module: an archive-only consumer must never look for OpenGL.
message(FATAL_ERROR "find_package(OpenGL) was called by an archive-only consumer")
