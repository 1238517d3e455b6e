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

// Raw deflate of `data`; with Z_SYNC_FLUSH as `flush` the stream has every
// byte but no final block, as a writer cut off after a flush leaves it.
inline std::string deflateRaw(const std::string& data, int level = Z_DEFAULT_COMPRESSION,
                              int flush = Z_FINISH) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, uLong(data.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, flush);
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
    // ZIP64: the central fields named here (kZip64*) are written as all ones
    // and their values go into a ZIP64 extra field in front of `extra`.
    unsigned zip64 = 0;
    std::optional<std::string> zip64Extra;  // replaces that extra field's data
    // A data descriptor after the data (flag 3 set, local CRC and sizes zero).
    enum class Descriptor { none, plain, withSignature, zip64 } descriptor = Descriptor::none;
    // Field overrides, for archives that lie.
    std::optional<std::string> payload;  // bytes after the local header
    std::optional<uint32_t> crc, compressedSize, uncompressedSize, localOffset;
    std::optional<uint32_t> localCompressedSize, localUncompressedSize, localSignature;
    std::optional<uint16_t> localMethod;
    std::optional<std::string> localName;
};

constexpr unsigned kZip64Uncompressed = 1, kZip64Compressed = 2, kZip64Offset = 4, kZip64All = 7;

struct ZipArchive {
    std::vector<ZipMember> members;
    std::string comment;
    bool endRecord = true;
    // A ZIP64 end record and locator before the end record, whose count,
    // size and offset fields are then all ones.
    bool zip64End = false;
    std::optional<uint32_t> zip64EndSignature;
    std::optional<uint64_t> zip64DirectoryOffset;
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
            const bool described = m.descriptor != ZipMember::Descriptor::none;
            offsets.push_back(uint32_t(out.size()));
            u32(out, m.localSignature.value_or(0x04034b50));
            u16(out, m.zip64 ? 45 : 20);
            u16(out, uint16_t(m.flags | (described ? 8 : 0)));
            u16(out, m.localMethod.value_or(m.method));
            u16(out, 0);
            u16(out, 0x21);
            u32(out, described ? 0 : m.crc.value_or(crcOf(m.data)));
            const uint32_t packedSize = m.compressedSize.value_or(uint32_t(payload.size()));
            const uint32_t size = m.uncompressedSize.value_or(uint32_t(m.data.size()));
            u32(out, m.localCompressedSize.value_or(described ? 0 : packedSize));
            u32(out, m.localUncompressedSize.value_or(described ? 0 : size));
            u16(out, uint16_t(localName.size()));
            u16(out, uint16_t(m.localExtra.size()));
            out += localName + m.localExtra + payload;
            if (m.descriptor == ZipMember::Descriptor::withSignature ||
                m.descriptor == ZipMember::Descriptor::zip64) {
                u32(out, 0x08074b50);
            }
            if (described) u32(out, m.crc.value_or(crcOf(m.data)));
            if (m.descriptor == ZipMember::Descriptor::zip64) {
                u64(out, packedSize);
                u64(out, size);
            } else if (described) {
                u32(out, packedSize);
                u32(out, size);
            }
            payloads.push_back(std::move(payload));
        }
        const uint32_t directoryStart = uint32_t(out.size());
        for (size_t i = 0; i < members.size(); ++i) {
            const ZipMember& m = members[i];
            const uint32_t packedSize = m.compressedSize.value_or(uint32_t(payloads[i].size()));
            const uint32_t size = m.uncompressedSize.value_or(uint32_t(m.data.size()));
            const uint32_t offset = m.localOffset.value_or(offsets[i]);
            std::string extra;
            if (m.zip64 || m.zip64Extra) {
                std::string values;
                if (m.zip64 & kZip64Uncompressed) u64(values, size);
                if (m.zip64 & kZip64Compressed) u64(values, packedSize);
                if (m.zip64 & kZip64Offset) u64(values, offset);
                if (m.zip64Extra) values = *m.zip64Extra;
                u16(extra, 1);
                u16(extra, uint16_t(values.size()));
                extra += values;
            }
            extra += m.extra;
            u32(out, centralSignature.value_or(0x02014b50));
            u16(out, m.zip64 ? 45 : 20);
            u16(out, m.zip64 ? 45 : 20);
            u16(out, uint16_t(m.flags | (m.descriptor != ZipMember::Descriptor::none ? 8 : 0)));
            u16(out, m.method);
            u16(out, 0);
            u16(out, 0x21);
            u32(out, m.crc.value_or(crcOf(m.data)));
            u32(out, m.zip64 & kZip64Compressed ? 0xFFFFFFFF : packedSize);
            u32(out, m.zip64 & kZip64Uncompressed ? 0xFFFFFFFF : size);
            u16(out, uint16_t(m.name.size()));
            u16(out, uint16_t(extra.size()));
            u16(out, uint16_t(m.comment.size()));
            u16(out, 0);
            u16(out, 0);
            u32(out, 0);
            u32(out, m.zip64 & kZip64Offset ? 0xFFFFFFFF : offset);
            out += m.name + extra + m.comment;
        }
        const uint32_t directorySize = uint32_t(out.size()) - directoryStart;
        if (zip64End) {
            const uint64_t recordOffset = out.size();
            u32(out, zip64EndSignature.value_or(0x06064b50));
            u64(out, 44);
            u16(out, 45);
            u16(out, 45);
            u32(out, 0);
            u32(out, 0);
            u64(out, members.size());
            u64(out, members.size());
            u64(out, directorySize);
            u64(out, zip64DirectoryOffset.value_or(directoryStart));
            u32(out, 0x07064b50);
            u32(out, 0);
            u64(out, recordOffset);
            u32(out, 1);
        }
        if (endRecord) {
            u32(out, 0x06054b50);
            u16(out, 0);
            u16(out, 0);
            u16(out, zip64End ? 0xFFFF : uint16_t(members.size()));
            u16(out, zip64End ? 0xFFFF : uint16_t(members.size()));
            u32(out, zip64End ? 0xFFFFFFFF : directorySize);
            u32(out, directoryOffset.value_or(zip64End ? 0xFFFFFFFF : directoryStart));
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
    static void u64(std::string& s, uint64_t v) {
        u32(s, uint32_t(v & 0xFFFFFFFF));
        u32(s, uint32_t(v >> 32));
    }
};
