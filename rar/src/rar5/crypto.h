#pragma once
// AES-256 keys of RAR 5 members and headers, the password check, keyed
// checksums and BLAKE2sp. Every primitive comes from libcrypto or libb2.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rar_status.h"

namespace rar::v5 {

constexpr unsigned kMaxKdfCount = 24;

// The encryption parameters of a member (file encryption record) or of the
// archive's headers (archive encryption header). Headers carry no IV here.
struct CryptParams {
    uint8_t kdfCount = 0;
    bool hasCheck = false;
    bool keyedChecksums = false;
    uint8_t salt[16] = {};
    uint8_t iv[16] = {};
    uint8_t check[12] = {};
};

// Keys derived from one password and salt. derive() fails with WrongPassword
// when the stored check value is intact and does not match, before any
// ciphertext is touched.
struct Keys {
    uint8_t key[32] = {};
    uint8_t hashKey[32] = {};
    bool hasHashKey = false;
    [[nodiscard]] Status derive(const std::string& password, const CryptParams& params);
};

// Remembers the last derivation, since members of one archive usually share
// salt and count; keeps the cost of PBKDF2 to once per archive. It lives for
// one call, and wipes the password and keys when it goes.
class KeyCache {
public:
    KeyCache() = default;
    ~KeyCache();
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;
    [[nodiscard]] Status get(const std::string& password, const CryptParams& params, const Keys** out);

private:
    bool valid_ = false;
    std::string password_;
    uint8_t salt_[16] = {};
    uint8_t kdfCount_ = 0;
    bool hasCheck_ = false;
    uint8_t check_[12] = {};
    bool hashKeyWanted_ = false;
    Status status_ = Status::Ok;
    Keys keys_;
};

// AES-256-CBC decryption of whole blocks, continuing the chain across calls.
class CbcDecryptor {
public:
    CbcDecryptor() = default;
    ~CbcDecryptor();
    CbcDecryptor(const CbcDecryptor&) = delete;
    CbcDecryptor& operator=(const CbcDecryptor&) = delete;

    [[nodiscard]] bool init(const uint8_t key[32], const uint8_t iv[16]);
    // n must be a multiple of 16; in and out may be the same buffer.
    [[nodiscard]] bool decrypt(const uint8_t* in, uint8_t* out, size_t n);

private:
    void* ctx_ = nullptr;
};

// The stored form of a CRC-32 or BLAKE2sp value of a member whose checksums are keyed.
uint32_t keyedCrc(const uint8_t hashKey[32], uint32_t crc);
void keyedHash(const uint8_t hashKey[32], const uint8_t digest[32], uint8_t out[32]);

// Incremental BLAKE2sp with a 32-byte digest.
class Blake2sp {
public:
    Blake2sp();
    ~Blake2sp();
    Blake2sp(const Blake2sp&) = delete;
    Blake2sp& operator=(const Blake2sp&) = delete;
    void update(const uint8_t* data, size_t n);
    void final(uint8_t out[32]);

private:
    void* state_;
};

}  // namespace rar::v5
