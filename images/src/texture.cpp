#include "images/texture.h"

#include <GL/glu.h>

#include <cstdlib>
#include <cstring>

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

bool isDxt1(int format) { return format == 0x83F0 || format == 0x83F1; }

}  // namespace

Texture::Texture(int width, int height, int components, int depth)
    : width_(width), height_(height), components_(components), depth_(depth),
      format_(formatFor(components)), levels_(1) {
    if (width <= 0 || height <= 0 || components <= 0 || depth <= 0) return;
    size_t bytes = 0;
    if (!support::mulSize(size_t(width), size_t(height), size_t(components), bytes) ||
        !support::mulSize(bytes, size_t(depth), bytes))
        return;
    allocate(bytes);
}

Texture::~Texture() { std::free(data_); }

bool Texture::allocate(size_t size) {
    if (size == 0 || size > support::kMaxImageBytes) return false;
    data_ = static_cast<uint8_t*>(std::malloc(size));
    size_ = data_ ? size : 0;
    return data_ != nullptr;
}

void Texture::putLine(int row, const uint32_t* line) {
    if (!data_ || !line || row < 0 || row >= height_ || compressed_) return;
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
        default:
            break;
    }
}

bool Texture::upload(GLenum target, bool mipmap) const {
    if (!data_) return true;
    // The legacy internal format is the component count, except that one
    // component would mean luminance, which GL fills from the red of GL_ALPHA
    // data (zero): keep the value as alpha instead.
    const GLint internal = components_ == 1 ? GLint(GL_ALPHA) : components_;
    const GLenum format = GLenum(format_);
    if (target == GL_TEXTURE_1D) {
        if (mipmap)
            gluBuild1DMipmaps(target, internal, width_, format, GL_UNSIGNED_BYTE, data_);
        else
            glTexImage1D(target, 0, internal, width_, 0, format, GL_UNSIGNED_BYTE, data_);
    } else {
        if (mipmap)
            gluBuild2DMipmaps(target, internal, width_, height_, format, GL_UNSIGNED_BYTE, data_);
        else
            glTexImage2D(target, 0, internal, width_, height_, 0, format, GL_UNSIGNED_BYTE, data_);
    }
    return true;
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

bool CompressedTexture::upload(GLenum target, bool mipmap) const {
    if (!data_ || !ext::glCompressedTexImage2DARB) return true;
    const size_t blockBytes = isDxt1(format_) ? 8 : 16;
    if (mipmap && levels_ < 1) glTexParameteri(target, GL_GENERATE_MIPMAP, 1);
    const int count = mipmap && levels_ > 0 ? levels_ : 1;
    size_t w = width_ > 0 ? size_t(width_) : 1;
    size_t h = height_ > 0 ? size_t(height_) : 1;
    size_t offset = 0;
    for (int level = 0; level < count; ++level) {
        if (w == 0) w = 1;
        if (h == 0) h = 1;
        const size_t size = ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
        // The block should cover every level; a short one stops the chain
        // rather than letting GL read past it.
        if (size > size_ - offset) break;
        ext::glCompressedTexImage2DARB(target, level, GLenum(format_), GLsizei(w), GLsizei(h), 0,
                                       GLsizei(size), data_ + offset);
        offset += size;
        w /= 2;
        h /= 2;
    }
    return true;
}
