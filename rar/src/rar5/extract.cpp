/*
 * Lists the members of a RAR 5 archive and extracts one of them into a malloc'd block. For
 * extraction, the headers up to the first name match are collected in a vector, and
 * Extractor::produce() works on indexes into it, because solid groups and file copies reach back
 * to earlier members. It follows a copy to its source, or else fetches the data through stored()
 * or compressed() and passes the result to verify(). A Result owns the bytes along the way, so an
 * early return frees them, until extractMember() takes them over.
 */
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "rar5/crypto.h"
#include "rar5/headers.h"
#include "rar5/rar5.h"
#include "rar5/unpack.h"
#include "rar_internal.h"

namespace rar::v5 {
namespace {

// Largest declared dictionary accepted; a bigger one is refused before
// anything is allocated.
constexpr uint64_t kMaxDictionary = uint64_t(1) << 30;
// The public sizes are 32-bit.
constexpr uint64_t kMaxOutput = 0xFFFFFFFFu;
// What one member may decode to. Fuzz builds, which take every input's CRC
// as right, keep this small so that no input spends seconds producing output.
#ifdef RAR_FUZZ_IGNORE_CRC
constexpr uint64_t kMaxDecoded = uint64_t(64) << 20;
#else
constexpr uint64_t kMaxDecoded = kMaxOutput;
#endif
// The most one packed byte can give: a repeat of the longest match (4 100
// bytes) coded in one bit. A member claiming more is refused unread.
constexpr uint64_t kMaxExpansion = 4100 * 8;
// File copies may name a member that is itself a copy, but not endlessly.
constexpr unsigned kMaxCopyDepth = 4;

// Owns a malloc'd block; whoever passes the block on must set data to null first, or the
// destructor frees it.
struct Result {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    ~Result() { std::free(data); }
};

[[maybe_unused]] uint32_t crcOf(const uint8_t* p, uint64_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        // zlib's length is a 32-bit uInt, so larger buffers go through in pieces of at most 2^30
        // bytes.
        uInt chunk = n > (1u << 30) ? (1u << 30) : uInt(n);
        c = crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return uint32_t(c);
}

// MS-DOS date and time (UTC) of a Unix time, for the list nodes.
uint32_t dosTime(uint32_t t) {
    time_t tt = time_t(t);
    struct tm tm {};
    // The format starts in 1980: earlier or unconvertible times become 1 January 1980, month 1 in
    // bit 21 and day 1 in bit 16.
    if (!gmtime_r(&tt, &tm) || tm.tm_year < 80) return (1u << 21) | (1u << 16);
    if (tm.tm_year > 207) tm.tm_year = 207;
    // The year takes the top seven bits, counted from 1980, so 2024 (tm_year 124) is stored as 44.
    // Seconds have five bits and are kept in steps of two: 59 becomes 29.
    return uint32_t(tm.tm_year - 80) << 25 | uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_mday) << 16 |
           uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
}

// Keeps references only: source, archive and member vector must outlive it, and the vector must
// not grow while produce() holds references into it.
class Extractor {
public:
    Extractor(const ByteSource& src, Archive& archive, std::vector<Member>& members)
        : src_(src), archive_(archive), members_(members) {}

    Status produce(size_t index, unsigned depth, Result& r);

private:
    Status memberKeys(const Member& m, const Keys** keys);
    Status checkCompressed(const Member& m);
    Status openInput(const Member& m, PackedInput& in);
    Status stored(const Member& m, Result& r);
    Status compressed(size_t index, Result& r);
    Status verify(const Member& m, const uint8_t* data, uint64_t size);

