/*
 * Builds PNG and JPEG files in memory and returns their bytes. For PNG, the samples are first
 * packed into rows as the format stores them, then libpng reads those rows through pointers and
 * hands its output to a callback that appends to the result. For JPEG, libjpeg takes the samples
 * one scanline at a time and writes to a buffer it allocates, which is copied and then freed. Both
 * encoders index the samples directly, so the caller must supply width * height * channels of
 * them. A libpng error gives an empty result.
 */
#include "codec_builders.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace {

// Samples per pixel; grey (0) and palette (3) images take the default, one grey value or one
// index.
int pngChannels(int colourType) {
    switch (colourType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

void appendToVector(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void flushNothing(png_structp) {}

// Rows packed as the file stores them (MSB first below 8 bits, big-endian at 16).
std::vector<Bytes> packRows(const PngSpec& s) {
    const int channels = pngChannels(s.colourType);
    const size_t perRow = size_t(s.width) * size_t(channels);
    std::vector<Bytes> rows(size_t(s.height));
    for (int y = 0; y < s.height; ++y) {
        Bytes& row = rows[size_t(y)];
        const uint32_t* v = s.samples.data() + size_t(y) * perRow;
        if (s.bitDepth == 16) {
            for (size_t i = 0; i < perRow; ++i) {
                row.push_back(uint8_t(v[i] >> 8));
                row.push_back(uint8_t(v[i]));
            }
        } else if (s.bitDepth == 8) {
            for (size_t i = 0; i < perRow; ++i) row.push_back(uint8_t(v[i]));
        } else {
            const int perByte = 8 / s.bitDepth;
            // Rounds up to whole bytes: 5 samples at 2 bits need (5 + 3) / 4 = 2. The zero fill
            // matters because samples are ORed in.
            row.assign((perRow + size_t(perByte) - 1) / size_t(perByte), 0);
            for (size_t i = 0; i < perRow; ++i) {
                // At 2 bits, samples 0 to 3 shift by 6, 4, 2 and 0. A value wider than the bit
                // depth would spill into its neighbour.
                const int shift = 8 - s.bitDepth * (int(i % size_t(perByte)) + 1);
                row[i / size_t(perByte)] |= uint8_t(v[i] << shift);
            }
        }
    }
    return rows;
}

}  // namespace

Bytes encodePng(const PngSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<Bytes> rows = packRows(s);
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows) pointers.push_back(r.data());
    std::vector<png_color> palette;
    // An incomplete last triple is dropped: 7 bytes give 2 colours.
    for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
        palette.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    // libpng reports errors by jumping back here. The vectors are built earlier, so the jump skips
    // none of their destructors.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendToVector, flushNothing);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!s.paletteAlpha.empty())
        png_set_tRNS(png, info, s.paletteAlpha.data(), int(s.paletteAlpha.size()), nullptr);
    if (!s.transparentRgb.empty()) {
        png_color_16 c{};
        if (s.transparentRgb.size() == 1) {
            c.gray = s.transparentRgb[0];
        } else {
            c.red = s.transparentRgb[0];
            c.green = s.transparentRgb[1];
            c.blue = s.transparentRgb[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &c);
    }
    // Writes the chunks that precede the image data, so palette and transparency must be set by
    // now.
    png_write_info(png, info);
    // For Adam7, libpng goes over the same full rows once per pass.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes encodeJpeg(int width, int height, int components, const Bytes& samples, int quality,
                 bool progressive) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    // Derives its defaults from in_color_space, so that comes first; quality and progression come
    // after, or they would be overwritten.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(width) * size_t(components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The buffer pointer and size are final only after jpeg_finish_compress.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor leaves the memory destination's malloc'd buffer to the caller.
    std::free(buffer);
    return out;
}
