/*
 * Walks a RAR 5 archive one header at a time and turns file headers into Member records.
 * Archive::readHeader does the shared work: it bounds the size, decrypts if needed, checks the CRC
 * and leaves the body in header_, which open and next then parse. open has to succeed first,
 * because it settles whether headers are encrypted, derives the key and sets the position where
 * next begins. From there next moves pos_ past each header and its data area, and done_ ends the
 * walk at the end header or on a failure.
 */
#include "rar5/headers.h"

#include <zlib.h>

#include <cstring>

#include "support/byte_reader.h"

namespace rar::v5 {
namespace {

constexpr uint64_t kTypeMain = 1;
constexpr uint64_t kTypeFile = 2;
constexpr uint64_t kTypeEncryption = 4;
constexpr uint64_t kTypeEnd = 5;

constexpr uint64_t kHeaderExtra = 0x0001;
constexpr uint64_t kHeaderData = 0x0002;

constexpr uint64_t kArchiveVolume = 0x0001;

constexpr uint64_t kFileUnixTime = 0x0002;
constexpr uint64_t kFileCrc = 0x0004;

constexpr uint64_t kRecordCrypt = 1;
constexpr uint64_t kRecordHash = 2;
constexpr uint64_t kRecordTime = 3;
constexpr uint64_t kRecordVersion = 4;
constexpr uint64_t kRecordRedirection = 5;

// Padding bytes are allowed (80 80 00 is 0); more than ten bytes or bits
// beyond 64 are damage.
bool readVint(support::ByteReader& r, uint64_t& v) {
    // Seven value bits per byte, lowest group first; a set top bit says another byte follows. AC
    // 02 gives 0x2C + (2 << 7) = 300.
    v = 0;
    for (unsigned i = 0; i < 10; ++i) {
        uint8_t b = 0;
        if (!r.readU8(b)) return false;
        uint64_t part = b & 0x7F;
        // The tenth byte is shifted by 63, so just its lowest bit still fits.
        if (i == 9 && part > 1) return false;
        v |= part << (7 * i);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// zlib takes the length as uInt, which can be narrower than size_t, so long input goes in pieces
// of at most 1 GiB with the running CRC carried over.
uint32_t crc32Of(const uint8_t* p, size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        uInt chunk = n > (1u << 30) ? (1u << 30) : uInt(n);
        c = crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return uint32_t(c);
}

// Serves both the archive encryption header, which has no IV, and a file's crypt record, where the
// IV sits between salt and check value. The version is judged last, so c may already be filled in
// when the result is false.
bool readCryptRecord(support::ByteReader& r, CryptParams& c, bool withIv) {
    uint64_t version = 0, flags = 0;
    if (!readVint(r, version) || !readVint(r, flags) || !r.readU8(c.kdfCount) ||
        !r.readBytes(c.salt, 16))
        return false;
    if (withIv && !r.readBytes(c.iv, 16)) return false;
    c.hasCheck = (flags & 0x0001) != 0;
    c.keyedChecksums = (flags & 0x0002) != 0;
    if (c.hasCheck && !r.readBytes(c.check, 12)) return false;
    return version == 0;
}

// Seconds since 1970 from a Windows FILETIME, clamped to what 32 bits hold.
uint32_t unixFromFiletime(uint64_t ft) {
    // The FILETIME value of the Unix epoch. The unit is 100 ns, so kEpoch + 25000000 gives 2
    // seconds.
    constexpr uint64_t kEpoch = 116444736000000000ull;
    // The subtraction is unsigned: an earlier time would wrap to a huge value and come out as the
    // maximum instead of 0.
    if (ft < kEpoch) return 0;
    uint64_t s = (ft - kEpoch) / 10000000u;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s);
}

// Extra records of a file or service header. An unknown or malformed crypt
// version makes the member unreadable but still listable, so it is kept as
// "encrypted" with a KDF count no derivation accepts.
bool parseFileExtra(support::ByteReader& r, Member& m) {
    while (r.remaining() > 0) {
        uint64_t size = 0;
        if (!readVint(r, size)) return false;
        // Some writers leave the extra area zero-filled; nothing useful follows.
        if (size == 0) return true;
        if (size > r.remaining()) return false;
        // The record gets a reader of its own and the outer one skips the declared size, so fields
        // left unread in one record cannot shift the start of the next.
        support::ByteReader rec(r.current(), size_t(size));
        r.skip(size_t(size));
        uint64_t type = 0;
        if (!readVint(rec, type)) return false;
        switch (type) {
            case kRecordCrypt:
                m.encrypted = true;
                if (!readCryptRecord(rec, m.crypt, true)) m.crypt.kdfCount = 0xFF;
                break;
            case kRecordHash: {
                uint64_t hashType = 0;
                // Another hash type or a short record is not an error; the member is just left
                // without a hash.
                if (readVint(rec, hashType) && hashType == 0 && rec.readBytes(m.hash, 32))
                    m.hasHash = true;
                break;
            }
            case kRecordTime: {
                uint64_t flags = 0;
                // A time already taken from the fixed part of the file header wins over this
                // record.
                if (!readVint(rec, flags) || !(flags & 0x0002) || m.hasUnixTime) break;
                if (flags & 0x0001) {
                    uint32_t t = 0;
                    if (rec.readU32le(t)) {
                        m.unixTime = t;
                        m.hasUnixTime = true;
                    }
                } else {
                    uint64_t ft = 0;
                    if (rec.readU64le(ft)) {
                        m.unixTime = unixFromFiletime(ft);
                        m.hasUnixTime = true;
                    }
                }
                break;
            }
            case kRecordVersion: {
                // An older version of a file: named "name;N", as archivers show it,
                // so that the plain name means the current version.
                uint64_t flags = 0, number = 0;
                if (readVint(rec, flags) && readVint(rec, number)) m.version = number;
                break;
            }
            case kRecordRedirection: {
                uint64_t kind = 0, flags = 0, length = 0;
                // Damage here fails the whole header, unlike in the hash, time and version
                // records, because the member would otherwise pass for an ordinary file.
                if (!readVint(rec, kind) || !readVint(rec, flags) || !readVint(rec, length) ||
                    length > rec.remaining())
                    return false;
                const uint8_t* p = rec.take(size_t(length));
                m.target.assign(reinterpret_cast<const char*>(p), size_t(length));
                // Unknown kinds are links of some sort: no bytes of their own.
                m.redirection = kind >= 1 && kind <= 5 ? Redirection(kind) : Redirection::UnixSymlink;
                break;
            }
            default: break;
        }
    }
    return true;
}

}  // namespace

// Bits 10 to 14 of the compression field give a power of two times 128 KiB. Algorithm 1 adds f
// thirty-seconds of that, with f from bits 15 to 19: n = 3 and f = 8 make 1 MiB + 256 KiB.
uint64_t Member::dictionarySize() const {
    unsigned n = unsigned(compression >> kCompDictShift) & 0x1F;
    uint64_t base = uint64_t(128) * 1024;
    // For algorithm 0 the largest defined value is n = 15, which is 4 GiB.
    if (algorithm() == 0) return n <= 15 ? base << n : UINT64_MAX;
    if (algorithm() == 1) {
        uint64_t d = base << n;
        unsigned f = unsigned(compression >> kCompFractionShift) & 0x1F;
        return d + f * (d / 32);
    }
    return UINT64_MAX;
}

bool Archive::isRar5() const {
    uint8_t sig[8];
    return src_.read(0, sig, 8) && std::memcmp(sig, kSignature, 8) == 0;
}

// A header is a 4-byte CRC, a vint size and that many bytes; when encrypted, a 16-byte IV precedes
// it and padding fills the last cipher block. The first 16 bytes are read to learn the size, then
// the header is read again as a whole. The outputs are set on Ok alone, and *next does not yet
// include the data area, whose size the caller parses.
Status Archive::readHeader(uint64_t offset, uint64_t* next, uint64_t* dataOffset) {
    uint64_t size = src_.size();
    if (offset > size) return Status::Truncated;
    uint64_t avail = size - offset;
    uint8_t head[16];
    uint64_t ivBytes = headersEncrypted_ ? 16 : 0;
    uint8_t iv[16];
    if (headersEncrypted_) {
        // The IV and one cipher block are the least an encrypted header can occupy.
        if (avail < 32 || !src_.read(offset, iv, 16) || !src_.read(offset + 16, head, 16))
            return Status::Truncated;
        CbcDecryptor d;
        if (!d.init(headerKey_, iv) || !d.decrypt(head, head, 16)) return Status::OutOfMemory;
    } else {
        size_t n = avail < 16 ? size_t(avail) : 16;
        // Four CRC bytes, one size byte and one byte of header are the minimum.
        if (n < 6 || !src_.read(offset, head, n)) return Status::Truncated;
        // The reader below spans 12 bytes whatever was read. A size field that runs into these
        // zeros makes total exceed avail and is refused further down.
        std::memset(head + n, 0, 16 - n);
    }
    support::ByteReader hr(head + 4, 12);
    uint64_t headerSize = 0;
    if (!readVint(hr, headerSize) || headerSize == 0 || headerSize > kMaxHeaderSize)
        return Status::BadData;
    size_t sizeLen = hr.position();
    uint64_t total = 4 + sizeLen + headerSize;
    // Whole cipher blocks: a total of 35 occupies 48 bytes.
    uint64_t stored = headersEncrypted_ ? (total + 15) / 16 * 16 : total;
    if (stored > avail - ivBytes) return Status::Truncated;

    std::vector<uint8_t> raw(static_cast<size_t>(stored));
    if (!src_.read(offset + ivBytes, raw.data(), raw.size())) return Status::Truncated;
    if (headersEncrypted_) {
        // CBC chains from the IV, so decryption starts over with a fresh decryptor; raw holds the
        // first block as ciphertext again.
        CbcDecryptor d;
        if (!d.init(headerKey_, iv) || !d.decrypt(raw.data(), raw.data(), raw.size()))
            return Status::OutOfMemory;
    }
    uint32_t crc =
        uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
    // The CRC covers the size field and the body but not the padding, hence total and not stored.
    if (crc32Of(raw.data() + 4, size_t(total - 4)) != crc) return Status::BadData;
    header_.assign(raw.begin() + 4 + long(sizeLen), raw.begin() + long(total));
    *dataOffset = offset + ivBytes + stored;
    *next = *dataOffset;
    return Status::Ok;
}

namespace {

struct Common {
    uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
    size_t bodyEnd = 0;  // where the extra area starts
};

// A size whose flag is clear is not written, so c keeps the value it came with.
bool parseCommon(support::ByteReader& r, Common& c) {
    if (!readVint(r, c.type) || !readVint(r, c.flags)) return false;
    if ((c.flags & kHeaderExtra) && !readVint(r, c.extraSize)) return false;
    if ((c.flags & kHeaderData) && !readVint(r, c.dataSize)) return false;
    if (c.extraSize > r.remaining()) return false;
    // The extra area is the tail of the header: 50 bytes with 12 of extra give a bodyEnd of 38.
    c.bodyEnd = r.size() - size_t(c.extraSize);
    return true;
}

}  // namespace

Status Archive::open(const char* password) {
    // Stays true until the last step, so after a failed open next returns NotFound and reads
    // nothing.
    done_ = true;
    password_ = password ? password : "";
    headersEncrypted_ = false;
    if (!isRar5()) return Status::NotRar;

    uint64_t offset = 8, next = 0, dataOffset = 0;
    Status status = readHeader(offset, &next, &dataOffset);
    if (status != Status::Ok) return Status::BadMainHeader;
    support::ByteReader r(header_.data(), header_.size());
    Common c;
    if (!parseCommon(r, c)) return Status::BadMainHeader;

    if (c.type == kTypeEncryption) {
        CryptParams params;
        if (!readCryptRecord(r, params, false)) return Status::UnsupportedMethod;
        if (password_.empty()) return Status::EncryptedHeaders;
        params.keyedChecksums = false;
        const Keys* keys = nullptr;
        status = keys_.get(password_, params, &keys);
        if (status != Status::Ok) return status;
        // Copied, so that readHeader does not depend on how long the cache entry lives.
        std::memcpy(headerKey_, keys->key, 32);
        // Must be set before the main header is read: from here on an IV precedes each header, and
        // readHeader goes by this flag.
        headersEncrypted_ = true;
        offset = next + c.dataSize;
        if (readHeader(offset, &next, &dataOffset) != Status::Ok) return Status::BadMainHeader;
        r = support::ByteReader(header_.data(), header_.size());
        if (!parseCommon(r, c)) return Status::BadMainHeader;
    }
    if (c.type != kTypeMain) return Status::BadMainHeader;
    uint64_t archiveFlags = 0;
    if (!readVint(r, archiveFlags)) return Status::BadMainHeader;
    if (archiveFlags & kArchiveVolume) return Status::Volume;
    // readHeader guarantees that next lies within the source, so the subtraction cannot wrap,
    // while next + c.dataSize could.
    if (c.dataSize > src_.size() - next) return Status::BadMainHeader;
    pos_ = next + c.dataSize;
    index_ = 0;
    done_ = false;
    return Status::Ok;
}

// Every failure sets done_, so it is reported once and later calls return NotFound. m is untouched
// until a file header is reached and may be half filled on BadData.
Status Archive::next(Member& m) {
    while (!done_) {
        uint64_t next = 0, dataOffset = 0;
        Status status = readHeader(pos_, &next, &dataOffset);
        if (status != Status::Ok) {
            done_ = true;
            return status;
        }
        support::ByteReader r(header_.data(), header_.size());
        Common c;
        if (!parseCommon(r, c)) {
            done_ = true;
            return Status::BadData;
        }
        uint64_t left = src_.size() - dataOffset;
        if (c.dataSize > left) {
            // A member whose data runs past the end is still listed; nothing follows it.
            done_ = true;
        } else {
            pos_ = dataOffset + c.dataSize;
        }
        if (c.type == kTypeEnd) {
            done_ = true;
            return Status::NotFound;
        }
        // Service headers (comment, quick open, recovery record, streams) and
        // types this reader does not know are skipped by their sizes.
        if (c.type != kTypeFile) continue;

        // Optional fields are written just when present, so a reused object would otherwise keep
        // values of the previous member.
        m = Member{};
        m.headerFlags = c.flags;
        m.dataOffset = dataOffset;
        m.dataSize = c.dataSize;
        uint64_t nameLength = 0;
        bool ok = readVint(r, m.fileFlags) && readVint(r, m.unpackedSize) && readVint(r, m.attributes);
        // Time and CRC, when flagged, sit between the attributes and the compression field, so the
        // order of these reads is fixed.
        if (ok && (m.fileFlags & kFileUnixTime)) {
            ok = r.readU32le(m.unixTime);
            m.hasUnixTime = ok;
        }
        if (ok && (m.fileFlags & kFileCrc)) {
            ok = r.readU32le(m.crc);
            m.hasCrc = ok;
        }
        ok = ok && readVint(r, m.compression) && readVint(r, m.hostOs) && readVint(r, nameLength);
        // The name has to end before the extra area: at position 20 with bodyEnd 38 it may take 18
        // bytes. The position is tested first to keep the subtraction from wrapping.
        if (!ok || r.position() > c.bodyEnd || nameLength > c.bodyEnd - r.position() ||
            nameLength > 0xFF00) {
            done_ = true;
            return Status::BadData;
        }
        const uint8_t* name = r.take(size_t(nameLength));
        m.name.assign(reinterpret_cast<const char*>(name), size_t(nameLength));
        support::ByteReader extra(header_.data() + c.bodyEnd, size_t(c.extraSize));
        if (!parseFileExtra(extra, m)) {
            done_ = true;
            return Status::BadData;
        }
        // Done after the extra records, which supply the number: version 3 of a.txt is listed as
        // a.txt;3.
        if (m.version) m.name += ";" + std::to_string(m.version);
        m.index = index_++;
        return Status::Ok;
    }
    return Status::NotFound;
}

}  // namespace rar::v5
