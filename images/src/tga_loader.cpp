#include "images/tga_loader.h"

Texture* TgaLoader::load(DataBuffer*) { return nullptr; }
