#include <cstdio>
#include <memory>

#include "toolkit/extensions.h"
#include "toolkit/math.h"
#include "vfs/file_system.h"

int main(int argc, char** argv) {
    Vector3 v = cross(Vector3(1, 0, 0), Vector3(0, 1, 0));
    std::unique_ptr<DataBuffer> self(getFile(argv[0]));
    bool ok = argc > 0 && v.z == 1.0f && self && self->getLength() > 0 && !extensionsInitialized;
    std::printf("%s\n", ok ? "consumer ok" : "consumer FAILED");
    return ok ? 0 : 1;
}
