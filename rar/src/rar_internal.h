#pragma once
// Block walker and extraction core behind the public calls.
#include <cstddef>
#include <cstdint>

#include "rar/rar.h"
#include "rar_status.h"

namespace rar {

// Marker, then a main header (type 0x73), then blocks. Every block starts with
// HEAD_CRC(2) HEAD_TYPE(1) HEAD_FLAGS(2) HEAD_SIZE(2); file headers (0x74)
// always continue with PACK_SIZE(4), and their packed data follows the header.
constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t kBlockMain = 0x73;
constexpr uint8_t kBlockFile = 0x74;

constexpr uint16_t kMainVolume = 0x0001;
constexpr uint16_t kMainComment = 0x0002;
constexpr uint16_t kMainSolid = 0x0008;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;

constexpr uint16_t kFileSplitBefore = 0x0001;
constexpr uint16_t kFileSplitAfter = 0x0002;
constexpr uint16_t kFileEncrypted = 0x0004;
constexpr uint16_t kFileComment = 0x0008;
constexpr uint16_t kFileSolid = 0x0010;
constexpr uint16_t kFileDictMask = 0x00E0;
constexpr uint16_t kFileLargeSizes = 0x0100;

constexpr uint8_t kMethodStored = 0x30;
constexpr uint8_t kMethodBest = 0x35;

struct MemberHeader {
    size_t blockOffset;
    unsigned index;  // ordinal among file headers
    uint16_t flags;
    uint32_t packSize;
    uint32_t unpSize;
    uint8_t hostOs;
    uint32_t crc;
    uint32_t fileTime;
    uint8_t unpVer;
    uint8_t method;
    uint32_t attributes;
    uint32_t highPackSize;
    uint32_t highUnpSize;
    const uint8_t* name;  // 8-bit name, up to the first NUL
    uint16_t nameLength;
    size_t dataOffset;
    uint64_t dataSize;  // PACK_SIZE with its high half
    bool dataComplete;  // the packed data lies inside the archive

    // Dictionary bits 7 mark a directory; the 1.5 archiver on DOS also left
    // entries with only the directory attribute.
    bool isDirectory() const {
        return (flags & kFileDictMask) == kFileDictMask ||
               (hostOs == 0 && unpVer == 15 && (attributes & 0x10) != 0);
    }
};

class ArchiveReader {
public:
    ArchiveReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Checks marker and main header and refuses what this library excludes.
    [[nodiscard]] Status open();
    uint16_t mainFlags() const { return mainFlags_; }
    bool solidArchive() const { return (mainFlags_ & kMainSolid) != 0; }

    // The next member; false once listing ends: end of data, an end block, a
    // sub-header or comment block, or a header that cannot be read.
    [[nodiscard]] bool next(MemberHeader& m);

    // Whether m continues the decoder state of the member before it. Version
    // 2.0 flags it per member; the 1.5 archiver did not, and a member of a
    // solid archive is solid unless it is the first.
    bool continuesSolid(const MemberHeader& m) const;

    const uint8_t* data() const { return data_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint16_t mainFlags_ = 0;
    unsigned index_ = 0;
    bool done_ = true;
};

// Name rule of the library: '/' and '\\' become '_', letters are upper-cased,
// and the whole strings must then be equal.
bool namesMatch(const uint8_t* memberName, size_t memberLength, const char* wanted);

void freeList(RarListNode* first);
[[nodiscard]] Status listArchive(const uint8_t* data, size_t size, RarListNode** out, int* count);
[[nodiscard]] Status extractMember(const uint8_t* data, size_t size, const char* name, const char* password,
                                   uint8_t** out, uint32_t* outSize);

}  // namespace rar
