// PLACEHOLDER, to be replaced by the real loader (branch images-codecs): it
// only lets the registry link and refuses every file.
#include "images/png_loader.h"

Texture* PngLoader::load(DataBuffer*) { return nullptr; }
