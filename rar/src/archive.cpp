/*
 * Walks the block headers of an archive held by a ByteSource and turns its file blocks into member
 * headers and, for callers, a linked list. open() must succeed before next() yields anything. Each
 * call to next() has readHeader() load and check the block at pos_ and parseFile() interpret it,
 * then moves pos_ past the block's data. header_ is one buffer reused for every block, so its
 * contents last only until the next read. done_ stops the walk for good at the first block that
 * cannot be followed.
 */
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "rar_internal.h"
#include "support/byte_reader.h"

namespace rar {
namespace {

// Common start of a block: CRC at 0 (2 bytes), type at 2, flags at 3 (2 bytes), header size at 5
// (2 bytes).
constexpr size_t kBaseHeaderSize = 7;
constexpr size_t kMainHeaderSize = 13;
// Header CRC of the main header covers HEAD_TYPE up to the reserved fields
// only, even when an archive comment makes the header longer; with the
// encryption-version byte of version 2.9 it covers that byte too.
constexpr size_t kMainCrcSpan = 11;
// 7 base bytes plus 25 bytes of fixed fields; the high size words, if flagged, and then the name
// follow.
constexpr size_t kFileHeaderSize = 32;
constexpr size_t kSaltSize = 8;
constexpr size_t kAesBlock = 16;

// Header checks keep only the low 16 bits of zlib's CRC-32. Header sizes are 16-bit values, so the
// cast to uInt loses nothing.
uint16_t crc16(const uint8_t* p, size_t n) {
    return uint16_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n)) & 0xFFFF);
}

