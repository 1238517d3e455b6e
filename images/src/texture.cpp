#include "images/texture.h"

#include <GL/glext.h>
#include <GL/glu.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/checked.h"
#include "toolkit/extensions.h"

namespace {

int formatFor(int components) {
    switch (components) {
        case 1: return GL_ALPHA;
        case 3: return GL_RGB;
        case 4: return GL_RGBA;
        default: return -1;
    }
}

// Whether `name` is one of the blank-separated names of `list`.
bool anyAdvertised(const char* list) {
    std::string name;
    for (const char* p = list;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!name.empty() && isExtensionSupported(name.c_str())) return true;
            name.clear();
            if (*p == '\0') return false;
        } else {
            name += *p;
        }
    }
}

// Errors left by earlier calls would be taken for the upload's own. The loop
// is bounded: some stacks answer an error for ever without a context.
void clearGlErrors() {
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

bool isCubeFace(GLenum target) {
    return target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
}

// Texture parameters of a cube face are set on the cube map.
GLenum parameterTarget(GLenum target) {
    return isCubeFace(target) ? GLenum(GL_TEXTURE_CUBE_MAP) : target;
}

bool isIntegerFormat(GLenum format) {
    return format == GL_RED_INTEGER || format == GL_RG_INTEGER || format == GL_RGB_INTEGER ||
           format == GL_RGBA_INTEGER;
}

bool fitsSizeLimit(GLenum target, int width, int height) {
    GLenum limit = GL_MAX_TEXTURE_SIZE;
    if (isCubeFace(target)) limit = GL_MAX_CUBE_MAP_TEXTURE_SIZE;
    if (target == GL_TEXTURE_RECTANGLE_ARB) limit = GL_MAX_RECTANGLE_TEXTURE_SIZE;
    GLint max = 0;
    glGetIntegerv(limit, &max);
    return width <= max && (target == GL_TEXTURE_1D || height <= max);
}

}  // namespace

Texture::Texture(int width, int height, int components, int depth)
    : width_(width),
      height_(height),
      components_(components),
      depth_(depth),
      format_(formatFor(components)),
      levels_(1) {
    if (width <= 0 || height <= 0 || components <= 0 || depth <= 0) return;
    size_t bytes = 0;
    if (!support::mulSize(size_t(width), size_t(height), size_t(components), bytes) ||
        !support::mulSize(bytes, size_t(depth), bytes))
        return;
    allocate(bytes);
}

Texture::Texture(int width, int height, int pixelBytes, GLenum format, GLenum type, GLint internalFormat)
    : width_(width),
      height_(height),
      components_(pixelBytes),
      depth_(1),
      format_(int(format)),
      levels_(1),
      type_(type),
      internalFormat_(internalFormat) {
    if (width <= 0 || height <= 0 || pixelBytes <= 0) return;
    size_t bytes = 0;
    if (!support::mulSize(size_t(width), size_t(height), size_t(pixelBytes), bytes)) return;
    allocate(bytes);
}

Texture::~Texture() { std::free(data_); }

void Texture::require(const char* anyOf) {
    for (const char*& slot : requirements_) {
        if (!slot) {
            slot = anyOf;
            return;
        }
    }
    assert(!"more than three requirements");
}

const char* Texture::missingExtension() const {
    for (const char* anyOf : requirements_) {
        if (anyOf && !anyAdvertised(anyOf)) return anyOf;
    }
    return nullptr;
}

bool Texture::allocate(size_t size) {
    if (size == 0 || size > support::kMaxImageBytes) return false;
    data_ = static_cast<uint8_t*>(std::malloc(size));
    size_ = data_ ? size : 0;
    return data_ != nullptr;
}

void Texture::putLine(int row, const uint32_t* line) {
    if (!data_ || !line || row < 0 || row >= height_ || !isEightBit()) return;
    uint8_t* dst = data_ + size_t(row) * size_t(width_) * size_t(components_);
    const size_t n = size_t(width_);
    switch (components_) {
        case 4:
            // Pixel words are R, G, B, A in memory on the little-endian hosts we build for.
            std::memcpy(dst, line, n * 4);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i) {
                const uint32_t p = line[i];
                dst[0] = uint8_t(p);
                dst[1] = uint8_t(p >> 8);
                dst[2] = uint8_t(p >> 16);
                dst += 3;
            }
            break;
        case 1:
            for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(line[i]);
            break;
        default: break;
    }
}