    const ByteSource& src_;
    Archive& archive_;
    std::vector<Member>& members_;
};

// Ok with null keys means the member is plain. Otherwise the keys belong to the archive's cache
// and are valid until it derives others.
Status Extractor::memberKeys(const Member& m, const Keys** keys) {
    *keys = nullptr;
    if (!m.encrypted) return Status::Ok;
    if (archive_.password().empty()) return Status::NeedPassword;
    return archive_.keyCache().get(archive_.password(), m.crypt, keys);
}

Status Extractor::checkCompressed(const Member& m) {
    if (m.isDirectory()) return Status::Directory;
    if (m.isSplit()) return Status::SplitMember;
    if (m.algorithm() > 1) return Status::UnsupportedVersion;
    if (m.method() > 5) return Status::UnsupportedMethod;
    if (m.dictionarySize() > kMaxDictionary) return Status::TooLarge;
    // Dividing the claimed size avoids the overflow that multiplying the packed size could cause.
    // The quotient rounds down, so 10 packed bytes may claim up to 360,799 bytes; 360,800 gives 11
    // and is refused.
    if (!m.sizeUnknown() &&
        (m.unpackedSize > kMaxDecoded || m.unpackedSize / kMaxExpansion > m.dataSize))
        return Status::TooLarge;
    return Status::Ok;
}

Status Extractor::openInput(const Member& m, PackedInput& in) {
    // The offset is tested first, so the subtraction cannot wrap; adding offset and size could
    // overflow and let a bad range through.
    if (m.dataOffset > src_.size() || m.dataSize > src_.size() - m.dataOffset) return Status::Truncated;
    const Keys* keys = nullptr;
    Status status = memberKeys(m, &keys);
    if (status != Status::Ok) return status;
    // The key has to be in place before init() starts the input.
    if (keys && !in.setKey(keys->key, m.crypt.iv)) return Status::BadData;
    return in.init() ? Status::Ok : Status::Truncated;
}

Status Extractor::stored(const Member& m, Result& r) {
    if (m.sizeUnknown()) {
        // Stored data is its own size, up to the padding of the cipher.
        if (m.encrypted) return Status::UnsupportedMethod;
    } else if (m.unpackedSize > m.dataSize) {
        return Status::Truncated;
    }
    uint64_t size = m.sizeUnknown() ? m.dataSize : m.unpackedSize;
    if (size > kMaxOutput) return Status::TooLarge;
    PackedInput in(src_, m.dataOffset, m.dataSize);
    Status status = openInput(m, in);
    if (status != Status::Ok) return status;
    r.data = static_cast<uint8_t*>(std::malloc(size ? size_t(size) : 1));
    if (!r.data) return Status::OutOfMemory;
    uint64_t done = 0;
    while (done < size) {
        // An encrypted member's data may end in cipher padding. With 32 packed and 20 unpacked
        // bytes, the minimum stops the copy at 20.
        size_t n = size_t(std::min<uint64_t>(in.avail(), size - done));
        if (n == 0) return Status::Truncated;
        std::memcpy(r.data + done, in.data(), n);
        done += n;
        size_t dropped = 0;
        // If more is needed here, the minimum above was avail(), so everything buffered has been
        // copied and can be dropped.
        if (done < size && !in.refill(in.avail(), &dropped)) return Status::Truncated;
    }
    r.size = size;
    return Status::Ok;
}

// Decodes the target, first running the earlier members of its solid group through the same
// decoder for the state they leave behind. The checks cover the whole chain before any decoding
// starts, so an unsupported or oversized earlier member fails the request early.
Status Extractor::compressed(size_t index, Result& r) {
    const Member& target = members_[index];
    // The members whose decoder state the target continues: back to the last
    // compressed member without the solid bit. Stored members, directories
    // and links in between take no part.
    std::vector<size_t> chain{index};
    if (target.solid()) {
        for (size_t j = index; j-- > 0;) {
            const Member& p = members_[j];
            // An empty member without data has no blocks to continue.
            if (p.isDirectory() || p.redirection != Redirection::None || p.stored() || p.dataSize == 0)
                continue;
            // Added before the test, so the non-solid member that starts the group is included.
            // For A (not solid), B (solid), a stored S and a solid target C, the chain is C, B, A
            // and is reversed to A, B, C.
            chain.push_back(j);
            if (!p.solid()) break;
        }
        std::reverse(chain.begin(), chain.end());
    }
    uint64_t dictionary = 0, need = 0;
    for (size_t j : chain) {
        const Member& p = members_[j];
        Status status = checkCompressed(p);
        if (status != Status::Ok) return status;
        if (p.encrypted && archive_.password().empty()) return Status::NeedPassword;
        dictionary = std::max(dictionary, p.dictionarySize());
    }
    // A second pass, because a member of unknown size counts as a full dictionary and the largest
    // one is known only after the first. The sum sticks at UINT64_MAX instead of wrapping to a
    // small window.
    for (size_t j : chain) {
        const Member& p = members_[j];
        uint64_t bytes = p.sizeUnknown() ? dictionary : p.unpackedSize;
        need = bytes > UINT64_MAX - need ? UINT64_MAX : need + bytes;
    }
    uint64_t limit = target.sizeUnknown() ? kMaxDecoded : target.unpackedSize;
    if (limit > kMaxDecoded) return Status::TooLarge;
    if (target.dataSize == 0 && target.unpackedSize == 0 && !target.sizeUnknown()) {
        // An empty member has no blocks to decode. One byte is allocated so that success still
        // comes with a non-null pointer, while size stays 0.
        r.data = static_cast<uint8_t*>(std::malloc(1));
        return r.data ? Status::Ok : Status::OutOfMemory;
    }

    // A lone member needs no history from others, so its window is made as large as its output and
    // taken over as the result. With a chain, the window is no larger than the dictionary or the
    // bytes the chain produces, and the target's output is collected in out.
    bool direct = chain.size() == 1;
    uint64_t window = direct ? limit : std::min(dictionary, need);
    Decoder decoder(window, dictionary, direct);
    GrowBuffer out;
    out.setLimit(size_t(limit));
    bool decodedAny = false;
    uint64_t produced = 0;
    for (size_t j : chain) {
        const Member& p = members_[j];
        bool last = j == index;
        PackedInput in(src_, p.dataOffset, p.dataSize);
        Status status = openInput(p, in);
        if (status != Status::Ok) return status;
        // Only algorithm 1 without the compatibility flag selects this; each member of the chain
        // decides for itself.
        bool codes80 = p.algorithm() == 1 && !(p.compression & kCompV50Compatible);
        uint64_t size = last ? limit : (p.sizeUnknown() ? kMaxDecoded : p.unpackedSize);
        // The first member decoded starts afresh even if its solid bit is set, which happens when
        // the backward search finds no group start. Earlier members get a null output, since only
        // their effect on the decoder matters.
        status = decoder.decodeMember(in, decodedAny && p.solid(), codes80, size, !p.sizeUnknown(),
                                      last ? &out : nullptr, &produced);
        if (status != Status::Ok) return status;
        decodedAny = true;
    }
    uint8_t* data = direct ? decoder.takeDirect() : out.release();
    // Exactly the member's size, as the caller is promised.
    uint8_t* exact = static_cast<uint8_t*>(std::realloc(data, produced ? size_t(produced) : 1));
    // A failed realloc leaves the old block allocated, so it must be freed here; r does not own it
    // yet.
    if (!exact) {
        std::free(data);
        return Status::OutOfMemory;
    }
    r.data = exact;
    r.size = produced;
    return Status::Ok;
}

// Compares the decoded bytes with each checksum the header carries. When the member's checksums
// are keyed, the computed value is passed through the hash key first, because the header then
// stores the keyed form.
Status Extractor::verify(const Member& m, const uint8_t* data, uint64_t size) {
#ifdef RAR_FUZZ_IGNORE_CRC
    (void)m;
    (void)data;
    (void)size;
    return Status::Ok;
#else
    const Keys* keys = nullptr;
    if (m.encrypted) {
        // Normally answered from the key cache, as openInput() has already asked for the same
        // parameters.
        Status status = memberKeys(m, &keys);
        if (status != Status::Ok) return status;
    }
    bool keyed = keys && m.crypt.keyedChecksums;
    if (m.hasCrc) {
        uint32_t crc = crcOf(data, size);
        if (keyed) crc = keyedCrc(keys->hashKey, crc);
        if (crc != m.crc) return Status::CrcMismatch;
    }
    if (m.hasHash) {
        uint8_t digest[32];
        Blake2sp hash;
        hash.update(data, size_t(size));
        hash.final(digest);
        if (keyed) {
            uint8_t mac[32];
            keyedHash(keys->hashKey, digest, mac);
            std::memcpy(digest, mac, 32);
        }
        if (std::memcmp(digest, m.hash, 32) != 0) return Status::CrcMismatch;
    }
    return Status::Ok;
#endif
}

// Checks run from cheap to costly: header properties and the password's presence are settled
// before any data is read.
Status Extractor::produce(size_t index, unsigned depth, Result& r) {
    const Member& m = members_[index];
    if (m.isDirectory()) return Status::Directory;
    if (m.redirection == Redirection::FileCopy) {
        // The bytes of an earlier member, checked against that member's sums.
        if (depth >= kMaxCopyDepth) return Status::BadData;
        // Searches backwards, so the nearest earlier member of that name wins. The index shrinks
        // with each recursion, and the depth limit allows four copies in a row: a fifth would be
        // met at depth 4 and refused.
        for (size_t j = index; j-- > 0;) {
            if (members_[j].name != m.target || members_[j].isDirectory()) continue;
            Status status = produce(j, depth + 1, r);
            if (status != Status::Ok) return status;
            // The copy's own header may state a size; the source's bytes must agree with it.
            if (!m.sizeUnknown() && r.size != m.unpackedSize) return Status::BadData;
            return Status::Ok;
        }
        return Status::NotFound;
    }
    if (m.redirection != Redirection::None) return Status::Link;
    if (m.isSplit()) return Status::SplitMember;
    if (!m.sizeUnknown() && m.unpackedSize > kMaxOutput) return Status::TooLarge;
    if (m.encrypted && archive_.password().empty()) return Status::NeedPassword;

    Status status = m.stored() ? stored(m, r) : compressed(index, r);
    if (status != Status::Ok) return status;
    return verify(m, r.data, r.size);
}

}  // namespace

