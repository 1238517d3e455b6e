// DataBuffer::getString over arbitrary bytes with each delimiter the toolkit
// uses (line feed, carriage return, NUL) and one chosen by the input, checking
// that the pieces and skipped delimiters account for every byte exactly once.
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"

namespace {

void splitAll(const uint8_t* data, size_t size, char delimiter) {
    std::unique_ptr<DataBuffer> buffer(fuzz::copyToBuffer(data, size));
    if (!buffer) return;
    const auto delim = uint8_t(delimiter);
    std::string piece = "unchanged";
    size_t pos = 0;
    while (buffer->getString(piece, delimiter)) {
        // The piece is the input from pos up to the next delimiter.
        if (piece.size() > size - pos) std::abort();
        for (size_t i = 0; i < piece.size(); ++i) {
            if (uint8_t(piece[i]) != data[pos + i] || uint8_t(piece[i]) == delim) std::abort();
        }
        pos += piece.size();
        if (pos < size) {
            if (data[pos] != delim) std::abort();
            ++pos;
            if (delim == '\r' && pos < size && data[pos] == '\n') ++pos;
        }
        if (size_t(buffer->getPos()) != pos) std::abort();
    }
    // At the end: false, the last piece left untouched, the position at the end.
    const std::string last = piece;
    if (pos != size || !buffer->atEnd() || buffer->getString(piece, delimiter) || piece != last)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        splitAll(data, size, '\n');
        return 0;
    }
    // The first byte picks the extra delimiter; the rest is the text.
    const char chosen = char(data[0]);
    for (char delimiter : {'\n', '\r', '\0', chosen}) splitAll(data + 1, size - 1, delimiter);
    return 0;
}
