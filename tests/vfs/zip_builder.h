#pragma once
// Writes ZIP archives for tests and benchmarks: local headers with their data,
// the central directory and the end record, with every field overridable so
// that a test can make an archive lie.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline std::string deflateRaw(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, uLong(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline uint32_t crcOf(const std::string& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

struct ZipMember {
    ZipMember(std::string n, std::string d, uint16_t m = 8)
        : name(std::move(n)), data(std::move(d)), method(m) {}

    std::string name;
    std::string data;     // uncompressed contents
    uint16_t method = 8;  // 8 is deflated here, anything else is written as is
    std::string extra;    // central record only
    std::string comment;
    std::string localExtra;
    uint16_t flags = 0;
    // Field overrides, for archives that lie.
    std::optional<std::string> payload;  // bytes after the local header
    std::optional<uint32_t> crc, compressedSize, uncompressedSize, localOffset;
    std::optional<uint32_t> localCompressedSize, localUncompressedSize, localSignature;
    std::optional<uint16_t> localMethod;
    std::optional<std::string> localName;
};

struct ZipArchive {
    std::vector<ZipMember> members;
    std::string comment;
    bool endRecord = true;
    std::optional<uint32_t> directoryOffset;
    std::optional<uint32_t> centralSignature;  // applied to every central record
    std::string prefix;                        // bytes before the first local header

    std::string build() const {
        std::string out = prefix;
        std::vector<uint32_t> offsets;
        std::vector<std::string> payloads;
        for (const ZipMember& m : members) {
            std::string payload = m.payload ? *m.payload : m.method == 8 ? deflateRaw(m.data) : m.data;
            const std::string& localName = m.localName ? *m.localName : m.name;
            offsets.push_back(uint32_t(out.size()));
            u32(out, m.localSignature.value_or(0x04034b50));
            u16(out, 20);
            u16(out, m.flags);
            u16(out, m.localMethod.value_or(m.method));
            u16(out, 0);
            u16(out, 0x21);
            u32(out, m.crc.value_or(crcOf(m.data)));
            u32(out, m.localCompressedSize.value_or(m.compressedSize.value_or(uint32_t(payload.size()))));
            u32(out, m.localUncompressedSize.value_or(m.uncompressedSize.value_or(uint32_t(m.data.size()))));
            u16(out, uint16_t(localName.size()));
            u16(out, uint16_t(m.localExtra.size()));
            out += localName + m.localExtra + payload;
            payloads.push_back(std::move(payload));
        }
        const uint32_t directoryStart = uint32_t(out.size());
        for (size_t i = 0; i < members.size(); ++i) {
            const ZipMember& m = members[i];
            u32(out, centralSignature.value_or(0x02014b50));
            u16(out, 20);
            u16(out, 20);
            u16(out, m.flags);
            u16(out, m.method);
            u16(out, 0);
            u16(out, 0x21);
            u32(out, m.crc.value_or(crcOf(m.data)));
            u32(out, m.compressedSize.value_or(uint32_t(payloads[i].size())));
            u32(out, m.uncompressedSize.value_or(uint32_t(m.data.size())));
            u16(out, uint16_t(m.name.size()));
            u16(out, uint16_t(m.extra.size()));
            u16(out, uint16_t(m.comment.size()));
            u16(out, 0);
            u16(out, 0);
            u32(out, 0);
            u32(out, m.localOffset.value_or(offsets[i]));
            out += m.name + m.extra + m.comment;
        }
        if (endRecord) {
            const uint32_t directorySize = uint32_t(out.size()) - directoryStart;
            u32(out, 0x06054b50);
            u16(out, 0);
            u16(out, 0);
            u16(out, uint16_t(members.size()));
            u16(out, uint16_t(members.size()));
            u32(out, directorySize);
            u32(out, directoryOffset.value_or(directoryStart));
            u16(out, uint16_t(comment.size()));
            out += comment;
        }
        return out;
    }

private:
    static void u16(std::string& s, uint16_t v) {
        s += char(v & 0xFF);
        s += char(v >> 8);
    }
    static void u32(std::string& s, uint32_t v) {
        u16(s, uint16_t(v & 0xFFFF));
        u16(s, uint16_t(v >> 16));
    }
};
