#pragma once
// Block walker and extraction core behind the public calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"
#include "crypt29.h"
#include "rar/rar.h"
#include "rar_status.h"

namespace rar {

// Marker, then a main header (type 0x73), then blocks. Every block starts with
// HEAD_CRC(2) HEAD_TYPE(1) HEAD_FLAGS(2) HEAD_SIZE(2); file headers (0x74)
// and service headers (0x7A) continue with PACK_SIZE(4), and their packed
// data follows the header.
constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t kBlockMain = 0x73;
constexpr uint8_t kBlockFile = 0x74;
constexpr uint8_t kBlockService = 0x7A;
constexpr uint8_t kBlockEnd = 0x7B;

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
constexpr uint16_t kFileUnicodeName = 0x0200;
constexpr uint16_t kFileSalt = 0x0400;
constexpr uint16_t kFileExtTime = 0x1000;

constexpr uint8_t kMethodStored = 0x30;
constexpr uint8_t kMethodBest = 0x35;

struct MemberHeader {
    uint64_t blockOffset;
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
    std::string name;  // the name matched and listed (see rar.h)
    bool hasSalt;
    uint8_t salt[8];
    uint64_t dataOffset;
    uint64_t dataSize;  // PACK_SIZE with its high half
    bool dataComplete;  // the packed data lies inside the archive

    // Dictionary bits 7 mark a directory; the 1.5 archiver on DOS also left
    // entries with only the directory attribute.
    bool isDirectory() const {
        return (flags & kFileDictMask) == kFileDictMask ||
               (hostOs == 0 && unpVer == 15 && (attributes & 0x10) != 0);
    }
    // A Unix symbolic link keeps its target path as the data.
    bool isLink() const { return hostOs == 3 && (attributes & 0xF000) == 0xA000; }
    // Dictionary size of version 2.9 members: 64 KiB << (0 ... 6).
    uint32_t dictionarySize() const { return 0x10000u << ((flags & kFileDictMask) >> 5); }
};

class ArchiveReader {
public:
    // `keys` (with a password) opens archives whose headers are encrypted.
    ArchiveReader(const ByteSource& source, KeyCache29* keys) : source_(source), keys_(keys) {}

    // Checks marker and main header and refuses what this library excludes.
    [[nodiscard]] Status open();
    uint16_t mainFlags() const { return mainFlags_; }
    bool solidArchive() const { return (mainFlags_ & kMainSolid) != 0; }

    // The next member; false once listing ends: end of data, an end block, an
    // old-style comment or sub-block, or a header that cannot be read. Service
    // headers of version 2.9 are skipped.
    [[nodiscard]] bool next(MemberHeader& m);

    // Whether m continues the decoder state of the member before it. Version
    // 2.0 and later flag it per member; the 1.5 archiver did not, and a member
    // of a solid archive is solid unless it is the first.
    bool continuesSolid(const MemberHeader& m) const;

private:
    [[nodiscard]] bool readHeader(uint64_t at, uint8_t& type, uint16_t& flags, uint64_t& headerEnd);
    [[nodiscard]] bool parseFile(MemberHeader& m, uint16_t flags, uint64_t start, uint64_t headerEnd);

    const ByteSource& source_;
    KeyCache29* keys_;
    std::vector<uint8_t> header_;  // the current header, decrypted when needed
    uint64_t pos_ = 0;
    uint16_t mainFlags_ = 0;
    unsigned index_ = 0;
    bool done_ = true;
};

// Name rule of the library: '/' and '\\' become '_', letters are upper-cased,
// and the whole strings must then be equal.
bool namesMatch(const std::string& memberName, const char* wanted);

void freeList(RarListNode* first);
[[nodiscard]] Status listArchive(const ByteSource& source, const char* password, RarListNode** out,
                                 int* count);
[[nodiscard]] Status extractMember(const ByteSource& source, const char* name, const char* password,
                                   uint8_t** out, uint32_t* outSize);

// Packed UTF-16 of a Unicode name entry, decoded to UTF-8; false when it
// yields nothing usable.
bool decodeUnicodeName(const uint8_t* name8, size_t name8Size, const uint8_t* packed, size_t packedSize,
                       std::string& out);

}  // namespace rar
