// DDS files through the loader registry (the "dds" key).
#include "image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::loadAsImage(data, size, "dds");
    return 0;
}
