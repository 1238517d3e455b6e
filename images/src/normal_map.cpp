/*
 * Builds normal maps and a cube map of unit directions on the CPU and uploads them through OpenGL.
 * Heights become normals by comparing each pixel with its right and upper neighbour, and smaller
 * levels come from averaging four normals at a time. The path-based functions load and convert
 * first, then bind a new texture, upload and set filters; these last steps act on the bound
 * texture, so their order matters. The texture stays bound and the caller owns it.
 */
#include "images/normal_map.h"

#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "images/texture_loader.h"
#include "support/checked.h"

namespace {

bool sizeInRange(int width, int height) {
    return width > 0 && height > 0 && uint32_t(width) <= support::kMaxImageDimension &&
           uint32_t(height) <= support::kMaxImageDimension;
}

// Packs a component of -1..1 into a byte: -1 gives 1, 0 gives 128 and 1 gives 255. The clamp keeps
// an input beyond that range from wrapping in the cast.
uint8_t encode(float c) {
    const float v = c * 127.0f + 128.0f;
    return uint8_t(std::clamp(int(v), 0, 255));  // int() truncates toward zero
}

// Normalises (dy, -dx, 1), so a larger scale tilts the normals more. h must hold w * ht bytes
// without row padding. With scale 1, a pixel of 255 whose right neighbour is 0 and upper one 255
// has dx 1, dy 0 and length 1.414, giving 128, 38, 217; flat ground gives 128, 128, 255.
Texture* heightsToNormals(const uint8_t* h, int w, int ht, float scale, bool heightInAlpha) {
    if (!h || !sizeInRange(w, ht)) return nullptr;
    std::unique_ptr<Texture> tex(new Texture(w, ht, 4, 1));
    if (!tex->getData()) return nullptr;
    const float k = 1.0f / 255.0f;
    const size_t width = size_t(w), height = size_t(ht);
    uint8_t* out = tex->getData();
    for (size_t i = 0; i < height; ++i) {
        const uint8_t* row = h + i * width;
        // The next row in memory counts as the one above, as the JPEG decoder stores the bottom
        // row first. The modulo joins the last row to the first, and below the last column too, so
        // a tiling height map gives normals without a seam.
        const uint8_t* above = h + ((i + 1) % height) * width;
        for (size_t j = 0; j < width; ++j, out += 4) {
            const float c = float(row[j]) * k;
            const float right = float(row[(j + 1) % width]) * k;
            const float up = float(above[j]) * k;
            const float dx = (c - right) * scale;
            const float dy = (c - up) * scale;
            const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
            out[0] = encode(dy / len);
            out[1] = encode(-dx / len);
            out[2] = encode(1.0f / len);
            out[3] = heightInAlpha ? uint8_t(c * 255.0f) : 255;
        }
    }
    return tex.release();
}

// The height of every pixel of a 1-, 3- or 4-component image; null otherwise.
std::unique_ptr<uint8_t[]> heightsOf(const Texture& tex) {
    const int comps = tex.getComponents();
    if (!tex.isEightBit() || !tex.getData() || (comps != 1 && comps != 3 && comps != 4)) return nullptr;
    const size_t count = size_t(tex.getWidth()) * size_t(tex.getHeight());
    std::unique_ptr<uint8_t[]> heights(new (std::nothrow) uint8_t[count]);
    if (!heights) return nullptr;
    const uint8_t* p = tex.getData();
    // Colour is reduced to its plain mean and alpha is ignored: 200, 100 and 51 give 117.
    for (size_t i = 0; i < count; ++i, p += comps)
        heights[i] = comps == 1 ? p[0] : uint8_t((unsigned(p[0]) + p[1] + p[2]) / 3);
    return heights;
}

// A 4-component copy with alpha 255; a single value goes into red, green and blue.
Texture* widenToRgba(const Texture& tex) {
    const int comps = tex.getComponents();
    std::unique_ptr<Texture> wide(new Texture(tex.getWidth(), tex.getHeight(), 4, 1));
    if (!wide->getData()) return nullptr;
    const size_t count = size_t(tex.getWidth()) * size_t(tex.getHeight());
    const uint8_t* src = tex.getData();
    uint8_t* dst = wide->getData();
    for (size_t i = 0; i < count; ++i, src += comps, dst += 4) {
        dst[0] = src[0];
        dst[1] = comps >= 3 ? src[1] : src[0];
        dst[2] = comps >= 3 ? src[2] : src[0];
        dst[3] = 255;
    }
    return wide.release();
}

// Acts on the bound 2D texture, so it has to follow bindNew2D. Trilinear minification needs every
// level down to 1x1, so mipmap must match what was uploaded.
void setFilters(bool mipmap) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
}