bool Texture::upload(GLenum target, bool mipmap) const {
    if (!data_ || format_ < 0 || missingExtension()) return false;
    if (!fitsSizeLimit(target, width_, height_)) return false;
    const GLenum format = GLenum(format_);
    clearGlErrors();
    const bool eightBit =
        type_ == GL_UNSIGNED_BYTE && (format == GL_ALPHA || format == GL_RGB || format == GL_RGBA);
    if (eightBit) {
        // The legacy internal format is the component count, except that one
        // component would mean luminance, which GL fills from the red of
        // GL_ALPHA data (zero): keep the value as alpha instead.
        GLint internal = components_ == 1 ? GLint(GL_ALPHA) : components_;
        if (internalFormat_ != 0) internal = internalFormat_;
        GLint gluStatus = 0;
        if (target == GL_TEXTURE_1D) {
            if (mipmap)
                gluStatus = gluBuild1DMipmaps(target, internal, width_, format, type_, data_);
            else
                glTexImage1D(target, 0, internal, width_, 0, format, type_, data_);
        } else {
            if (mipmap)
                gluStatus = gluBuild2DMipmaps(target, internal, width_, height_, format, type_, data_);
            else
                glTexImage2D(target, 0, internal, width_, height_, 0, format, type_, data_);
        }
        return gluStatus == 0 && glGetError() == GL_NO_ERROR;
    }
    // GLU converts through 8 bits or knows nothing of half floats and packed
    // floats: GL derives the further levels of these formats itself. Integer
    // textures cannot be filtered, so they get level 0 alone.
    if (mipmap && !isIntegerFormat(format))
        glTexParameteri(parameterTarget(target), GL_GENERATE_MIPMAP, GL_TRUE);
    if (target == GL_TEXTURE_1D)
        glTexImage1D(target, 0, internalFormat_, width_, 0, format, type_, data_);
    else
        glTexImage2D(target, 0, internalFormat_, width_, height_, 0, format, type_, data_);
    return glGetError() == GL_NO_ERROR;
}

CompressedTexture::CompressedTexture(int width, int height, int components, int format, int levels,
                                     int byteSize) {
    width_ = width;
    height_ = height;
    components_ = components;
    format_ = format;
    levels_ = levels;
    compressed_ = true;
    if (byteSize > 0) allocate(size_t(byteSize));
}

size_t CompressedTexture::blockBytes(int format) {
    switch (format) {
        case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
        case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
        case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
        case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT:
        case GL_COMPRESSED_RED_RGTC1:
        case GL_COMPRESSED_SIGNED_RED_RGTC1: return 8;
        default: return 16;
    }
}

bool CompressedTexture::upload(GLenum target, bool mipmap) const {
    if (!data_ || !ext::glCompressedTexImage2DARB || missingExtension()) return false;
    if (!fitsSizeLimit(target, width_, height_)) return false;
    const size_t blockSize = blockBytes(format_);
    clearGlErrors();
    if (mipmap && levels_ < 1) glTexParameteri(parameterTarget(target), GL_GENERATE_MIPMAP, 1);
    const int count = mipmap && levels_ > 0 ? levels_ : 1;
    size_t w = width_ > 0 ? size_t(width_) : 1;
    size_t h = height_ > 0 ? size_t(height_) : 1;
    size_t offset = 0;
    for (int level = 0; level < count; ++level) {
        if (w == 0) w = 1;
        if (h == 0) h = 1;
        const size_t size = ((w + 3) / 4) * ((h + 3) / 4) * blockSize;
        // The block should cover every level; a short one stops the chain
        // rather than letting GL read past it, and a short level 0 uploads
        // nothing.
        if (size > size_ - offset) {
            if (level == 0) return false;
            break;
        }
        ext::glCompressedTexImage2DARB(target, level, GLenum(format_), GLsizei(w), GLsizei(h), 0,
                                       GLsizei(size), data_ + offset);
        offset += size;
        w /= 2;
        h /= 2;
    }
    return glGetError() == GL_NO_ERROR;
}
