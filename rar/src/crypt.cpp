/*
 * Decrypts data in place with three password-keyed ciphers. Each constructor turns the password
 * into key state, and decrypt() advances that state as it goes, so an object must be given its
 * data once, in order and from the start. The first cipher uses byte arithmetic alone; the other
 * two draw on crcTable(). In the block cipher the ciphertext of each block also changes the keys
 * for the next, so blocks cannot be skipped or reordered.
 */
#include "crypt.h"

#include <cstring>

namespace rar {
namespace {

// Entry i is the remainder of the single byte i after eight shift steps. For 128 the bit reaches
// the bottom after seven shifts, so the entry is the polynomial itself.
struct CrcTable {
    uint32_t t[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
    }
};

uint16_t ror16(uint16_t x, unsigned n) { return uint16_t((x >> n) | (x << (16 - n))); }
// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the callers use 11 and 17.
uint32_t rol32(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Assembled byte by byte, so neither alignment nor host byte order matters.
uint32_t loadLe(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void storeLe(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Initial substitution table of the 2.0 block cipher.
constexpr uint8_t kInitSubst[256] = {
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  232, 1,   177, 233,
    14,  88,  219, 25,  223, 195, 244, 90,  87,  239, 153, 137, 255, 199, 147, 70,  92,  66,  246, 13,
    216, 40,  62,  29,  217, 230, 86,  6,   71,  24,  171, 196, 101, 113, 218, 123, 93,  91,  163, 178,
    202, 67,  44,  235, 107, 250, 75,  234, 49,  167, 125, 211, 83,  114, 157, 144, 32,  193, 143, 36,
    158, 124, 247, 187, 89,  214, 141, 47,  121, 228, 61,  130, 213, 194, 174, 251, 97,  110, 54,  229,
    115, 57,  152, 94,  105, 243, 212, 55,  209, 245, 63,  11,  164, 200, 31,  156, 81,  176, 227, 21,
    76,  99,  139, 188, 127, 17,  248, 51,  207, 120, 189, 210, 8,   226, 41,  72,  183, 203, 135, 165,
    166, 60,  98,  7,   122, 38,  155, 170, 69,  172, 252, 238, 39,  134, 59,  128, 236, 27,  240, 80,
    131, 3,   85,  206, 145, 79,  154, 142, 159, 220, 201, 133, 74,  64,  20,  129, 224, 185, 138, 103,
    173, 182, 43,  34,  254, 82,  198, 151, 231, 180, 58,  10,  118, 26,  102, 12,  50,  132, 22,  191,
    136, 111, 162, 179, 45,  4,   148, 108, 161, 56,  78,  126, 242, 222, 15,  175, 146, 23,  33,  241,
    181, 190, 77,  225, 0,   46,  169, 186, 68,  95,  237, 65,  53,  208, 253, 168, 9,   18,  100, 52,
    116, 184, 160, 96,  109, 37,  30,  106, 140, 104, 150, 5,   204, 117, 112, 84,
};

constexpr uint32_t kInitKey[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};
constexpr size_t kMaxPassword20 = 127;

}  // namespace

const uint32_t* crcTable() {
    // Built on the first call, which C++ makes thread-safe, and only read afterwards.
    static const CrcTable table;
    return table.t;
}

Crypt13::Crypt13(const char* password) {
    for (const char* p = password; *p; ++p) {
        uint8_t c = uint8_t(*p);
        key1_ = uint8_t(key1_ + c);
        key2_ = uint8_t(key2_ ^ c);
        key3_ = uint8_t(key3_ + c);
        // Rotates left by one bit, which makes this key depend on the order of the password bytes.
        // The password "a" (0x61) leaves 0x61, 0x61 and 0xC2.
        key3_ = uint8_t(key3_ << 1 | key3_ >> 7);
    }
}

void Crypt13::decrypt(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        // The order matters: key2_ moves first and feeds key1_. After password "a" they become
        // 0x23 and 0x84, so 0x84 is subtracted from the first byte.
        key2_ = uint8_t(key2_ + key3_);
        key1_ = uint8_t(key1_ + key2_);
        data[i] = uint8_t(data[i] - key1_);
    }
}

Crypt15::Crypt15(const char* password) {
    const uint32_t* t = crcTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (const char* p = password; *p; ++p) crc = t[(crc ^ uint8_t(*p)) & 0xFF] ^ (crc >> 8);
    // The CRC is used without the usual final inversion, low half first.
    key_[0] = uint16_t(crc);
    key_[1] = uint16_t(crc >> 16);
    for (const char* p = password; *p; ++p) {
        uint8_t c = uint8_t(*p);
        key_[2] = uint16_t(key_[2] ^ c ^ uint16_t(t[c]));
        key_[3] = uint16_t(key_[3] + c + (t[c] >> 16));
    }
}

void Crypt15::decrypt(uint8_t* data, size_t size) {
    const uint32_t* t = crcTable();
    for (size_t i = 0; i < size; ++i) {
        // The keys never depend on the data, so this is a pure XOR keystream and a buffer may be
        // split between calls at any byte.
        key_[0] = uint16_t(key_[0] + 0x1234);
        uint32_t v = t[(key_[0] >> 1) & 0xFF];
        key_[1] = uint16_t(key_[1] ^ uint16_t(v));
        key_[2] = uint16_t(key_[2] - (v >> 16));
        key_[0] = uint16_t(key_[0] ^ key_[2]);
        key_[3] = uint16_t(ror16(key_[3], 1) ^ key_[1]);
        key_[3] = ror16(key_[3], 1);
        key_[0] = uint16_t(key_[0] ^ key_[3]);
        data[i] = uint8_t(data[i] ^ (key_[0] >> 8));
    }
}

Crypt20::Crypt20(const char* password) {
    const uint32_t* t = crcTable();
    std::memcpy(key_, kInitKey, sizeof key_);
    std::memcpy(sub_, kInitSubst, sizeof sub_);

    // Zeroed and one byte longer than the longest password, so an odd length pairs its last byte
    // with zero, and the 16-byte steps below stay inside 128 bytes.
    uint8_t buf[kMaxPassword20 + 1] = {};
    size_t n = std::strlen(password);
    if (n > kMaxPassword20) n = kMaxPassword20;
    std::memcpy(buf, password, n);

    for (unsigned j = 0; j < 256; ++j) {
        for (size_t i = 0; i < n; i += 2) {
            unsigned a = t[(buf[i] - j) & 0xFF] & 0xFF;
            unsigned b = t[(buf[i + 1] + j) & 0xFF] & 0xFF;
            // Entries are only swapped, so sub_ stays a permutation. a climbs modulo 256 until it
            // meets b, at most 255 swaps: from 254 to 1 takes three.
            for (unsigned k = 1; a != b; ++k) {
                uint8_t tmp = sub_[a];
                size_t other = (a + i + k) & 0xFF;
                sub_[a] = sub_[other];
                sub_[other] = tmp;
                a = (a + 1) & 0xFF;
            }
        }
    }
    // Runs only once sub_ is final, because the password is encrypted with the table and keys it
    // has just shaped, and each result alters the keys for the next block.
    for (size_t i = 0; i < n; i += kBlockSize) {
        cipherBlock(buf + i, true);
        updateKeys(buf + i);
    }
}

uint32_t Crypt20::substitute(uint32_t x) const {
    return uint32_t(sub_[x & 0xFF]) | uint32_t(sub_[(x >> 8) & 0xFF]) << 8 |
           uint32_t(sub_[(x >> 16) & 0xFF]) << 16 | uint32_t(sub_[x >> 24]) << 24;
}

void Crypt20::updateKeys(const uint8_t* block) {
    const uint32_t* t = crcTable();
    for (size_t i = 0; i < kBlockSize; i += 4) {
        // Each key word takes every fourth byte: key_[0] is changed by bytes 0, 4, 8 and 12.
        key_[0] ^= t[block[i]];
        key_[1] ^= t[block[i + 1]];
        key_[2] ^= t[block[i + 2]];
        key_[3] ^= t[block[i + 3]];
    }
}

// Encryption and decryption share this round; they differ only in the order
// of the round keys. s holds (A, B, C, D).
void Crypt20::round(uint32_t* s, unsigned r) const {
    uint32_t k = key_[r & 3];
    uint32_t ta = s[0] ^ substitute((s[2] + rol32(s[3], 11)) ^ k);
    uint32_t tb = s[1] ^ substitute((s[3] ^ rol32(s[2], 17)) + k);
    s[0] = s[2];
    s[1] = s[3];
    s[2] = ta;
    s[3] = tb;
}

void Crypt20::cipherBlock(uint8_t* block, bool forward) const {
    uint32_t s[4];
    for (int i = 0; i < 4; ++i) s[i] = loadLe(block + 4 * i) ^ key_[i];
    // Decryption runs the round numbers backwards, so the key words come in the order 3, 2, 1, 0.
    for (unsigned r = 0; r < 32; ++r) round(s, forward ? r : 31 - r);
    // The halves are written back swapped, undoing the exchange of the last round; this lets the
    // same code run in both directions.
    storeLe(block, s[2] ^ key_[0]);
    storeLe(block + 4, s[3] ^ key_[1]);
    storeLe(block + 8, s[0] ^ key_[2]);
    storeLe(block + 12, s[1] ^ key_[3]);
}

void Crypt20::decryptBlock(uint8_t* block) {
    uint8_t cipher[kBlockSize];
    // cipherBlock() overwrites the block, but updateKeys() needs the ciphertext, so it is saved
    // first.
    std::memcpy(cipher, block, kBlockSize);
    cipherBlock(block, false);
    updateKeys(cipher);
}

void Crypt20::decrypt(uint8_t* data, size_t size) {
    // Key state carries over between calls, so data split across calls must be cut at multiples of
    // 16 bytes.
    for (size_t i = 0; i + kBlockSize <= size; i += kBlockSize) decryptBlock(data + i);
}

}  // namespace rar
