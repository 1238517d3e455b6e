# Stands in for CMake's own module: an archive-only consumer must never look for GLUT.
message(FATAL_ERROR "find_package(GLUT) was called by an archive-only consumer")
