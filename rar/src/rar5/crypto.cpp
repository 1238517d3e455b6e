/*
 * Turns a password and a member's encryption parameters into an AES key and a checksum key,
 * decrypts CBC data, and computes the BLAKE2sp digests and keyed checksums that decoded data is
 * compared with. KeyCache::get() stands in front of Keys::derive(), so PBKDF2 runs again only when
 * an input has changed. CbcDecryptor needs a successful init() before decrypt(), and Blake2sp
 * takes its data through update() before final() writes the digest.
 */
#include "rar5/crypto.h"

#include <blake2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <new>

namespace rar::v5 {
namespace {

bool pbkdf2(const std::string& password, const uint8_t salt[16], unsigned iterations, uint8_t out[32]) {
    return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, 16, int(iterations),
                             EVP_sha256(), 32, out) == 1;
}

}  // namespace

Status Keys::derive(const std::string& password, const CryptParams& params) {
    if (params.kdfCount > kMaxKdfCount) return Status::UnsupportedMethod;
    // The count is an exponent: 15 means 32,768 rounds, and the largest accepted, 24, means
    // 16,777,216.
    unsigned rounds = 1u << params.kdfCount;
    if (params.hasCheck) {
        uint8_t digest[SHA256_DIGEST_LENGTH];
        SHA256(params.check, 8, digest);
        // A damaged check field says nothing; the data checksum decides then.
        if (std::memcmp(digest, params.check + 8, 4) == 0) {
            uint8_t value[32];
            // The AES key, the hash key and this check value share password and salt and differ
            // just in their rounds: +0, +16 and +32.
            if (!pbkdf2(password, params.salt, rounds + 32, value)) return Status::OutOfMemory;
            uint8_t folded[8] = {};
            // Folds four bytes into each of the eight: folded[1] is value[1] ^ value[9] ^
            // value[17] ^ value[25].
            for (unsigned i = 0; i < 32; ++i) folded[i % 8] ^= value[i];
            if (std::memcmp(folded, params.check, 8) != 0) return Status::WrongPassword;
        }
    }
    if (!pbkdf2(password, params.salt, rounds, key)) return Status::OutOfMemory;
    hasHashKey = params.keyedChecksums;
    if (hasHashKey && !pbkdf2(password, params.salt, rounds + 16, hashKey)) return Status::OutOfMemory;
    return Status::Ok;
}

KeyCache::~KeyCache() {
    if (!password_.empty()) OPENSSL_cleanse(&password_[0], password_.size());
    OPENSSL_cleanse(&keys_, sizeof keys_);
}

Status KeyCache::get(const std::string& password, const CryptParams& params, const Keys** out) {
    // The check value takes part in the key: members with the same salt may
    // still have been encrypted with different passwords.
    bool same = valid_ && password_ == password && kdfCount_ == params.kdfCount &&
                std::memcmp(salt_, params.salt, 16) == 0 && hasCheck_ == params.hasCheck &&
                (!params.hasCheck || std::memcmp(check_, params.check, 12) == 0) &&
                (hashKeyWanted_ || !params.keyedChecksums);
    // A cached entry that has the hash key also serves members without keyed checksums; one
    // derived without it must be derived again when a member needs it.
    if (!same) {
        valid_ = true;
        password_ = password;
        kdfCount_ = params.kdfCount;
        std::memcpy(salt_, params.salt, 16);
        hasCheck_ = params.hasCheck;
        std::memcpy(check_, params.check, 12);
        hashKeyWanted_ = params.keyedChecksums;
        status_ = keys_.derive(password, params);
    }
    *out = &keys_;
    // Failures are cached as well, so a wrong password costs PBKDF2 once for the same parameters.
    // The pointer handed out leads into the cache, and the next derivation overwrites what it
    // points to.
    return status_;
}

CbcDecryptor::~CbcDecryptor() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

bool CbcDecryptor::init(const uint8_t key[32], const uint8_t iv[16]) {
    if (!ctx_) ctx_ = EVP_CIPHER_CTX_new();
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
    if (!ctx) return false;
    if (EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) != 1) return false;
    // With padding on, OpenSSL would hold back the last block and decrypt() would get fewer bytes
    // than it passed in.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return true;
}

bool CbcDecryptor::decrypt(const uint8_t* in, uint8_t* out, size_t n) {
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
    if (!ctx || n % 16 != 0) return false;
    while (n > 0) {
        // OpenSSL takes the length as an int. 2^30 fits and is a multiple of 16, so no block is
        // split between rounds.
        int chunk = n > (1u << 30) ? int(1u << 30) : int(n);
        int got = 0;
        if (EVP_DecryptUpdate(ctx, out, &got, in, chunk) != 1 || got != chunk) return false;
        in += chunk;
        out += chunk;
        n -= size_t(chunk);
    }
    return true;
}

uint32_t keyedCrc(const uint8_t hashKey[32], uint32_t crc) {
    uint8_t msg[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    uint8_t mac[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), hashKey, 32, msg, 4, mac, &len);
    uint32_t v = 0;
    // MAC bytes 0, 4, 8 and so on fold into the lowest byte, 1, 5, 9 into the next: 32 bytes
    // become 4.
    for (unsigned i = 0; i < 32; ++i) v ^= uint32_t(mac[i]) << (8 * (i % 4));
    return v;
}

void keyedHash(const uint8_t hashKey[32], const uint8_t digest[32], uint8_t out[32]) {
    unsigned len = 0;
    HMAC(EVP_sha256(), hashKey, 32, digest, 32, out, &len);
}

Blake2sp::Blake2sp() : state_(new (std::nothrow) blake2sp_state) {
    if (state_) blake2sp_init(static_cast<blake2sp_state*>(state_), 32);
}

Blake2sp::~Blake2sp() { delete static_cast<blake2sp_state*>(state_); }

void Blake2sp::update(const uint8_t* data, size_t n) {
    if (state_ && n) blake2sp_update(static_cast<blake2sp_state*>(state_), data, n);
}

void Blake2sp::final(uint8_t out[32]) {
    if (state_) {
        blake2sp_final(static_cast<blake2sp_state*>(state_), out, 32);
    } else {
        // Reached when the constructor could not allocate the state; the caller still gets defined
        // bytes.
        std::memset(out, 0, 32);
    }
}

}  // namespace rar::v5
