#pragma once
// The procedural pictures. Every function is a pure function of its
// arguments, so a build always writes the same bytes.
#include "image.h"

namespace maketex {

// The six cube-map faces in GL order; the index is GL_TEXTURE_CUBE_MAP_POSITIVE_X + face.
enum class CubeFace { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };

// Tileable wood grain, the grain running along s.
Image makeOak(int size);
// Tileable courses of grey-blue stone blocks with mortar joints.
Image makeBlock(int size);
// Tileable oxidised metal: orange rust around 27.7 degrees of hue and a
// grey-green and brown patina.
Image makeOxidated(int size);

// Unit direction in cube-map coordinates of texel (x, y) of `face`, using the
// GL face table (row y is the t coordinate).
void cubeTexelDirection(CubeFace face, int x, int y, int size, float dir[3]);
// Sky colour seen along a world direction (z up). The cube map is addressed
// with world directions unchanged, so this is also the colour of that
// cube-map direction.
Rgb skyColour(const float dir[3]);
Image makeSkyFace(CubeFace face, int size);

}  // namespace maketex
