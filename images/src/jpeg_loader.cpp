// JPEG through libjpeg (the IJG 6b interface), decoding from memory.
//
// The whole file is handed to the library at once by a source manager of our
// own. When the decoder wants data past the end (a truncated file) the source
// supplies an end-of-image marker, as libjpeg's own file source does: the rows
// the file never reached come out as the decoder's fill, and the load
// succeeds. libjpeg reports fatal errors by calling error_exit, which must not
// return; ours long-jumps back into runDecoder. That function, and everything
// libjpeg can jump across, holds no object with a destructor: the decoder
// state is one plain struct, and the texture a raw pointer in it until the
// decode has finished.
#include "images/jpeg_loader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "jpeg_internal.h"
#include "support/checked.h"
#include "vfs/data_buffer.h"

namespace images::jpeg {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is ours too
    std::jmp_buf jump;
};

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_source_mgr src;
    const uint8_t* data;
    size_t size;
    size_t workingLimit;
    JOCTET fakeEoi[2];
    bool created;
    bool endedEarly;
    int warnings;
    Result status;
    Texture* texture;  // owned; see the note at the top
};

Decoder* decoderOf(j_decompress_ptr cinfo) { return static_cast<Decoder*>(cinfo->client_data); }

Result resultForMessage(int code) {
    switch (code) {
        case JERR_NO_SOI: return Result::notJpeg;
        case JERR_BAD_PRECISION: return Result::unsupportedPrecision;
        case JERR_CONVERSION_NOTIMPL:
        case JERR_BAD_J_COLORSPACE: return Result::unsupportedColourSpace;
        case JERR_OUT_OF_MEMORY: return Result::outOfMemory;
        case JERR_NO_BACKING_STORE: return Result::workingMemory;
        case JERR_IMAGE_TOO_BIG:
        case JERR_EMPTY_IMAGE: return Result::badDimensions;
        default: return Result::corruptData;
    }
}

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Loaders print nothing: warnings (corrupt but decodable data) are counted.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level < 0) {
        ++cinfo->err->num_warnings;
        if (cinfo->is_decompressor && cinfo->client_data)
            ++static_cast<Decoder*>(cinfo->client_data)->warnings;
    }
}

void outputMessage(j_common_ptr) {}

void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    Decoder* d = decoderOf(cinfo);
    d->fakeEoi[0] = 0xFF;
    d->fakeEoi[1] = JPEG_EOI;
    d->src.next_input_byte = d->fakeEoi;
    d->src.bytes_in_buffer = 2;
    d->endedEarly = true;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    const size_t n = size_t(count) < src->bytes_in_buffer ? size_t(count) : src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void termSource(j_decompress_ptr) {}

bool dimensionsAcceptable(JDIMENSION width, JDIMENSION height) {
    return width > 0 && height > 0 && width <= support::kMaxImageDimension &&
           height <= support::kMaxImageDimension;
}

// The whole-image coefficient buffer of a multi-scan file: every component
// padded to whole MCUs, one 64-coefficient block (128 bytes) per 8x8 block.
size_t coefficientBytes(j_decompress_ptr cinfo) {
    size_t total = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& c = cinfo->comp_info[i];
        const size_t h = size_t(c.h_samp_factor), v = size_t(c.v_samp_factor);
        const size_t across = (size_t(c.width_in_blocks) + h - 1) / h * h;
        const size_t down = (size_t(c.height_in_blocks) + v - 1) / v * v;
        size_t bytes = 0;
        if (!support::mulSize(across, down, sizeof(JBLOCK), bytes) ||
            !support::addSize(total, bytes, total))
            return SIZE_MAX;
    }
    return total;
}

