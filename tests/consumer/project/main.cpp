/*
 * Exits with 0 only if a cross product, a read of its own executable through getFile, an
 * extensions flag that is still false and the comparison of header version with package version
 * all come out as expected.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/version.h"
#include "toolkit/extensions.h"
#include "toolkit/math.h"
#include "vfs/file_system.h"

#ifndef PACKAGE_VERSION
#define PACKAGE_VERSION PELAGIC_VERSION_STRING  // pkg-config build: nothing to compare
#endif

int main(int argc, char** argv) {
    Vector3 v = cross(Vector3(1, 0, 0), Vector3(0, 1, 0));
    std::unique_ptr<DataBuffer> self(getFile(argv[0]));
    bool ok = argc > 0 && v.z == 1.0f && self && self->getLength() > 0 && !extensionsInitialized;
    if (std::strcmp(PELAGIC_VERSION_STRING, PACKAGE_VERSION) != 0) {
        std::printf("version header %s, package %s\n", PELAGIC_VERSION_STRING, PACKAGE_VERSION);
        ok = false;
    }
    std::printf("%s\n", ok ? "consumer ok" : "consumer FAILED");
    return ok ? 0 : 1;
}
