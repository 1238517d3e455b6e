// RAR 5 archives through the library's in-memory calls: list with and
// without a password, then extract every listed member with the empty
// password and with "password" (the one the encrypted seeds use).
//
// Mutated headers almost never keep their CRC-32, so an input whose header
// CRCs do not hold runs a second time with the CRCs of its plain headers
// recomputed. An input that is not a RAR 5 archive at all goes straight into
// the decoder as one member's compressed stream, so that the block, table,
// match and filter code is reached without any header in the way.
//
// The seeds derive their keys with 2^15 rounds, which would cut the fuzzer's
// pace to a few inputs a second. The second run therefore also lowers every
// KDF count to 2^0 and writes the check value that "password" gives then, so
// that the encrypted paths (check value, CBC framing, decoding of what the
// other key makes of the data) are reached at full speed.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "rar/rar.h"
#include "rar5/unpack.h"

namespace {

constexpr uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

bool vint(const std::vector<uint8_t>& b, size_t& pos, size_t end, uint64_t& v) {
    v = 0;
    for (unsigned i = 0; i < 10 && pos < end; ++i) {
        uint8_t x = b[pos++];
        v |= uint64_t(x & 0x7F) << (7 * i);
        if (!(x & 0x80)) return true;
    }
    return false;
}

// An encryption record at `p` (version, flags, KDF count, salt[, IV], check).
bool cheapenKdf(std::vector<uint8_t>& b, size_t p, size_t end, bool withIv) {
    uint64_t version = 0, flags = 0;
    if (!vint(b, p, end, version) || !vint(b, p, end, flags)) return false;
    size_t need = 1 + 16 + (withIv ? 16 : 0) + ((flags & 1) ? 12 : 0);
    if (end - p < need) return false;
    bool changed = b[p] != 0;
    b[p] = 0;
    if (!(flags & 1)) return changed;
    const uint8_t* salt = &b[p + 1];
    uint8_t* check = &b[p + 1 + 16 + (withIv ? 16 : 0)];
    uint8_t value[32], folded[8] = {}, digest[32];
    static const char kPassword[] = "password";
    if (PKCS5_PBKDF2_HMAC(kPassword, 8, salt, 16, 1 + 32, EVP_sha256(), 32, value) != 1) return changed;
    for (unsigned i = 0; i < 32; ++i) folded[i % 8] ^= value[i];
    SHA256(folded, 8, digest);
    if (std::memcmp(check, folded, 8) != 0 || std::memcmp(check + 8, digest, 4) != 0) changed = true;
    std::memcpy(check, folded, 8);
    std::memcpy(check + 8, digest, 4);
    return changed;
}

// Walks the plain headers, lowers their KDF counts and rewrites their CRCs;
// true when anything changed.
bool fixHeaderCrcs(std::vector<uint8_t>& b) {
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return false;
    bool changed = false;
    size_t pos = 8;
    for (unsigned n = 0; n < 4096 && b.size() - pos >= 6; ++n) {
        size_t at = pos + 4;
        uint64_t size = 0, type = 0, flags = 0, extra = 0, data = 0;
        if (!vint(b, at, b.size(), size) || size == 0 || size > b.size() - at) break;
        size_t end = at + size_t(size);
        bool ok = vint(b, at, end, type) && vint(b, at, end, flags);
        if (ok && type == 4) changed = cheapenKdf(b, at, end, false) || changed;
        if (ok && (flags & 1)) ok = vint(b, at, end, extra) && extra <= end - at;
        if (ok && (flags & 2)) ok = vint(b, at, end, data);
        if (ok && (type == 2 || type == 3) && extra > 0) {
            // Extra records: size, type, data.
            for (size_t r = end - size_t(extra); r < end;) {
                uint64_t recSize = 0, recType = 0;
                if (!vint(b, r, end, recSize) || recSize == 0 || recSize > end - r) break;
                size_t recEnd = r + size_t(recSize);
                if (vint(b, r, recEnd, recType) && recType == 1)
                    changed = cheapenKdf(b, r, recEnd, true) || changed;
                r = recEnd;
            }
        }
        uLong crc = crc32(0L, &b[pos + 4], uInt(end - pos - 4));
        uint8_t le[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
        if (std::memcmp(&b[pos], le, 4) != 0) {
            std::memcpy(&b[pos], le, 4);
            changed = true;
        }
        // An encryption header makes everything after it ciphertext.
        if (!ok || type == 4 || type == 5) break;
        if (data > b.size() - end) break;
        pos = end + size_t(data);
    }
    return changed;
}

void runArchive(const uint8_t* data, size_t size, bool withPassword) {
    for (const char* listPassword : {"", "password"}) {
        if (listPassword[0] && !withPassword) break;
        RarListNode* list = nullptr;
        const int count = rarListFilesWithPasswordMem(data, size, listPassword, &list);
        if ((count > 0) != (list != nullptr)) std::abort();
        int listed = 0;
        for (RarListNode* node = list; node; node = node->next) {
            ++listed;
            if (std::strlen(node->name) > node->nameLength) std::abort();
            // Every call walks the archive anew and replays solid groups.
            if (listed > 16) continue;
            for (const char* password : {"", "password"}) {
                if ((listPassword[0] && !password[0]) || (password[0] && !withPassword)) continue;
                uint8_t* member = nullptr;
                uint32_t memberSize = 0xDEADBEEF;
                const int ok = rarGetFileMem(&member, &memberSize, node->name, data, size, password);
                if (!ok) {
                    if (member || memberSize != 0) std::abort();
                    continue;
                }
                if (!member) std::abort();
                if (memberSize) {
                    volatile uint8_t sink = uint8_t(member[0] ^ member[memberSize - 1]);
                    (void)sink;
                }
                std::free(member);
            }
        }
        if (listed != count) std::abort();
        rarFreeList(list);
        // Without encrypted headers the password changes nothing in the list.
        if (count > 0) break;
    }
}

void runStream(const uint8_t* data, size_t size) {
    rar::MemorySource src(data, size);
    for (bool codes80 : {false, true}) {
        // One member decoded into its own output, then a second solid one
        // through a small ring so that the window wraps.
        {
            rar::v5::PackedInput in(src, 0, size);
            if (!in.init()) return;
            rar::v5::Decoder d(1u << 20, 1u << 20, true);
            uint64_t produced = 0;
            (void)d.decodeMember(in, false, codes80, 1u << 20, false, nullptr, &produced);
            std::free(d.takeDirect());
        }
        {
            rar::v5::Decoder d(4096, 1u << 20, false);
            rar::v5::GrowBuffer out;
            out.setLimit(1u << 20);
            for (int member = 0; member < 2; ++member) {
                rar::v5::PackedInput in(src, 0, size);
                if (!in.init()) return;
                uint64_t produced = 0;
                if (d.decodeMember(in, member > 0, codes80, 1u << 20, false, member ? &out : nullptr,
                                   &produced) != rar::Status::Ok)
                    break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
        runStream(data, size);
        return 0;
    }
    // As it is, with the password only where no key derivation is costly.
    std::vector<uint8_t> fixed(data, data + size);
    bool changed = fixHeaderCrcs(fixed);
    runArchive(data, size, !changed);
    if (changed) {
        fixed.shrink_to_fit();
        runArchive(fixed.data(), fixed.size(), true);
    }
    return 0;
}
