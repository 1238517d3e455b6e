#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "byte_source.h"
#include "crypt.h"
#include "crypt29.h"
#include "packed_stream.h"
#include "rar5/rar5.h"
#include "rar_internal.h"
#include "support/checked.h"
#include "unpack.h"
#include "unpack29.h"

namespace rar {
namespace {

// No 1.5, 2.0 or 2.9 LZ stream produces more than a few thousand bytes per
// packed byte (the longest match is 260 bytes for a one-bit repeat code); a
// member claiming more is refused before its output is allocated.
constexpr uint64_t kMaxExpansion = 4096;
constexpr uint32_t kMinWindow29 = 1u << 16;

bool isCompressed(const MemberHeader& m) { return m.method != kMethodStored; }
bool isVersion29(const MemberHeader& m) { return m.unpVer == 29 || m.unpVer == 36; }
bool knownVersion(uint8_t v) { return (v >= 13 && v <= 20) || v == 26 || v == 29 || v == 36; }

// What every member must pass before its data is touched, whether it is the
// one asked for or one decoded on the way to it in a solid group.
Status checkMember(const MemberHeader& m, const char* password) {
    if (m.isDirectory()) return Status::Directory;
    if (m.isLink()) return Status::Link;
    if (m.flags & (kFileSplitBefore | kFileSplitAfter)) return Status::SplitMember;
    if (!knownVersion(m.unpVer)) return Status::UnsupportedVersion;
    if (m.method < kMethodStored || m.method > kMethodBest) return Status::UnsupportedMethod;
    // The API's sizes are 32-bit.
    if (m.highPackSize != 0 || m.highUnpSize != 0) return Status::TooLarge;
    if (m.unpSize > support::kMaxMemberBytes) return Status::TooLarge;
    if (!m.dataComplete) return Status::Truncated;
    if ((m.flags & kFileEncrypted) && m.unpVer >= 29) {
        if (password[0] == '\0') return Status::Encrypted;
        if (!m.hasSalt) return Status::UnsupportedMethod;
    }
    if (isCompressed(m)) {
        if (m.unpSize > m.dataSize * kMaxExpansion) return Status::TooLarge;
    } else if (m.unpSize > m.dataSize) {
        return Status::Truncated;
    }
    return Status::Ok;
}

template <class Cipher, size_t kBlock>
class LegacyCipher final : public StreamCipher {
public:
    explicit LegacyCipher(const char* password) : cipher_(password) {}
    size_t blockSize() const override { return kBlock; }
    void decrypt(uint8_t* data, size_t size) override { cipher_.decrypt(data, size); }

private:
    Cipher cipher_;
};

// The cipher a member's data needs, or null when it is read as stored.
class MemberCipher {
public:
    [[nodiscard]] Status prepare(const MemberHeader& m, const char* password, KeyCache29& keys) {
        cipher_.reset();
        if (!(m.flags & kFileEncrypted) || password[0] == '\0') return Status::Ok;
        if (m.unpVer >= 29) {
            const AesKey29* key = keys.get(m.salt);
            auto* aes = new (std::nothrow) Aes128Cbc;
            cipher_.reset(aes);
            if (!aes) return Status::OutOfMemory;
            if (!key || !aes->init(*key)) return Status::BadPassword;
        } else if (m.unpVer == 13) {
            cipher_.reset(new (std::nothrow) LegacyCipher<Crypt13, 1>(password));
        } else if (m.unpVer < 16) {
            cipher_.reset(new (std::nothrow) LegacyCipher<Crypt15, 1>(password));
        } else {
            cipher_.reset(new (std::nothrow) LegacyCipher<Crypt20, Crypt20::kBlockSize>(password));
        }
        return cipher_ ? Status::Ok : Status::OutOfMemory;
    }
    StreamCipher* get() const { return cipher_.get(); }

private:
    std::unique_ptr<StreamCipher> cipher_;
};

// The decoders one extraction may need, allocated on first use.
struct Decoders {
    std::unique_ptr<Unpacker> v20;
    std::unique_ptr<Unpack29> v29;
    uint32_t window29 = 0;
};

Status unpackMember(Decoders& d, const MemberHeader& m, const ByteSource& source, const char* password,
                    KeyCache29& keys, bool solid, uint8_t* out) {
    MemberCipher cipher;
    Status status = cipher.prepare(m, password, keys);
    if (status != Status::Ok) return status;
    PackedStream packed(source, m.dataOffset, m.dataSize, cipher.get());
    if (!isCompressed(m)) {
        if (m.unpSize > packed.size()) return Status::Truncated;
        // A block cipher hands out whole blocks: decrypted data goes through
        // a bounce buffer and only the member's bytes are kept.
        uint8_t bounce[4096];
        for (uint32_t done = 0; done < m.unpSize;) {
            const size_t want = m.unpSize - done;
            const bool direct = out && !cipher.get();
            size_t got = packed.read(direct ? out + done : bounce, direct ? want : sizeof bounce);
            if (got == 0) return Status::Truncated;
            if (got > want) got = want;
            if (out && !direct) std::memcpy(out + done, bounce, got);
            done += uint32_t(got);
        }
        return Status::Ok;
    }
    if (isVersion29(m)) {
        if (!d.v29) {
            d.v29.reset(new (std::nothrow) Unpack29);
            if (!d.v29 || !d.v29->init(d.window29)) return Status::OutOfMemory;
#ifdef RAR_FUZZ_MODEL_LIMIT_MB
            // Sanitizer builds pay for every byte of a large block up front.
            d.v29->setModelLimit(uint32_t(RAR_FUZZ_MODEL_LIMIT_MB) << 20);
#endif
        }
        return d.v29->unpack(packed, m.unpSize, solid, out);
    }
    if (!d.v20) {
        d.v20.reset(new (std::nothrow) Unpacker);
        if (!d.v20 || !d.v20->init()) return Status::OutOfMemory;
    }
    // Version 13 and 14 members are taken as the 1.5 method, 16 to 26 as 2.0.
    if (m.unpVer < 16) return d.v20->unpack15(packed, m.unpSize, solid, out);
    return d.v20->unpack20(packed, m.unpSize, solid, out);
}

bool crcMatches(const uint8_t* data, uint32_t size, uint32_t expected) {
#ifdef RAR_FUZZ_IGNORE_CRC
    (void)data;
    (void)size;
    (void)expected;
    return true;
#else
    uLong crc = crc32(0L, Z_NULL, 0);
    if (size) crc = crc32(crc, data, uInt(size));
    return uint32_t(crc) == expected;
#endif
}

bool takesPartInSolid(const MemberHeader& m) {
    return m.unpSize != 0 && !m.isDirectory() && isCompressed(m);
}

uint32_t roundUpPow2(uint64_t n) {
    uint32_t w = kMinWindow29;
    while (w < n && w < Unpack29::kMaxWindow) w <<= 1;
    return w;
}

// Decodes the members of the target's solid group that come before it, only
// for the state they leave in the window and tables.
Status replaySolidGroup(Decoders& d, const ByteSource& source, KeyCache29& keys, unsigned groupStart,
                        unsigned target, const char* password, bool& decodedAny) {
    ArchiveReader reader(source, password[0] ? &keys : nullptr);
    if (reader.open() != Status::Ok) return Status::BadMainHeader;
    MemberHeader m{};
    while (reader.next(m) && m.index < target) {
        if (m.index < groupStart || !takesPartInSolid(m)) continue;
        Status status = checkMember(m, password);
        if (status != Status::Ok) return status;
        bool solid = decodedAny && reader.continuesSolid(m);
        status = unpackMember(d, m, source, password, keys, solid, nullptr);
        if (status != Status::Ok) return status;
        decodedAny = true;
    }
    return Status::Ok;
}

}  // namespace

Status extractMember(const ByteSource& source, const char* name, const char* password, uint8_t** out,
                     uint32_t* outSize) {
    *out = nullptr;
    *outSize = 0;
    if (!name) return Status::BadArgument;
    if (!password) password = "";

    KeyCache29 keys(password);
    ArchiveReader reader(source, password[0] ? &keys : nullptr);
    Status status = reader.open();
    if (status != Status::Ok) return status;

    // Find the first match, remembering where its solid group starts and how
    // much window the group needs: no more than its dictionary, and no more
    // than the bytes it produces up to the member.
    MemberHeader m{};
    unsigned groupStart = 0;
    uint64_t groupBytes = 0;
    uint32_t groupDictionary = 0;
    bool found = false;
    while (reader.next(m)) {
        // Stored members and directories neither use nor change the
        // decoder state: only a compressed member starts a group.
        if (!reader.continuesSolid(m) && takesPartInSolid(m)) {
            groupStart = m.index;
            groupBytes = 0;
            groupDictionary = 0;
        }
        if (takesPartInSolid(m)) {
            groupBytes += m.unpSize;
            if (m.dictionarySize() > groupDictionary) groupDictionary = m.dictionarySize();
        }
        if (namesMatch(m.name, name)) {
            found = true;
            break;
        }
    }
    if (!found) return Status::NotFound;
    status = checkMember(m, password);
    if (status != Status::Ok) return status;

    auto* block = static_cast<uint8_t*>(std::malloc(m.unpSize ? m.unpSize : 1));
    if (!block) return Status::OutOfMemory;

    Decoders decoders;
    decoders.window29 = roundUpPow2(groupBytes < groupDictionary ? groupBytes : groupDictionary);
    const bool solid = isCompressed(m) && reader.continuesSolid(m);
    bool decodedAny = false;
    if (solid && m.unpSize > 0)
        status = replaySolidGroup(decoders, source, keys, groupStart, m.index, password, decodedAny);
    if (status == Status::Ok)
        status = unpackMember(decoders, m, source, password, keys, solid && decodedAny, block);

    if (status == Status::Ok && !crcMatches(block, m.unpSize, m.crc)) status = Status::CrcMismatch;
    if (status != Status::Ok) {
        std::free(block);
        return status;
    }
    *out = block;
    *outSize = m.unpSize;
    return Status::Ok;
}

}  // namespace rar