// Every libjpeg call happens here; a fatal error lands at the setjmp with the
// decoder's fields as they were last stored (they live in memory, not in
// registers of this frame).
void runDecoder(Decoder& d) {
    j_decompress_ptr cinfo = &d.cinfo;
    cinfo->err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = errorExit;
    d.err.pub.emit_message = emitMessage;
    d.err.pub.output_message = outputMessage;
    if (setjmp(d.err.jump)) {
        d.status = resultForMessage(d.err.pub.msg_code);
        return;
    }
    jpeg_create_decompress(cinfo);
    d.created = true;
    cinfo->client_data = &d;
    // libjpeg has no backing store here: working memory beyond this is a
    // fatal error. It stands behind the coefficient check below.
    cinfo->mem->max_memory_to_use = long(d.workingLimit);

    d.src.init_source = initSource;
    d.src.fill_input_buffer = fillInputBuffer;
    d.src.skip_input_data = skipInputData;
    d.src.resync_to_restart = jpeg_resync_to_restart;
    d.src.term_source = termSource;
    d.src.next_input_byte = d.data;
    d.src.bytes_in_buffer = d.size;
    cinfo->src = &d.src;

    jpeg_read_header(cinfo, TRUE);
    if (!dimensionsAcceptable(cinfo->image_width, cinfo->image_height)) {
        d.status = Result::badDimensions;
        return;
    }
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
        d.status = Result::unsupportedColourSpace;
        return;
    }
    if (cinfo->jpeg_color_space != JCS_GRAYSCALE) cinfo->out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(cinfo);
    if (!dimensionsAcceptable(cinfo->output_width, cinfo->output_height)) {
        d.status = Result::badDimensions;
        return;
    }
    if (cinfo->output_components != 1 && cinfo->output_components != 3) {
        d.status = Result::unsupportedColourSpace;
        return;
    }
    // jpeg_start_decompress allocates a multi-scan file's coefficients for
    // the whole image: refuse before it when they exceed the working limit.
    if (jpeg_has_multiple_scans(cinfo) && coefficientBytes(cinfo) > d.workingLimit) {
        d.status = Result::workingMemory;
        return;
    }
    size_t block = 0, justified = 0;
    if (!support::mulSize(size_t(cinfo->output_width), size_t(cinfo->output_height), 3, block) ||
        (support::mulSize(d.size, kMaxDecodeRatio, justified) && block > justified)) {
        d.status = Result::dataTooShort;
        return;
    }
    jpeg_start_decompress(cinfo);

    const JDIMENSION width = cinfo->output_width;
    const JDIMENSION height = cinfo->output_height;
    d.texture = new Texture(int(width), int(height), 3, 1);
    if (!d.texture->getData()) {
        d.status = Result::outOfMemory;
        return;
    }
    const bool grey = cinfo->output_components == 1;
    JSAMPARRAY greyRow =
        grey ? (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, width, 1)
             : nullptr;
    const size_t rowBytes = size_t(width) * 3;
    while (cinfo->output_scanline < height) {
        uint8_t* dst = d.texture->getData() + size_t(height - 1 - cinfo->output_scanline) * rowBytes;
        if (grey) {
            if (jpeg_read_scanlines(cinfo, greyRow, 1) != 1) break;
            const JSAMPLE* g = greyRow[0];
            for (JDIMENSION x = 0; x < width; ++x, dst += 3) dst[0] = dst[1] = dst[2] = g[x];
        } else {
            JSAMPROW row = dst;
            if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
        }
    }
    if (cinfo->output_scanline < height) {
        // Our source never suspends, so libjpeg always delivers a row.
        d.status = Result::corruptData;
        return;
    }
    jpeg_finish_decompress(cinfo);
    d.status = Result::ok;
}

}  // namespace

const char* resultName(Result status) {
    switch (status) {
        case Result::ok: return "ok";
        case Result::empty: return "empty";
        case Result::notJpeg: return "notJpeg";
        case Result::badDimensions: return "badDimensions";
        case Result::unsupportedColourSpace: return "unsupportedColourSpace";
        case Result::unsupportedPrecision: return "unsupportedPrecision";
        case Result::dataTooShort: return "dataTooShort";
        case Result::corruptData: return "corruptData";
        case Result::workingMemory: return "workingMemory";
        case Result::outOfMemory: return "outOfMemory";
    }
    return "?";
}

Result decode(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out, Details* details,
              size_t workingLimit) {
    out.reset();
    if (details) *details = {};
    if (!data || size == 0) return Result::empty;
    Decoder d{};
    d.data = data;
    d.size = size;
    d.workingLimit = workingLimit;
    d.status = Result::corruptData;
    runDecoder(d);
    if (d.created) jpeg_destroy_decompress(&d.cinfo);
    if (details) {
        details->endedEarly = d.endedEarly;
        details->warnings = d.warnings;
    }
    std::unique_ptr<Texture> tex(d.texture);
    if (d.status == Result::ok) out = std::move(tex);
    return d.status;
}

}  // namespace images::jpeg

Texture* JpegLoader::load(DataBuffer* buffer) {
    if (!buffer || buffer->getLength() <= 0) return nullptr;
    std::unique_ptr<Texture> tex;
    images::jpeg::decode(buffer->getPtr(0), size_t(buffer->getLength()), tex);
    return tex.release();
}
