#pragma once
// The three member ciphers of this archive family, chosen by unpack version:
// a byte stream cipher for 1.3, another for 1.5, a 128-bit block cipher for 2.0.
// All decrypt in place; the password is used as raw bytes.
#include <cstddef>
#include <cstdint>

namespace rar {

// The reflected CRC-32 table (polynomial 0xEDB88320) the ciphers are built on.
const uint32_t* crcTable();

class Crypt13 {
public:
    explicit Crypt13(const char* password);
    void decrypt(uint8_t* data, size_t size);

private:
    uint8_t key1_ = 0, key2_ = 0, key3_ = 0;
};

class Crypt15 {
public:
    explicit Crypt15(const char* password);
    void decrypt(uint8_t* data, size_t size);

private:
    uint16_t key_[4] = {};
};

class Crypt20 {
public:
    static constexpr size_t kBlockSize = 16;

    explicit Crypt20(const char* password);
    // Decrypts whole blocks only; a trailing partial block is left as it is.
    void decrypt(uint8_t* data, size_t size);
    const uint32_t* key() const { return key_; }
    const uint8_t* substitution() const { return sub_; }

private:
    void round(uint32_t* s, unsigned r) const;
    void cipherBlock(uint8_t* block, bool forward) const;
    void decryptBlock(uint8_t* block);
    void updateKeys(const uint8_t* block);
    uint32_t substitute(uint32_t x) const;

    uint32_t key_[4];
    uint8_t sub_[256];
};

}  // namespace rar
