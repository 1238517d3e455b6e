#pragma once
// Walker over the headers of a RAR 5 archive: signature, optional archive
// encryption header, main header, then file and service headers with their
// data areas, up to the end-of-archive header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"
#include "rar5/crypto.h"
#include "rar_status.h"

namespace rar::v5 {

constexpr uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
constexpr uint64_t kMaxHeaderSize = 0x200000;

// Compression information field.
constexpr uint64_t kCompVersionMask = 0x3F;
constexpr uint64_t kCompSolid = 0x40;
constexpr unsigned kCompMethodShift = 7;
constexpr unsigned kCompDictShift = 10;
constexpr unsigned kCompFractionShift = 15;
constexpr uint64_t kCompV50Compatible = 0x100000;

enum class Redirection : uint8_t { None = 0, UnixSymlink, WindowsSymlink, Junction, HardLink, FileCopy };

struct Member {
    unsigned index = 0;  // ordinal among file headers
    std::string name;    // UTF-8, '/' separated; ";N" added for version N of a file
    uint64_t headerFlags = 0;
    uint64_t fileFlags = 0;
    uint64_t unpackedSize = 0;
    uint64_t attributes = 0;
    uint64_t compression = 0;
    uint64_t hostOs = 0;  // 0 Windows, 1 Unix
    bool hasCrc = false;
    uint32_t crc = 0;
    bool hasHash = false;
    uint8_t hash[32] = {};
    bool hasUnixTime = false;
    uint32_t unixTime = 0;  // seconds since 1970, UTC
    bool encrypted = false;
    CryptParams crypt;
    uint64_t version = 0;  // file version record: an older version of the file
    Redirection redirection = Redirection::None;
    std::string target;
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;

    bool isDirectory() const { return (fileFlags & 0x0001) != 0; }
    bool sizeUnknown() const { return (fileFlags & 0x0008) != 0; }
    bool isSplit() const { return (headerFlags & 0x0018) != 0; }
    unsigned algorithm() const { return unsigned(compression & kCompVersionMask); }
    unsigned method() const { return unsigned(compression >> kCompMethodShift) & 7; }
    bool solid() const { return (compression & kCompSolid) != 0; }
    bool stored() const { return method() == 0; }
    // The declared dictionary in bytes; UINT64_MAX for a field no version defines.
    uint64_t dictionarySize() const;
};

class Archive {
public:
    explicit Archive(const ByteSource& src) : src_(src) {}

    bool isRar5() const;
    // Signature, encryption header (which needs the password) and main
    // header. Volumes and archives behind an SFX stub are refused.
    [[nodiscard]] Status open(const char* password);
    // The next file header. Ok with a member, NotFound at the end of the
    // archive, or the reason the next header could not be read.
    [[nodiscard]] Status next(Member& m);
    bool headersEncrypted() const { return headersEncrypted_; }
    KeyCache& keyCache() { return keys_; }
    const std::string& password() const { return password_; }

private:
    // One whole header, decrypted and checked, into header_; *type and the
    // common fields are parsed by the caller.
    [[nodiscard]] Status readHeader(uint64_t offset, uint64_t* next, uint64_t* dataOffset);

    const ByteSource& src_;
    std::string password_;
    bool headersEncrypted_ = false;
    uint8_t headerKey_[32] = {};
    KeyCache keys_;
    std::vector<uint8_t> header_;  // type field onwards, without the CRC and size
    uint64_t pos_ = 0;
    unsigned index_ = 0;
    bool done_ = true;
};

}  // namespace rar::v5
