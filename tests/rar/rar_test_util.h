#pragma once
// Shared helpers of the RAR tests: fixture access, the recorded member tables
// of tests/fixtures/rar/MANIFEST.md, and builders for archives and 2.0 streams.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rar_internal.h"

namespace rartest {

using Bytes = std::vector<uint8_t>;

std::string fixturePath(const std::string& name);
Bytes readFixture(const std::string& name);
uint32_t crcOf(const uint8_t* data, size_t size);
inline uint32_t crcOf(const Bytes& b) { return crcOf(b.data(), b.size()); }
Bytes fromHex(const char* hex);

// One member row of a fixture's table in the manifest.
struct ManifestMember {
    std::string name;
    bool directory = false;
    bool unicode = false;  // the row gives the 8-bit part of a Unicode name
    uint16_t flags = 0;
    uint32_t packSize = 0, unpSize = 0, crc = 0, attributes = 0;
    uint8_t hostOs = 0, unpVer = 0, method = 0;
};
struct Manifest {
    std::vector<std::string> files;  // the summary table, in order
    std::map<std::string, std::vector<ManifestMember>> members;
};
const Manifest& manifest();

// Result of the in-memory calls, with the internal reason.
struct Extracted {
    rar::Status status;
    Bytes data;
};
Extracted extract(const Bytes& archive, const char* name, const char* password = "");

// Archive builder. Header CRCs are computed unless asked to be wrong, so that
// lying fields reach the checks behind the CRC.
struct FileEntry {
    std::string name;
    Bytes packed;
    uint32_t unpSize = 0;
    uint32_t crc = 0;
    uint16_t flags = 0x8000;
    uint8_t hostOs = 0;
    uint8_t unpVer = 20;
    uint8_t method = 0x30;
    uint32_t attributes = 0x20;
    // Overrides of fields that are otherwise derived.
    int64_t packSize = -1;
    int32_t headSize = -1;
    int32_t nameSize = -1;
    uint32_t highPack = 0, highUnp = 0;  // written when flags has 0x0100
    bool badCrc = false;
};
FileEntry storedEntry(const std::string& name, const std::string& content);
Bytes archiveStart(uint16_t mainFlags = 0);
void appendFile(Bytes& archive, const FileEntry& e);
void appendBlock(Bytes& archive, uint8_t type, uint16_t flags, const Bytes& body);
Bytes buildArchive(const std::vector<FileEntry>& files, uint16_t mainFlags = 0);

// MSB-first bit writer and canonical code assignment, written independently of
// the library's decoder.
class BitWriter {
public:
    void put(uint32_t value, unsigned bits);
    Bytes finish() const;
    size_t bitCount() const { return bits_; }

private:
    Bytes bytes_;
    size_t bits_ = 0;
};
std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t>& lengths);

// A 2.0 LZ table header giving the 374 code lengths directly as precode
// symbols (every precode symbol has length 5, so symbol v is the 5-bit v).
void putLzTables(BitWriter& w, const std::vector<uint8_t>& lengths374);

}  // namespace rartest
