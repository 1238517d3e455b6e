#pragma once
// The loader registry and the functions that build OpenGL textures from image
// files fetched through getFile. Everything but registerLoader,
// registerStandardLoaders and loadTexture needs a current GL context; every
// texture built is left bound (and the cube-map functions leave
// GL_TEXTURE_CUBE_MAP enabled).
#include <GL/gl.h>

#include "images/texture.h"

// Stores `loader` under the lower-cased `extension` (no dot, fewer than 128
// characters) unless the key is taken; a key keeps its first loader. This
// does not register the standard loaders, so a program that registers one
// of their keys before its first loadTexture keeps its own loader
// for it; after that the standard keys are taken. A loader that is refused
// (false) is neither stored nor deleted; a stored one lives until the
// process ends.
bool registerLoader(const char* extension, TextureLoader* loader);

// Registers bmp, dds, jpg, jpeg, png and tga once, skipping keys a program
// has taken already; loadTexture calls it first, so a program
// never needs to.
void registerStandardLoaders();

// The image at `path`, decoded by the loader of its extension (the text after
// the last dot, lower-cased). Null when the path has no dot; prints
// "Cannot load \"<path>\"" when the file is missing or empty and
// "No loader for <path> !!!" when no loader takes it (both to stderr).
[[nodiscard]] Texture* loadTexture(const char* path);

// Uploads the image into the texture bound at `target` and sets its
// minification filter (linear, or linear-mipmap-linear with `mipmap`). False
// when the file does not load or GL does not take it; the latter prints
// "Cannot upload <path>" (naming the missing extension when one is missing)
// to stderr.
bool loadTextureInto(GLenum target, bool mipmap, const char* path);

// New texture objects; 0 on failure, in which case the generated name is deleted.
[[nodiscard]] GLuint createTexture2D(bool mipmap, const char* path);
// The image's bottom row becomes the 1D texture.
[[nodiscard]] GLuint createTexture1D(bool mipmap, const char* path);
// A GL_TEXTURE_RECTANGLE texture without mipmaps, clamped, nearest magnification.
[[nodiscard]] GLuint createTextureRect(const char* path);
// Six image files in the order +X, -X, +Y, -Y, +Z, -Z; stops at the first
// face that fails.
[[nodiscard]] GLuint createCubeMap(bool mipmap, const char* const paths[6]);
// A cube map from one DDS cube-map file; only level 0 of each face is
// uploaded, with `mipmap` GL generates the rest. 0 when a face does not upload.
[[nodiscard]] GLuint createCubeMapDds(bool mipmap, const char* path);
