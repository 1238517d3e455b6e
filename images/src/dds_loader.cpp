// PLACEHOLDER, to be replaced by the real loader (branch images-codecs): it
// only lets the registry link and refuses every file.
#include "images/dds_loader.h"

Texture* DdsLoader::load(DataBuffer*) { return nullptr; }

bool DdsLoader::loadCubeFaces(DataBuffer*, Texture* faces[6]) {
    for (int i = 0; i < 6; ++i) faces[i] = nullptr;
    return false;
}
