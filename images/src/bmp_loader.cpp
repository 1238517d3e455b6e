#include "images/bmp_loader.h"

Texture* BmpLoader::load(DataBuffer*) { return nullptr; }