bool isRar5(const ByteSource& src) { return Archive(src).isRar5(); }

Status listArchive(const ByteSource& src, const char* password, RarListNode** out, int* count) {
    *count = 0;
    Archive archive(src);
    Status status = archive.open(password);
    if (status != Status::Ok) return status;

    RarListNode* first = nullptr;
    // Points at the link to fill next, so nodes are appended in archive order without treating the
    // first one specially.
    RarListNode** tail = &first;
    Member m;
    while ((status = archive.next(m)) == Status::Ok) {
        // The zeroed node has a null next, which ends the list wherever the loop stops.
        auto* node = static_cast<RarListNode*>(std::calloc(1, sizeof(RarListNode)));
        char* name = static_cast<char*>(std::malloc(m.name.size() + 1));
        if (!node || !name) {
            // Either allocation may have failed; free() accepts null, so both are released without
            // asking which.
            std::free(node);
            std::free(name);
            status = Status::OutOfMemory;
            break;
        }
        std::memcpy(name, m.name.data(), m.name.size());
        name[m.name.size()] = '\0';
        node->name = name;
        node->nameLength = uint16_t(m.name.size());
        node->packedSize = uint32_t(std::min<uint64_t>(m.dataSize, kMaxOutput));
        // An unknown size is listed as 0xFFFFFFFF, the same value that sizes too big for the field
        // are clamped to.
        node->unpackedSize = m.sizeUnknown() ? uint32_t(kMaxOutput)
                                             : uint32_t(std::min<uint64_t>(m.unpackedSize, kMaxOutput));
        // The host codes of the older format: 2 Windows, 3 Unix.
        node->hostOs = m.hostOs == 0 ? 2 : m.hostOs == 1 ? 3 : 0xFF;
        node->crc = m.hasCrc ? m.crc : 0;
        node->fileTime = m.hasUnixTime ? dosTime(m.unixTime) : 0;
        node->unpackVersion = m.algorithm() == 0 ? 50 : m.algorithm() == 1 ? 70 : 0xFF;
        // Methods count up from 0x30, as in the older format's headers: method 5 is listed as
        // 0x35.
        node->method = uint8_t(0x30 + m.method());
        node->attributes = uint32_t(m.attributes);
        *tail = node;
        tail = &node->next;
        ++*count;
    }
    *out = first;
    // Once a member has been listed, a later error does not discard the list; the caller gets the
    // part that was read. With no members, reaching the end is reported as NoMembers and other
    // errors as they are.
    if (*count > 0) return Status::Ok;
    return status == Status::NotFound ? Status::NoMembers : status;
}

