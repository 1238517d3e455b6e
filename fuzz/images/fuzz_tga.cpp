// TGA files through the loader registry (the "tga" key).
#include "image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::loadAsImage(data, size, "tga");
    return 0;
}
