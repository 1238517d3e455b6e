# Stands in for CMake's own module: an archive-only consumer must never look for X11.
message(FATAL_ERROR "find_package(X11) was called by an archive-only consumer")
