// BMP files through the loader registry (the "bmp" key).
#include "image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::loadAsImage(data, size, "bmp");
    return 0;
}
