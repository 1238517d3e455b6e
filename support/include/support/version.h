#pragma once
// The library's version. CMake reads these lines for the package version, so
// PELAGIC_VERSION_* always match find_package(Pelagic <version>) and pkg-config.

#define PELAGIC_VERSION_MAJOR 0
#define PELAGIC_VERSION_MINOR 1
#define PELAGIC_VERSION_PATCH 0
#define PELAGIC_VERSION_STRING "0.1.0"

// One number that compares in version order: 0.1.0 is 100.
#define PELAGIC_VERSION \
    (PELAGIC_VERSION_MAJOR * 10000 + PELAGIC_VERSION_MINOR * 100 + PELAGIC_VERSION_PATCH)