GLuint bindNew2D() {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are tightly packed: 5 RGB pixels take 15 bytes, while GL's default alignment of 4 would
    // step 16 per row and skew the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return name;
}

// The loaded image, or null (deleting it) when it is compressed, holds other
// than 8-bit pixels or has no block.
std::unique_ptr<Texture> loadPlain(const char* path) {
    std::unique_ptr<Texture> tex(loadTexture(path));
    if (tex && (!tex->isEightBit() || !tex->getData())) tex.reset();
    return tex;
}

std::unique_ptr<Texture> heightFileToNormals(const char* path, float scale, bool heightInAlpha) {
    std::unique_ptr<Texture> tex = loadPlain(path);
    if (!tex) return nullptr;
    std::unique_ptr<uint8_t[]> heights = heightsOf(*tex);
    if (!heights) return nullptr;
    return std::unique_ptr<Texture>(
        heightsToNormals(heights.get(), tex->getWidth(), tex->getHeight(), scale, heightInAlpha));
}

}  // namespace

// Each texel holds the unit direction from the cube's centre through it, so a lookup with a vector
// of any length returns it normalised. Bad sizes and a failed allocation return 0 before GL is
// touched.
GLuint createNormalizationCubeMap(int size, bool mipmap) {
    if (!sizeInRange(size, size)) return 0;
    const size_t n = size_t(size);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[n * n * 3]);
    if (!buffer) return 0;

    GLuint name = 0;
    glGenTextures(1, &name);
    glEnable(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);

    for (int face = 0; face < 6; ++face) {
        for (size_t k = 0; k < n; ++k) {
            // Texel centres stay inside -1..1: with n = 2 they are -0.5 and 0.5.
            const float t = 2.0f * (float(k) + 0.5f) / float(n) - 1.0f;
            for (size_t j = 0; j < n; ++j) {
                const float s = 2.0f * (float(j) + 0.5f) / float(n) - 1.0f;
                float d[3];
                // The cases must follow GL's face order, since the upload target is the +X enum
                // plus face. One component is 1 or -1 in each case, so the length is at least 1
                // and the division is defined.
                switch (face) {
                    case 0:
                        d[0] = 1;
                        d[1] = -t;
                        d[2] = -s;
                        break;  // +X
                    case 1:
                        d[0] = -1;
                        d[1] = -t;
                        d[2] = s;
                        break;  // -X
                    case 2:
                        d[0] = s;
                        d[1] = 1;
                        d[2] = t;
                        break;  // +Y
                    case 3:
                        d[0] = s;
                        d[1] = -1;
                        d[2] = -t;
                        break;  // -Y
                    case 4:
                        d[0] = s;
                        d[1] = -t;
                        d[2] = 1;
                        break;  // +Z
                    default:
                        d[0] = -s;
                        d[1] = -t;
                        d[2] = -1;
                        break;  // -Z
                }
                const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                uint8_t* texel = buffer.get() + (k * n + j) * 3;
                for (int c = 0; c < 3; ++c) texel[c] = encode(d[c] / len);
            }
        }
        // GL copies the pixels during the call, so one buffer serves all six faces.
        const GLenum target = GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
        if (mipmap)
            gluBuild2DMipmaps(target, GL_RGB, size, size, GL_RGB, GL_UNSIGNED_BYTE, buffer.get());
        else
            glTexImage2D(target, 0, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_BYTE, buffer.get());
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER,
                    mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glDisable(GL_TEXTURE_CUBE_MAP);
    return name;
}

Texture* heightToNormalMap(const uint8_t* heights, int width, int height, float scale) {
    return heightsToNormals(heights, width, height, scale, false);
}

Texture* heightToNormalHeightMap(const uint8_t* heights, int width, int height, float scale) {
    return heightsToNormals(heights, width, height, scale, true);
}

