// The one translation unit that compiles stb_image for the benchmarks.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>
