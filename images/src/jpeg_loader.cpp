// PLACEHOLDER, to be replaced by the real loader (branch images-codecs): it
// only lets the registry link and refuses every file.
#include "images/jpeg_loader.h"

Texture* JpegLoader::load(DataBuffer*) { return nullptr; }
