#pragma once
// The in-memory image that every loader fills and every texture function
// uploads. Rows are stored bottom row first (the first row OpenGL reads),
// tightly packed, with the first `components` bytes of R, G, B, A per pixel.
// Images whose pixels are not 8-bit R, G, B, A (float, 16-bit, signed and
// packed formats of DDS files) keep the file's own pixel layout and carry the
// GL format and type that describe it; a few compressed formats whose blocks
// cannot be turned over are kept top row first and say so (isTopDown).
#include <GL/gl.h>

#include <cstddef>
#include <cstdint>

class DataBuffer;

// Decoders hand over pixels as 32-bit words whose bytes in memory are R, G, B, A
// (red in the low byte). A single-valued pixel (grey, alpha) sits in red.
constexpr uint32_t packRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return (r & 0xFFu) | (g & 0xFFu) << 8 | (b & 0xFFu) << 16 | (a & 0xFFu) << 24;
}

class Texture {
public:
    // No block, every field 0: the base of CompressedTexture.
    Texture() = default;
    // Allocates width * height * components * depth bytes, not cleared. The
    // block stays null when a size is not positive, the product overflows or
    // exceeds support::kMaxImageBytes, or the heap refuses; callers treat a
    // null block as a failed load.
    Texture(int width, int height, int components, int depth);
    // A block of width * height pixels of `pixelBytes` bytes each, handed to GL
    // as (internalFormat, format, type); components then counts bytes per
    // pixel. The same limits as above leave the block null.
    Texture(int width, int height, int pixelBytes, GLenum format, GLenum type, GLint internalFormat);
    virtual ~Texture();

    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    int getComponents() const { return components_; }
    int getDepth() const { return depth_; }
    // GL_ALPHA, GL_RGB or GL_RGBA by component count (-1 for any other count);
    // the compressed format for a CompressedTexture; the pixel format given
    // to the layout constructor.
    int getFormat() const { return format_; }
    // GL_UNSIGNED_BYTE unless the layout constructor said otherwise.
    GLenum getType() const { return type_; }
    // The internal format that upload asks for; 0 means the legacy form (the
    // component count) of an 8-bit image.
    GLint getInternalFormat() const { return internalFormat_; }
    void setInternalFormat(GLint internalFormat) { internalFormat_ = internalFormat; }
    // True when row 0 is the top row of the picture (compressed formats whose
    // blocks cannot be flipped); texture coordinates must then run downwards.
    bool isTopDown() const { return topDown_; }
    void setTopDown(bool topDown) { topDown_ = topDown; }
    int getLevels() const { return levels_; }
    uint8_t* getData() const { return data_; }
    // Bytes in the block (0 without one).
    size_t getSize() const { return size_; }
    bool isCompressed() const { return compressed_; }
    // Uncompressed 8-bit pixels of 1, 3 or 4 components in GL_ALPHA, GL_RGB or
    // GL_RGBA: what putLine writes and what the derived textures read.
    bool isEightBit() const {
        return !compressed_ && type_ == GL_UNSIGNED_BYTE &&
               (format_ == GL_ALPHA || format_ == GL_RGB || format_ == GL_RGBA);
    }

    // Stores `line` (width pixel words) as row `row`; rows outside 0..height-1
    // and textures that are not isEightBit are ignored.
    void putLine(int row, const uint32_t* line);

    // Extensions the upload depends on: each call adds one requirement, a
    // blank-separated list of names of which one must be advertised (at most
    // three requirements; the strings must outlive the texture).
    void require(const char* anyOf);
    // The first requirement that the current context does not meet (the list
    // as given to require), or null when every one is met.
    const char* missingExtension() const;

    // Hands the block to OpenGL for the texture bound at `target`: level 0,
    // or with `mipmap` the whole chain (through GLU for 8-bit images, through
    // GL_GENERATE_MIPMAP for the others). The unpack alignment must be 1; the
    // texture functions set it. False when nothing could be uploaded: no
    // block, a missing requirement, a side above the target's size limit, or
    // an error that GL or GLU reported for the upload.
    virtual bool upload(GLenum target, bool mipmap) const;

protected:
    // Takes a block of `size` bytes from the heap (not cleared); false when refused.
    bool allocate(size_t size);

    int width_ = 0;
    int height_ = 0;
    int components_ = 0;
    int depth_ = 0;
    int format_ = 0;
    uint8_t* data_ = nullptr;
    int levels_ = 0;
    bool compressed_ = false;
    size_t size_ = 0;
    GLenum type_ = GL_UNSIGNED_BYTE;
    GLint internalFormat_ = 0;
    bool topDown_ = false;
    const char* requirements_[3] = {};
};

// Block-compressed data as read from a DDS file (S3TC, RGTC, BPTC): the
// levels one after another, level 0 first. `components` is informational
// (3 for DXT1, 4 for DXT3 and DXT5, the channel count for the others).
class CompressedTexture : public Texture {
public:
    // The block has byteSize bytes (null when byteSize is not positive or above
    // support::kMaxImageBytes); the DDS loader sizes it to cover every level.
    CompressedTexture(int width, int height, int components, int format, int levels, int byteSize);

    // Uploads level 0, or with `mipmap` every level the block holds (asking GL
    // to generate them when the file had none), through
    // glCompressedTexImage2DARB. False, with nothing uploaded, when that entry
    // point or a requirement is missing or the size exceeds the limit; false
    // also when GL refused a level (an unknown format, a short block).
    bool upload(GLenum target, bool mipmap) const override;

    // Bytes of one 4 x 4 block of a compressed format (8 for DXT1 and RGTC1
    // in every variant, 16 for the others).
    static size_t blockBytes(int format);
};

// Turns a whole file into a new Texture. The buffer's read position is 0 on
// entry; the loader may move it but neither keeps nor deletes the buffer.
// Loaders print nothing and keep no state between calls.
class TextureLoader {
public:
    virtual ~TextureLoader() = default;
    // A new texture owned by the caller, rows bottom first, or null when the
    // file is not in an accepted form or ends early.
    [[nodiscard]] virtual Texture* load(DataBuffer* buffer) = 0;
};