// Each output texel sums a 2x2 block of source normals, renormalises the sum into RGB and keeps
// its length in alpha, which falls as the normals diverge. The source alpha is not read.
Texture* reduceNormalMap(const Texture* source, int newWidth, int newHeight) {
    if (!source || !source->isEightBit() || source->getComponents() != 4 || !source->getData() ||
        !sizeInRange(newWidth, newHeight))
        return nullptr;
    std::unique_ptr<Texture> out(new Texture(newWidth, newHeight, 4, 1));
    if (!out->getData()) return nullptr;
    const size_t sw = size_t(source->getWidth()), sh = size_t(source->getHeight());
    const size_t nw = size_t(newWidth), nh = size_t(newHeight);
    const uint8_t* src = source->getData();
    const float k = 1.0f / 127.0f;
    uint8_t* dst = out->getData();
    for (size_t y = 0; y < nh; ++y) {
        // Clamp and wrap keep both rows inside the source: a single row is used twice, as q and q1
        // are both 0. Halving an odd size leaves out the last row, so 5 rows to 2 reads rows 0 to
        // 3.
        const size_t q = std::min(2 * y, sh - 1);
        const size_t q1 = (q + 1) % sh;
        for (size_t x = 0; x < nw; ++x, dst += 4) {
            const size_t r = std::min(2 * x, sw - 1);
            const size_t r1 = (r + 1) % sw;
            const uint8_t* t[4] = {src + (q * sw + r) * 4, src + (q * sw + r1) * 4,
                                   src + (q1 * sw + r) * 4, src + (q1 * sw + r1) * 4};
            float v[3];
            // A byte b decodes to b / 127 - 1, so the four ones are subtracted together.
            for (int c = 0; c < 3; ++c)
                v[c] = float(unsigned(t[0][c]) + t[1][c] + t[2][c] + t[3][c]) * k - 4.0f;
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Opposed normals can cancel, for example when each channel sums to 508, and dividing
            // by a near-zero length would be meaningless. The unperturbed normal stands in, with
            // alpha 0.
            if (len < 0.0001f) {
                v[0] = 0.0f;
                v[1] = 0.0f;
                v[2] = 1.0f;
            } else {
                for (float& c : v) c /= len;
            }
            // Byte steps can push the length just past 4: four flat texels of 128, 128, 255 give
            // 4.03, which scales to 257 and would wrap to 1 without the min.
            for (int c = 0; c < 3; ++c) dst[c] = encode(v[c]);
            // The sum of four unit normals is at most 4 long: 4 * 63.75 = 255.
            dst[3] = uint8_t(std::min(int(len * 63.75f), 255));
        }
    }
    return out.release();
}

// Fills the texture bound to target. With mipmap set the image needs four components, because
// reduceNormalMap refuses others and the chain would end at level 0.
void uploadNormalMap(GLenum target, bool mipmap, const Texture* texture) {
    if (!texture || !texture->isEightBit() || !texture->getData()) return;
    int width = texture->getWidth();
    int height = texture->getHeight();
    glTexImage2D(target, 0, GL_RGBA8, width, height, 0, GLenum(texture->getFormat()), GL_UNSIGNED_BYTE,
                 texture->getData());
    if (!mipmap) return;
    std::unique_ptr<Texture> level;
    const Texture* prev = texture;
    // Each level is reduced from the one before, with a side held at 1 once it gets there: 8x2
    // gives 4x1, 2x1 and 1x1 as levels 1 to 3.
    for (GLint n = 1; width > 1 || height > 1; ++n) {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        std::unique_ptr<Texture> next(reduceNormalMap(prev, width, height));
        if (!next) return;
        glTexImage2D(target, n, GL_RGBA8, width, height, 0, GLenum(next->getFormat()), GL_UNSIGNED_BYTE,
                     next->getData());
        // This frees the old level, which next was built from, so prev has to be repointed
        // straight after.
        level = std::move(next);
        prev = level.get();
    }
}

GLuint createNormalMapTexture(bool mipmap, const char* path) {
    std::unique_ptr<Texture> tex = loadPlain(path);
    if (!tex) return 0;
    const int comps = tex->getComponents();
    if (comps != 1 && comps != 3 && comps != 4) return 0;
    // The reduction reads four bytes per texel.
    if (mipmap && comps != 4) {
        // The copy is finished before reset deletes the image it was read from.
        tex.reset(widenToRgba(*tex));
        if (!tex) return 0;
    }
    // The name is made only after the checks have passed, so an early return leaves no GL texture
    // behind.
    const GLuint name = bindNew2D();
    uploadNormalMap(GL_TEXTURE_2D, mipmap, tex.get());
    setFilters(mipmap);
    return name;
}

// The generated normals already have four components, so no widening is needed. Below level 0
// alpha holds the summed length instead of 255.
GLuint createNormalMapFromHeight(bool mipmap, const char* path, float scale) {
    std::unique_ptr<Texture> normals = heightFileToNormals(path, scale, false);
    if (!normals) return 0;
    const GLuint name = bindNew2D();
    uploadNormalMap(GL_TEXTURE_2D, mipmap, normals.get());
    setFilters(mipmap);
    return name;
}

// Lets GL build the mipmaps, since reduceNormalMap would replace the heights in alpha with
// lengths.
GLuint createNormalHeightMapFromHeight(bool mipmap, const char* path, float scale) {
    std::unique_ptr<Texture> normals = heightFileToNormals(path, scale, true);
    if (!normals) return 0;
    const GLuint name = bindNew2D();
    // Must be set before the upload, because specifying level 0 is what triggers the generation.
    if (mipmap) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, normals->getWidth(), normals->getHeight(), 0,
                 GLenum(normals->getFormat()), GL_UNSIGNED_BYTE, normals->getData());
    setFilters(mipmap);
    return name;
}
