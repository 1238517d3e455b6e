// PNG files through the loader registry (the "png" key).
#include "image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::loadAsImage(data, size, "png");
    return 0;
}
