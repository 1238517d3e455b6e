#pragma once
// A small writer of version 2.9 archives, for tests and benchmarks: an LZ
// encoder with greedy matching over the 4 MiB window and Huffman tables
// computed per block, and the block layout around one member. Written from
// the format's description, independently of the library's decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rar29writer {

using Bytes = std::vector<uint8_t>;

// One filter record to put in front of the data: the program's code bytes,
// the block (offset and length in the member) and registers R0 ... R6 (only
// the nonzero ones are sent).
struct FilterRecord {
    Bytes code;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t r[7] = {};
};

// The packed stream of `data`. New tables every `blockBytes` of input.
// `filterInput` is what the LZ part encodes when filters are given (the
// filtered form of data); the records go at the start of the stream.
Bytes compressLz(const Bytes& data, size_t blockBytes = size_t(1) << 20,
                 const std::vector<FilterRecord>& filters = {});

// A program of `size` bytes whose CRC-32 is `crc`: the reader knows the
// standard programs by these two values only.
Bytes programWithCrc(size_t size, uint32_t crc);

// A one-member archive: marker, main header, the file header (unpack
// version 29, method 0x33, 4 MiB dictionary) and an end block.
Bytes singleMemberArchive(const std::string& name, const Bytes& packed, uint32_t unpackedSize,
                          uint32_t crc);

}  // namespace rar29writer

namespace rar29writer {

// A stream of one PPMd block (model order 2 ... 16, memory in MiB 1 ... 256)
// over the whole member, escape byte `esc`, ending with the end-of-member code.
Bytes compressPpmd(const Bytes& data, unsigned order, unsigned memoryMiB, uint8_t esc = 2);

}  // namespace rar29writer
