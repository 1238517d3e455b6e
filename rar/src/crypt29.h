#pragma once
// AES-128-CBC of version 2.9 archives: key and IV come from the password
// (as UTF-16LE) and an 8-byte salt through 2^18 rounds of SHA-1. The
// primitives are libcrypto's.
#include <cstddef>
#include <cstdint>

#include "packed_stream.h"

namespace rar {

struct AesKey29 {
    uint8_t key[16];
    uint8_t iv[16];
};

// False when the password is not valid UTF-8 or libcrypto fails.
[[nodiscard]] bool deriveKey29(const char* password, const uint8_t salt[8], AesKey29& out);

// Derived keys of one call, by salt: the archiver gives every header and
// member of an archive the same salt, and a derivation costs milliseconds.
// Nothing outlives the call: no password or key is kept between calls, and
// the keys are wiped when the cache goes.
class KeyCache29 {
public:
    explicit KeyCache29(const char* password) : password_(password) {}
    ~KeyCache29();
    KeyCache29(const KeyCache29&) = delete;
    KeyCache29& operator=(const KeyCache29&) = delete;
    [[nodiscard]] const AesKey29* get(const uint8_t salt[8]);

private:
    static constexpr unsigned kEntries = 4;
    struct Entry {
        uint8_t salt[8];
        AesKey29 key;
    };
    const char* password_;
    Entry entries_[kEntries] = {};
    unsigned used_ = 0;
    unsigned nextSlot_ = 0;
};

// CBC decryption continuing its chain across calls.
class Aes128Cbc final : public StreamCipher {
public:
    Aes128Cbc() = default;
    ~Aes128Cbc() override;
    Aes128Cbc(const Aes128Cbc&) = delete;
    Aes128Cbc& operator=(const Aes128Cbc&) = delete;

    [[nodiscard]] bool init(const AesKey29& key);
    size_t blockSize() const override { return 16; }
    void decrypt(uint8_t* data, size_t size) override;

private:
    void* ctx_ = nullptr;  // EVP_CIPHER_CTX
};

}  // namespace rar
