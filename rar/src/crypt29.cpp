/*
 * Turns a password and a salt into an AES key and IV, keeps recent results by salt, and decrypts
 * data with them. A lookup that misses runs the derivation: the password becomes UTF-16LE, the
 * salt is appended, and SHA-1 hashes that seed with a round counter. The cipher's init takes the
 * resulting pair and must succeed before decrypt is called. Each decrypt call carries on the CBC
 * chain of the last, so chunks must come in stream order.
 */
#include "crypt29.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace rar {
namespace {

constexpr uint32_t kRounds = 0x40000;
constexpr uint32_t kIvStep = kRounds / 16;

// UTF-8 to UTF-16LE code units; false for malformed input.
bool utf16le(const char* s, std::vector<uint8_t>& out) {
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    auto unit = [&](uint32_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    while (*p) {
        uint32_t c = *p++;
        unsigned extra = 0;
        if (c < 0x80) {
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07, extra = 3;
        } else {
            return false;
        }
        for (unsigned i = 0; i < extra; ++i) {
            // The terminating zero is no continuation byte, so a sequence cut off by the string's
            // end fails here before the pointer moves past it.
            if ((*p & 0xC0) != 0x80) return false;
            c = c << 6 | (*p++ & 0x3F);
        }
        if (c >= 0x10000) {
            if (c > 0x10FFFF) return false;
            // Values above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D
            // and 0xDE00.
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return true;
}

}  // namespace

bool deriveKey29(const char* password, const uint8_t salt[8], AesKey29& out) {
    std::vector<uint8_t> seed;
    if (!utf16le(password, seed)) return false;
    seed.insert(seed.end(), salt, salt + 8);

    // The rounds between two IV bytes are fed as one buffer: the digest only
    // depends on the bytes, not on how they were split into updates.
    const size_t roundSize = seed.size() + 3;
    // An 8-letter ASCII password makes a round of 16 + 8 + 3 = 27 bytes, so the buffer takes 27 *
    // 16384 = 442368 bytes.
    std::vector<uint8_t> chunk(roundSize * kIvStep);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    bool ok = ctx && copy && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digestSize = 0;
    for (uint32_t step = 0; ok && step < 16; ++step) {
        uint32_t first = step * kIvStep;
        // Round `first` alone, then the IV byte, then the rest of the step.
        for (uint32_t i = 0; i < kIvStep; ++i) {
            uint8_t* r = &chunk[i * roundSize];
            std::memcpy(r, seed.data(), seed.size());
            uint32_t n = first + i;
            r[seed.size()] = uint8_t(n);
            r[seed.size() + 1] = uint8_t(n >> 8);
            r[seed.size() + 2] = uint8_t(n >> 16);
        }
        // Finalising ends a hash, and the main one must go on, so the IV byte comes from a copy of
        // the context.
        ok = EVP_DigestUpdate(ctx, chunk.data(), roundSize) == 1 && EVP_MD_CTX_copy_ex(copy, ctx) == 1 &&
             EVP_DigestFinal_ex(copy, digest, &digestSize) == 1 && digestSize == 20 &&
             EVP_DigestUpdate(ctx, chunk.data() + roundSize, roundSize * (kIvStep - 1)) == 1;
        if (ok) out.iv[step] = digest[19];
    }
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &digestSize) == 1 && digestSize == 20;
    if (ok) {
        // Each 4-byte group is reversed: key[0..3] is digest[3], [2], [1], [0]. The last four of
        // the 20 bytes are not used for the key.
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b) out.key[w * 4 + b] = digest[w * 4 + 3 - b];
    }
    EVP_MD_CTX_free(copy);
    EVP_MD_CTX_free(ctx);
    return ok;
}

// The pointer refers to the cache entry itself. Slots are reused in turn, so after three more new
// salts the next miss writes over it.
const AesKey29* KeyCache29::get(const uint8_t salt[8]) {
    for (unsigned i = 0; i < used_; ++i)
        if (std::memcmp(entries_[i].salt, salt, 8) == 0) return &entries_[i].key;
    Entry& e = entries_[nextSlot_];
    if (!deriveKey29(password_, salt, e.key)) return nullptr;
    std::memcpy(e.salt, salt, 8);
    nextSlot_ = (nextSlot_ + 1) % kEntries;
    if (used_ < kEntries) ++used_;
    return &e.key;
}

KeyCache29::~KeyCache29() { OPENSSL_cleanse(entries_, sizeof entries_); }

Aes128Cbc::~Aes128Cbc() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

bool Aes128Cbc::init(const AesKey29& key) {
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
    // A context from an earlier init is reused; setting key and IV again starts a new chain.
    if (!ctx) ctx_ = ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return true;
}

void Aes128Cbc::decrypt(uint8_t* data, size_t size) {
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
    // Whole blocks with padding off: the output is exactly the input's length.
    while (size > 0) {
        // libcrypto takes the length as an int. 2^30 is a multiple of 16, so the split keeps
        // blocks whole.
        int n = size > (1u << 30) ? (1 << 30) : int(size);
        int outLen = 0;
        if (!ctx || EVP_DecryptUpdate(ctx, data, &outLen, data, n) != 1) {
            // The call cannot report failure, so the rest of the data is zeroed.
            std::memset(data, 0, size);
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

}  // namespace rar