// RAR 5 archives have their own reader; every entry point hands them over
// before the older format's code looks at the bytes.
namespace {

bool rar5List(const rar::ByteSource& src, const char* password, RarListNode** out, int* count) {
    if (!rar::v5::isRar5(src)) return false;
    *count = 0;
    (void)rar::v5::listArchive(src, password ? password : "", out, count);
    return true;
}

bool rar5Get(const rar::ByteSource& src, const char* name, const char* password, uint8_t** out,
             uint32_t* size, int* ok) {
    if (!rar::v5::isRar5(src)) return false;
    *ok = rar::v5::extractMember(src, name, password ? password : "", out, size) == rar::Status::Ok;
    return true;
}

}  // namespace

extern "C" {

int rarListFilesWithPasswordMem(const uint8_t* data, size_t size, const char* password,
                                RarListNode** out) {
    if (!out || (!data && size)) return 0;
    if (!password) password = "";
    rar::MemorySource source(data, size);
    int count = 0;
    if (!rar5List(source, password, out, &count)) (void)rar::listArchive(source, password, out, &count);
    return count;
}

int rarListFilesWithPassword(const char* archivePath, const char* password, RarListNode** out) {
    if (!out) return 0;
    if (!password) password = "";
    rar::FileSource source;
    if (source.open(archivePath) != rar::Status::Ok) return 0;
    int count = 0;
    if (!rar5List(source, password, out, &count)) (void)rar::listArchive(source, password, out, &count);
    return count;
}

int rarListFilesMem(const uint8_t* data, size_t size, RarListNode** out) {
    return rarListFilesWithPasswordMem(data, size, "", out);
}

int rarListFiles(const char* archivePath, RarListNode** out) {
    return rarListFilesWithPassword(archivePath, "", out);
}

void rarFreeList(RarListNode* first) { rar::freeList(first); }

int rarGetFileMem(uint8_t** out, uint32_t* size, const char* memberName, const uint8_t* data,
                  size_t dataSize, const char* password) {
    if (!out || !size) return 0;
    *out = nullptr;
    *size = 0;
    if (!data && dataSize) return 0;
    if (!password) password = "";
    rar::MemorySource source(data, dataSize);
    int ok = 0;
    if (rar5Get(source, memberName, password, out, size, &ok)) return ok;
    return rar::extractMember(source, memberName, password, out, size) == rar::Status::Ok;
}

int rarGetFile(uint8_t** out, uint32_t* size, const char* memberName, const char* archivePath,
               const char* password) {
    if (!out || !size) return 0;
    *out = nullptr;
    *size = 0;
    if (!password) password = "";
    rar::FileSource source;
    if (source.open(archivePath) != rar::Status::Ok) return 0;
    int ok = 0;
    if (rar5Get(source, memberName, password, out, size, &ok)) return ok;
    return rar::extractMember(source, memberName, password, out, size) == rar::Status::Ok;
}

}  // extern "C"
