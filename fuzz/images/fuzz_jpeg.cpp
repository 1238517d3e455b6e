// JPEG files through the loader registry (the "jpg" key; "jpeg" holds a twin loader).
#include "image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::loadAsImage(data, size, "jpg");
    return 0;
}
