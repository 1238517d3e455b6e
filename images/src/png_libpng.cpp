// The libpng decoder the loader used to be, kept as the reference that the
// tests, the fuzz target and the benchmarks hold the loader to: same pixels,
// same refusals. It decodes from memory with a read routine of its own.
//
// libpng is asked to deliver 8-bit samples in the texture's own layout, and
// writes the rows straight into the texture block, bottom row last:
// - grey (1 component): depths 1, 2 and 4 expanded to 8, 16 scaled to 8;
// - RGB and palette (3 components): palette entries expanded, 16 scaled to 8;
//   a tRNS chunk is not turned into alpha (alpha that an expansion produces
//   is stripped again);
// - grey with alpha (4 components): grey copied into red, green and blue;
// - RGB with alpha (4 components): 16 scaled to 8.
// The rows libpng announces after these transformations are checked against
// that layout before anything is written. No chunk is buffered or inflated
// beyond the size of the file (mallocFn).
//
// libpng reports errors through our error routine, which records them
// (loaders print nothing) and long-jumps back into runDecoder. That function
// and everything libpng jumps across hold no object with a destructor.
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "png_internal.h"
#include "png_libpng.h"
#include "support/byte_reader.h"
#include "support/checked.h"
#include "vfs/data_buffer.h"

namespace images::png {

namespace {

struct Decoder {
    support::ByteReader* reader;
    png_structp png;
    png_infop info;
    png_infop endInfo;
    Texture* texture;  // owned; see the note at the top
    png_bytep* rows;   // malloc'd row pointers into the texture block
    bool readError;
    int warnings;
    Result status;
};

void errorFn(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void warningFn(png_structp png, png_const_charp) {
    ++static_cast<Decoder*>(png_get_error_ptr(png))->warnings;
}

void readFn(png_structp png, png_bytep out, size_t count) {
    Decoder* d = static_cast<Decoder*>(png_get_io_ptr(png));
    if (!d->reader->readBytes(out, count)) {
        d->readError = true;
        png_error(png, "Read error");
    }
}

int channelsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 0;
    }
}

// Asks libpng for the layout of the texture; the component count, or 0.
int requestLayout(png_structp png, int colourType, int bitDepth) {
    if (bitDepth == 16) png_set_scale_16(png);
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
            if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
            png_set_strip_alpha(png);
            return 1;
        case PNG_COLOR_TYPE_PALETTE:
            png_set_palette_to_rgb(png);
            png_set_strip_alpha(png);
            return 3;
        case PNG_COLOR_TYPE_RGB: png_set_strip_alpha(png); return 3;
        case PNG_COLOR_TYPE_GRAY_ALPHA: png_set_gray_to_rgb(png); return 4;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 0;
    }
}

// libpng reads a whole ancillary chunk (text, profiles) into a block of the
// length its header claims, warning only when that is above its limit. Its
// own blocks (rows, zlib state) stay far below kLibraryFloor, so a request
// above both that and the file's size can only come from a lying field; it
// is refused, which libpng handles as an unreadable chunk.
constexpr size_t kLibraryFloor = size_t(4) << 20;

png_voidp mallocFn(png_structp png, png_alloc_size_t size) {
    const Decoder* d = static_cast<const Decoder*>(png_get_mem_ptr(png));
    if (size > kLibraryFloor && size > d->reader->size()) return nullptr;
    return std::malloc(size);
}

void freeFn(png_structp, png_voidp block) { std::free(block); }

void runDecoder(Decoder& d) {
    d.png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &d, errorFn, warningFn, &d, mallocFn, freeFn);
    if (!d.png) {
        d.status = Result::noLibraryState;
        return;
    }
    d.info = png_create_info_struct(d.png);
    d.endInfo = png_create_info_struct(d.png);
    if (!d.info || !d.endInfo) {
        d.status = Result::noLibraryState;
        return;
    }
    png_set_read_fn(d.png, &d, readFn);
    // Compressed text and profiles inflate no further than the file's size.
    png_set_chunk_malloc_max(d.png, std::max<size_t>(d.reader->size(), 1));
    if (setjmp(png_jmpbuf(d.png))) {
        d.status = d.readError ? Result::truncated : Result::corruptData;
        return;
    }

    png_read_info(d.png, d.info);
    const png_uint_32 width = png_get_image_width(d.png, d.info);
    const png_uint_32 height = png_get_image_height(d.png, d.info);
    const int bitDepth = png_get_bit_depth(d.png, d.info);
    const int colourType = png_get_color_type(d.png, d.info);
    if (width == 0 || height == 0 || width > support::kMaxImageDimension ||
        height > support::kMaxImageDimension) {
        d.status = Result::badDimensions;
        return;
    }
    // The inflated stream holds at least every pixel's bits; a file too short
    // to inflate to that cannot justify the block.
    const size_t pixelBits = size_t(width) * height * size_t(bitDepth) * size_t(channelsOf(colourType));
    size_t inflatable = 0;
    if (support::mulSize(d.reader->remaining(), kMaxInflateRatio, inflatable) &&
        (pixelBits + 7) / 8 > inflatable) {
        d.status = Result::dataTooShort;
        return;
    }

    const int components = requestLayout(d.png, colourType, bitDepth);
    if (components == 0) {
        d.status = Result::unsupportedLayout;
        return;
    }
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    const size_t rowBytes = size_t(width) * size_t(components);
    if (png_get_bit_depth(d.png, d.info) != 8 || png_get_channels(d.png, d.info) != components ||
        png_get_rowbytes(d.png, d.info) != rowBytes) {
        d.status = Result::unsupportedLayout;
        return;
    }

    d.texture = new Texture(int(width), int(height), components, 1);
    d.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!d.texture->getData() || !d.rows) {
        d.status = Result::outOfMemory;
        return;
    }
    for (png_uint_32 i = 0; i < height; ++i)
        d.rows[i] = d.texture->getData() + size_t(height - 1 - i) * rowBytes;
    png_read_image(d.png, d.rows);
    png_read_end(d.png, d.endInfo);
    d.status = Result::ok;
}

}  // namespace

Result decodeWithLibpng(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out) {
    out.reset();
    if (!data || size == 0) return Result::badSignature;
    // As png_sig_cmp tests it: the bytes present (up to 8) must match.
    if (png_sig_cmp(data, 0, std::min<size_t>(size, 8)) != 0) return Result::badSignature;
    support::ByteReader reader(data, size);
    Decoder d{};
    d.reader = &reader;
    d.status = Result::corruptData;
    runDecoder(d);
    if (d.png)
        png_destroy_read_struct(&d.png, d.info ? &d.info : nullptr, d.endInfo ? &d.endInfo : nullptr);
    std::free(d.rows);
    std::unique_ptr<Texture> tex(d.texture);
    if (d.status == Result::ok) out = std::move(tex);
    return d.status;
}

}  // namespace images::png