// Folds ASCII letters only and maps both separators to the same character, so "dir/a" equals
// "DIR\A" but also "dir_a". Bytes from 0x80 up must match exactly.
char foldName(uint8_t c) {
    if (c == '/' || c == '\\') return '_';
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    return char(c);
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Expects a code point up to 0x10FFFF with surrogates already resolved. For example 0x20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

const char* statusName(Status status) {
    switch (status) {
        case Status::Ok: return "ok";
        case Status::BadArgument: return "bad argument";
        case Status::OpenFailed: return "open failed";
        case Status::OutOfMemory: return "out of memory";
        case Status::NotRar: return "not a RAR 1.5-4.x archive";
        case Status::BadMainHeader: return "bad main header";
        case Status::Volume: return "multi-volume archive";
        case Status::Comment: return "archive comment";
        case Status::EncryptedHeaders: return "encrypted headers";
        case Status::NoMembers: return "no member header";
        case Status::NotFound: return "member not found";
        case Status::Directory: return "directory";
        case Status::Link: return "link";
        case Status::SplitMember: return "split member";
        case Status::UnsupportedVersion: return "unsupported unpack version";
        case Status::UnsupportedMethod: return "unsupported method";
        case Status::Encrypted: return "encrypted member without password";
        case Status::BadPassword: return "wrong password";
        case Status::TooLarge: return "member too large";
        case Status::Truncated: return "packed data truncated";
        case Status::BadData: return "bad packed data";
        case Status::UnknownFilter: return "unknown filter program";
        case Status::CrcMismatch: return "CRC mismatch";
        case Status::NeedPassword: return "password needed";
        case Status::WrongPassword: return "wrong password";
    }
    // Reached only by a value outside the enumerators; leaving out a default lets the compiler
    // warn about a status with no text.
    return "?";
}

// Expands the packed Unicode name: one shared high byte, then flag bytes that each hold four 2-bit
// selectors for the characters after them. name8 supplies the characters that a run copies.
// Returns false on a character cut short or an empty result, and the caller then keeps the 8-bit
// name.
bool decodeUnicodeName(const uint8_t* name8, size_t name8Size, const uint8_t* packed, size_t packedSize,
                       std::string& out) {
    std::vector<uint16_t> units;
    size_t in = 0;
    if (packedSize == 0) return false;
    const uint32_t high = packed[in++];
    unsigned flagBits = 0;
    uint8_t flags = 0;
    // Each character takes at least one packed byte, so the loop is bounded.
    while (in < packedSize) {
        if (flagBits == 0) {
            flags = packed[in++];
            flagBits = 8;
            // A flag byte with nothing after it is a normal end, not an error.
            if (in >= packedSize) break;
        }
        flagBits -= 2;
        // Selectors are taken from the top bits down: flags 0x1B (00 01 10 11) picks cases 0, 1, 2
        // and 3 in turn.
        switch ((flags >> flagBits) & 3) {
            case 0: units.push_back(packed[in++]); break;
            case 1: units.push_back(uint16_t(high << 8 | packed[in++])); break;
            case 2:
                if (packedSize - in < 2) return false;
                units.push_back(le16(packed + in));
                in += 2;
                break;
            default: {
                uint8_t l = packed[in++];
                // Run length is 2 to 129. The run copies from name8 at the current output
                // position, so both names advance together, and the name8Size test keeps the index
                // inside name8.
                unsigned n = (l & 0x7F) + 2u;
                if (l & 0x80) {
                    if (in >= packedSize) return false;
                    // The correction is added to the low byte modulo 256: high 0x04, name byte
                    // 0x41 and correction 0x10 give 0x0451.
                    uint8_t c = packed[in++];
                    for (; n > 0 && units.size() < name8Size; --n)
                        units.push_back(uint16_t(high << 8 | ((name8[units.size()] + c) & 0xFF)));
                } else {
                    for (; n > 0 && units.size() < name8Size; --n) units.push_back(name8[units.size()]);
                }
                break;
            }
        }
    }
    out.clear();
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra increment consumes the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A surrogate without its partner becomes the replacement character, since UTF-8
            // cannot encode it.
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return !out.empty();
}

Status ArchiveReader::open() {
    // Set first so that after any failure below next() returns false at once.
    done_ = true;
    uint8_t head[sizeof kMarker + kBaseHeaderSize];
    if (!source_.read(0, head, sizeof kMarker)) return Status::NotRar;
    if (std::memcmp(head, kMarker, sizeof kMarker) != 0) return Status::NotRar;
    if (!source_.read(sizeof kMarker, head + sizeof kMarker, kBaseHeaderSize))
        return Status::BadMainHeader;

    const uint64_t start = sizeof kMarker;
    const uint8_t* h = head + start;
    const uint16_t headCrc = le16(h), flags = le16(h + 3), headSize = le16(h + 5);
    // The read above proved that the source extends past start, so the subtraction cannot wrap.
    // The minimum size also keeps the fixed CRC span inside header_.
    if (h[2] != kBlockMain || headSize < kMainHeaderSize || headSize > source_.size() - start)
        return Status::BadMainHeader;
    header_.resize(headSize);
    if (!source_.read(start, header_.data(), headSize)) return Status::BadMainHeader;
    // Either span may match: the fixed 11 bytes or everything after the CRC field.
    if (crc16(header_.data() + 2, kMainCrcSpan) != headCrc &&
        crc16(header_.data() + 2, headSize - 2u) != headCrc)
        return Status::BadMainHeader;
    if (flags & kMainVolume) return Status::Volume;
    if (flags & kMainComment) return Status::Comment;
    if ((flags & kMainEncryptedHeaders) && !keys_) return Status::EncryptedHeaders;

    // State is stored only after every check has passed; mainFlags_ then decides whether
    // readHeader() decrypts.
    mainFlags_ = flags;
    pos_ = start + headSize;
    index_ = 0;
    done_ = false;
    return Status::Ok;
}

// Reads the block at `at` into header_ (decrypting it when headers are
// encrypted) and checks its CRC. headerEnd is where its data begins.
bool ArchiveReader::readHeader(uint64_t at, uint8_t& type, uint16_t& flags, uint64_t& headerEnd) {
    const uint64_t size = source_.size();
    // Keeps size - at from wrapping in the checks below.
    if (at > size) return false;
    if (mainFlags_ & kMainEncryptedHeaders) {
        uint8_t salt[kSaltSize];
        uint8_t first[kAesBlock];
        if (size - at < kSaltSize + kAesBlock || !source_.read(at, salt, kSaltSize) ||
            !source_.read(at + kSaltSize, first, kAesBlock))
            return false;
        // keys_ needs no null check here, because open() refuses encrypted headers without it.
        const AesKey29* key = keys_->get(salt);
        // The header size is itself encrypted, so the first block is decrypted alone to learn it.
        // The whole header is then decrypted by a second object, because CBC chaining in the probe
        // has already moved past that block.
        Aes128Cbc probe;
        if (!key || !probe.init(*key)) return false;
        probe.decrypt(first, kAesBlock);
        const size_t headSize = le16(first + 5);
        if (headSize < kBaseHeaderSize) return false;
        // Encrypted headers fill whole AES blocks: a size of 45 gives (45 + 15) / 16 * 16 = 48.
        const size_t padded = (headSize + kAesBlock - 1) / kAesBlock * kAesBlock;
        if (padded > size - at - kSaltSize) return false;
        header_.resize(padded);
        Aes128Cbc cbc;
        if (!source_.read(at + kSaltSize, header_.data(), padded) || !cbc.init(*key)) return false;
        cbc.decrypt(header_.data(), padded);
        // Drops the padding so that the CRC and the parser see only the header; the data still
        // begins after the padding.
        header_.resize(headSize);
        headerEnd = at + kSaltSize + padded;
    } else {
        uint8_t base[kBaseHeaderSize];
        if (size - at < kBaseHeaderSize || !source_.read(at, base, sizeof base)) return false;
        const size_t headSize = le16(base + 5);
        // The lower bound guarantees that type and flags can be read from header_, and that the
        // walk always moves forward.
        if (headSize < kBaseHeaderSize || headSize > size - at) return false;
        header_.resize(headSize);
        if (!source_.read(at, header_.data(), headSize)) return false;
        headerEnd = at + headSize;
    }
    type = header_[2];
    flags = le16(header_.data() + 3);
    // Blocks that end the listing are not checked: nothing of them is used.
    if (type != kBlockFile && type != kBlockService) return true;
    return crc16(header_.data() + 2, header_.size() - 2) == le16(header_.data());
}

// Fills m from the file header in header_. On false m may be partly written and must not be used.
bool ArchiveReader::parseFile(MemberHeader& m, uint16_t flags, uint64_t start, uint64_t headerEnd) {
    support::ByteReader r(header_.data(), header_.size());
    if (header_.size() < kFileHeaderSize || !r.skip(kBaseHeaderSize)) return false;
    m.flags = flags;
    uint16_t nameSize = 0;
    if (!r.readU32le(m.packSize) || !r.readU32le(m.unpSize) || !r.readU8(m.hostOs) ||
        !r.readU32le(m.crc) || !r.readU32le(m.fileTime) || !r.readU8(m.unpVer) || !r.readU8(m.method) ||
        !r.readU16le(nameSize) || !r.readU32le(m.attributes))
        return false;
    // The caller may pass the same m for each member, so values from an earlier large one must be
    // cleared.
    m.highPackSize = m.highUnpSize = 0;
    if (flags & kFileLargeSizes) {
        if (!r.readU32le(m.highPackSize) || !r.readU32le(m.highUnpSize)) return false;
    }
    const uint8_t* name = r.take(nameSize);
    if (!name) return false;
    // Optional fields go only as far as the header has room for them.
    m.hasSalt = (flags & kFileSalt) && r.readBytes(m.salt, kSaltSize);

    // A Unicode entry of the 1.5 - 2.x archivers is matched by its 8-bit
    // name; from version 2.9 on (recognised by its extended time or unpack
    // version) the Unicode form is the name.
    const void* nul = std::memchr(name, 0, nameSize);
    // With both forms present the field is the 8-bit name, a zero byte, then the packed name. For
    // "a.txt" the zero is at 5, so packed data starts at 6 and is nameSize - 6 bytes long. Without
    // a zero the whole field is the 8-bit name.
    const size_t name8Size = nul ? size_t(static_cast<const uint8_t*>(nul) - name) : nameSize;
    m.name.assign(reinterpret_cast<const char*>(name), name8Size);
    const bool modern = m.unpVer >= 29 || (flags & kFileExtTime);
    if ((flags & kFileUnicodeName) && modern && nul) {
        std::string wide;
        if (decodeUnicodeName(name, name8Size, name + name8Size + 1, nameSize - name8Size - 1u, wide))
            m.name = wide;
    }

    m.blockOffset = start;
    // Counts file blocks only, as service blocks never get here; continuesSolid() relies on the
    // first member having index 0.
    m.index = index_++;
    m.dataOffset = headerEnd;
    m.dataSize = uint64_t(m.highPackSize) << 32 | m.packSize;
    // readHeader() has ensured that dataOffset is within the source, so the subtraction cannot
    // wrap, whatever size the header claims.
    m.dataComplete = m.dataSize <= source_.size() - m.dataOffset;
    return true;
}

// Returns the next file block, stepping over service blocks. False means either the end of the
// listing or a header that could not be used; the two are not told apart.
bool ArchiveReader::next(MemberHeader& m) {
    while (!done_) {
        done_ = true;  // until this header proves readable
        uint8_t type = 0;
        uint16_t flags = 0;
        uint64_t headerEnd = 0;
        const uint64_t start = pos_;
        if (!readHeader(start, type, flags, headerEnd)) return false;
        if (type == kBlockService) {
            // Comment, recovery record, owner, streams: none is a member.
            support::ByteReader r(header_.data(), header_.size());
            uint32_t pack = 0, highPack = 0;
            if (!r.skip(kBaseHeaderSize) || !r.readU32le(pack)) return false;
            // Eleven bytes are consumed by now (7 base, 4 size), so skipping 21 more lands on
            // offset 32, where parseFile() also finds the high word.
            if ((flags & kFileLargeSizes) && (!r.skip(kFileHeaderSize - 11) || !r.readU32le(highPack)))
                return false;
            const uint64_t skip = uint64_t(highPack) << 32 | pack;
            // Bounds the jump so that pos_ stays inside the source and the sum below cannot
            // overflow.
            if (skip > source_.size() - headerEnd) return false;
            pos_ = headerEnd + skip;
            done_ = false;
            continue;
        }
        // End block, old comment blocks and sub-blocks end the listing.
        if (type != kBlockFile) return false;
        if (!parseFile(m, flags, start, headerEnd)) return false;
        // An embedded file comment: the archive has comment blocks.
        if (flags & kFileComment) return false;
        // A member whose data is cut off is still returned, but done_ stays true, so it is the
        // last one.
        if (m.dataComplete) {
            pos_ = m.dataOffset + m.dataSize;
            done_ = false;
        }
        return true;
    }
    return false;
}

// From unpack version 20 on each member carries its own solid flag. Older members follow the
// archive's flag, and the first one has nothing before it to continue.
bool ArchiveReader::continuesSolid(const MemberHeader& m) const {
    if (m.unpVer >= 20) return (m.flags & kFileSolid) != 0;
    return solidArchive() && m.index > 0;
}

bool namesMatch(const std::string& memberName, const char* wanted) {
    size_t i = 0;
    for (; i < memberName.size(); ++i) {
        // Testing for the terminator first keeps the index from running past the end of wanted. A
        // longer wanted fails at the final return: "ab" against "abc" stops at 'c'.
        if (wanted[i] == '\0' || foldName(uint8_t(memberName[i])) != foldName(uint8_t(wanted[i])))
            return false;
    }
    return wanted[i] == '\0';
}

void freeList(RarListNode* first) {
    while (first) {
        // The link must be read before its node is freed. An empty list is accepted.
        RarListNode* next = first->next;
        std::free(first->name);
        std::free(first);
        first = next;
    }
}

// Builds the list in archive order. The nodes and their names belong to the caller, who releases
// them with freeList().
Status listArchive(const ByteSource& source, const char* password, RarListNode** out, int* count) {
    *count = 0;
    KeyCache29 keys(password ? password : "");
    // A null or empty password counts as none, so open() reports encrypted headers instead of
    // trying to decrypt them.
    const bool withPassword = password && password[0];
    ArchiveReader reader(source, withPassword ? &keys : nullptr);
    Status status = reader.open();
    if (status != Status::Ok) return status;

    RarListNode* head = nullptr;
    // Points at the link to fill next, so the first node needs no special case and appending never
    // walks the list.
    RarListNode** tail = &head;
    MemberHeader m{};
    while (reader.next(m)) {
        auto* node = static_cast<RarListNode*>(std::calloc(1, sizeof(RarListNode)));
        // nameLength is 16 bits wide, and UTF-8 can make a decoded name longer than its header
        // field.
        const size_t length = m.name.size() > 0xFFFF ? 0xFFFF : m.name.size();
        char* name = static_cast<char*>(std::malloc(length + 1));
        if (!node || !name) {
            std::free(node);
            std::free(name);
            break;
        }
        std::memcpy(name, m.name.data(), length);
        name[length] = '\0';
        node->name = name;
        node->nameLength = uint16_t(length);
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
