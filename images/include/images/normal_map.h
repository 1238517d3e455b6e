#pragma once
// Textures for per-pixel lighting: normal maps derived from height maps (grey
// images whose brightness is a height), a mipmap chain that renormalises each
// level, and the normalisation cube map.
//
// A unit-vector component c in -1..1 is stored as the byte trunc(c * 127 + 128)
// (-1 -> 1, 0 -> 128, 1 -> 255) and read back as byte / 127 - 1.
#include <GL/gl.h>

#include <cstdint>

#include "images/texture.h"

// A cube map whose texels hold the encoded unit vector pointing at them, with
// `size` texels per face edge; 0 when size is not positive, too large or the
// buffer cannot be had. Leaves the texture bound (GL_TEXTURE_CUBE_MAP disabled).
[[nodiscard]] GLuint createNormalizationCubeMap(int size, bool mipmap);

// A 4-component normal map of a width x height height map (row 0 first, one
// byte per pixel), with neighbours taken across the wrapped edges; alpha 255.
// Null for a null map, a size out of range or a failed allocation.
[[nodiscard]] Texture* heightToNormalMap(const uint8_t* heights, int width, int height, float scale);
// As heightToNormalMap, with the height itself in alpha.
[[nodiscard]] Texture* heightToNormalHeightMap(const uint8_t* heights, int width, int height,
                                               float scale);

// The next mipmap level of a 4-component normal map: each 2 x 2 group of
// source texels (wrapping at the far edges) summed and renormalised. Alpha
// holds the length of the averaged normal, 0..255, with 255 for four equal
// unit normals. Null unless the source has 4 components and a block, or for
// a size out of range. Sizes other than half the source are sampled from
// the clamped doubled coordinates.
[[nodiscard]] Texture* reduceNormalMap(const Texture* source, int newWidth, int newHeight);

// glTexImage2D of the map as level 0 (internal format GL_RGBA8) and, with
// `mipmap`, every level down to 1 x 1 built by reduceNormalMap. The caller
// keeps the texture; the unpack alignment must be 1.
void uploadNormalMap(GLenum target, bool mipmap, const Texture* texture);

// GL_TEXTURE_2D textures, left bound; 0 when the file cannot be loaded, is
// compressed or has a component count other than 1, 3 or 4.
// A normal map stored in an image file (with mipmap, a 1- or 3-component
// image is widened to 4 components with alpha 255 first).
[[nodiscard]] GLuint createNormalMapTexture(bool mipmap, const char* path);
// A normal map computed from the height map in an image file (the mean of R,
// G and B for colour images).
[[nodiscard]] GLuint createNormalMapFromHeight(bool mipmap, const char* path, float scale);
// The same with the height in alpha; its smaller levels are made by GL.
[[nodiscard]] GLuint createNormalHeightMapFromHeight(bool mipmap, const char* path, float scale);
