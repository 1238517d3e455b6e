#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "rar_internal.h"
#include "support/byte_reader.h"

namespace rar {
namespace {

constexpr size_t kBaseHeaderSize = 7;
constexpr size_t kMainHeaderSize = 13;
// Header CRC of the main header covers HEAD_TYPE up to the reserved fields
// only, even when an archive comment makes the header longer.
constexpr size_t kMainCrcSpan = 11;
constexpr size_t kFileHeaderSize = 32;
constexpr size_t kLargeSizesSize = 8;

uint16_t crc16(const uint8_t* p, size_t n) {
    return uint16_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n)) & 0xFFFF);
}

char foldName(uint8_t c) {
    if (c == '/' || c == '\\') return '_';
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    return char(c);
}

}  // namespace

const char* statusName(Status status) {
    switch (status) {
        case Status::Ok: return "ok";
        case Status::BadArgument: return "bad argument";
        case Status::OpenFailed: return "open failed";
        case Status::OutOfMemory: return "out of memory";
        case Status::NotRar: return "not a RAR 1.5-2.x archive";
        case Status::BadMainHeader: return "bad main header";
        case Status::Volume: return "multi-volume archive";
        case Status::Comment: return "archive comment";
        case Status::EncryptedHeaders: return "encrypted headers";
        case Status::NoMembers: return "no member header";
        case Status::NotFound: return "member not found";
        case Status::Directory: return "directory";
        case Status::SplitMember: return "split member";
        case Status::UnsupportedVersion: return "unsupported unpack version";
        case Status::UnsupportedMethod: return "unsupported method";
        case Status::TooLarge: return "member too large";
        case Status::Truncated: return "packed data truncated";
        case Status::BadData: return "bad packed data";
        case Status::CrcMismatch: return "CRC mismatch";
        case Status::NeedPassword: return "password needed";
        case Status::WrongPassword: return "wrong password";
        case Status::Link: return "link";
    }
    return "?";
}

Status ArchiveReader::open() {
    done_ = true;
    support::ByteReader r(data_, size_);
    uint8_t marker[sizeof kMarker];
    if (!r.readBytes(marker, sizeof marker) || std::memcmp(marker, kMarker, sizeof kMarker) != 0)
        return Status::NotRar;

    size_t start = r.position();
    uint16_t headCrc = 0, flags = 0, headSize = 0;
    uint8_t type = 0;
    if (!r.readU16le(headCrc) || !r.readU8(type) || !r.readU16le(flags) || !r.readU16le(headSize))
        return Status::BadMainHeader;
    if (type != kBlockMain || headSize < kMainHeaderSize || headSize > size_ - start)
        return Status::BadMainHeader;
    if (crc16(data_ + start + 2, kMainCrcSpan) != headCrc) return Status::BadMainHeader;
    if (flags & kMainVolume) return Status::Volume;
    if (flags & kMainComment) return Status::Comment;
    if (flags & kMainEncryptedHeaders) return Status::EncryptedHeaders;

    mainFlags_ = flags;
    pos_ = start + headSize;
    index_ = 0;
    done_ = false;
    return Status::Ok;
}

bool ArchiveReader::next(MemberHeader& m) {
    if (done_) return false;
    done_ = true;  // until this header proves readable
    support::ByteReader r(data_, size_);
    if (!r.seek(pos_) || r.remaining() < kBaseHeaderSize) return false;

    size_t start = pos_;
    uint16_t headCrc = 0, headSize = 0;
    uint8_t type = 0;
    if (!r.readU16le(headCrc) || !r.readU8(type) || !r.readU16le(m.flags) ||
        !r.readU16le(headSize))
        return false;
    // End block, comment block, sub-headers and anything else end the listing.
    if (type != kBlockFile) return false;
    if (headSize < kFileHeaderSize || headSize > size_ - start) return false;

    uint16_t nameSize = 0;
    if (!r.readU32le(m.packSize) || !r.readU32le(m.unpSize) || !r.readU8(m.hostOs) ||
        !r.readU32le(m.crc) || !r.readU32le(m.fileTime) || !r.readU8(m.unpVer) ||
        !r.readU8(m.method) || !r.readU16le(nameSize) || !r.readU32le(m.attributes))
        return false;
    size_t fixed = kFileHeaderSize;
    m.highPackSize = m.highUnpSize = 0;
    if (m.flags & kFileLargeSizes) {
        if (!r.readU32le(m.highPackSize) || !r.readU32le(m.highUnpSize)) return false;
        fixed += kLargeSizesSize;
    }
    if (headSize < fixed || nameSize > headSize - fixed) return false;
    const uint8_t* name = r.take(nameSize);
    if (!name) return false;
    if (crc16(data_ + start + 2, headSize - 2u) != headCrc) return false;
    // An embedded file comment: the archive has comment blocks.
    if (m.flags & kFileComment) return false;

    // A Unicode entry holds the 8-bit name, a NUL and a packed UTF-16 form;
    // names are matched byte-wise, so only the 8-bit part is used.
    const void* nul = std::memchr(name, 0, nameSize);
    m.name = name;
    m.nameLength = nul ? uint16_t(static_cast<const uint8_t*>(nul) - name) : nameSize;

    m.blockOffset = start;
    m.index = index_++;
    m.dataOffset = start + headSize;
    m.dataSize = uint64_t(m.highPackSize) << 32 | m.packSize;
    m.dataComplete = m.dataSize <= size_ - m.dataOffset;
    if (m.dataComplete) {
        pos_ = m.dataOffset + size_t(m.dataSize);
        done_ = false;
    }
    return true;
}

bool ArchiveReader::continuesSolid(const MemberHeader& m) const {
    if (m.unpVer >= 20) return (m.flags & kFileSolid) != 0;
    return solidArchive() && m.index > 0;
}

bool namesMatch(const uint8_t* memberName, size_t memberLength, const char* wanted) {
    size_t i = 0;
    for (; i < memberLength; ++i) {
        if (wanted[i] == '\0' || foldName(memberName[i]) != foldName(uint8_t(wanted[i])))
            return false;
    }
    return wanted[i] == '\0';
}

void freeList(RarListNode* first) {
    while (first) {
        RarListNode* next = first->next;
        std::free(first->name);
        std::free(first);
        first = next;
    }
}

Status listArchive(const uint8_t* data, size_t size, RarListNode** out, int* count) {
    *count = 0;
    ArchiveReader reader(data, size);
    Status status = reader.open();
    if (status != Status::Ok) return status;

    RarListNode* head = nullptr;
    RarListNode** tail = &head;
    MemberHeader m{};
    while (reader.next(m)) {
        auto* node = static_cast<RarListNode*>(std::calloc(1, sizeof(RarListNode)));
        char* name = static_cast<char*>(std::malloc(size_t(m.nameLength) + 1));
        if (!node || !name) {
            std::free(node);
            std::free(name);
            break;
        }
        std::memcpy(name, m.name, m.nameLength);
        name[m.nameLength] = '\0';
        node->name = name;
        node->nameLength = m.nameLength;
        node->packedSize = m.packSize;
        node->unpackedSize = m.unpSize;
        node->hostOs = m.hostOs;
        node->crc = m.crc;
        node->fileTime = m.fileTime;
        node->unpackVersion = m.unpVer;
        node->method = m.method;
        node->attributes = m.attributes;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
        ++*count;
    }
    *out = head;
    return head ? Status::Ok : Status::NoMembers;
}

}  // namespace rar