Status extractMember(const ByteSource& src, const char* name, const char* password, uint8_t** out,
                     uint32_t* outSize) {
    *out = nullptr;
    *outSize = 0;
    if (!name) return Status::BadArgument;
    Archive archive(src);
    Status status = archive.open(password);
    if (status != Status::Ok) return status;

    // Every header up to the one asked for: solid groups and file copies
    // refer back to earlier members.
    std::vector<Member> members;
    Member m;
    bool found = false;
    while ((status = archive.next(m)) == Status::Ok) {
        // m is moved from and then filled again by the next call, so the comparison below uses the
        // stored element.
        members.push_back(std::move(m));
        const Member& last = members.back();
        if (namesMatch(last.name, name)) {
            found = true;
            break;
        }
    }
    // Also covers a header that failed to read before the name turned up.
    if (!found) return Status::NotFound;

    Extractor extractor(src, archive, members);
    Result r;
    // The loop stopped at the match, so the target is the last element and everything it can refer
    // back to lies before it.
    status = extractor.produce(members.size() - 1, 0, r);
    if (status != Status::Ok) return status;
    *out = r.data;
    *outSize = uint32_t(r.size);
    // Gives up ownership, or r's destructor would free the block the caller has just received.
    r.data = nullptr;
    return Status::Ok;
}

}  // namespace rar::v5
