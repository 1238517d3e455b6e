/*
 * Builds RAR archives and packed streams byte by byte, loads fixtures with their recorded member
 * tables, and runs extraction so that tests get a status and bytes together. An archive begins
 * with archiveStart() and grows through appendFile() and appendBlock(), which write a header with
 * an empty CRC field and fill it in once the covered bytes are final. BitWriter and putLzTables()
 * produce packed data that a test places in a FileEntry. The manifest is parsed once, on first
 * use, and then shared.
 */
#include "rar_test_util.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace rartest {

std::string fixturePath(const std::string& name) {
    // Without the variable the path is relative, so the tests must be started from the directory
    // that contains "tests".
    const char* root = std::getenv("PELAGIC_FIXTURES");
    return std::string(root ? root : "tests/fixtures") + "/rar/" + name;
}

Bytes readFixture(const std::string& name) {
    // A file that cannot be opened gives an empty result and no error, so callers need to check
    // for that.
    std::ifstream f(fixturePath(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t crcOf(const uint8_t* data, size_t size) {
    uLong c = crc32(0L, Z_NULL, 0);
    // Empty input keeps the starting CRC of 0 and avoids passing on a data pointer that may be
    // null.
    if (size) c = crc32(c, data, uInt(size));
    return uint32_t(c);
}

Bytes fromHex(const char* hex) {
    Bytes out;
    unsigned v = 0;
    int digits = 0;
    for (const char* p = hex; *p; ++p) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        // Anything but 0-9 and lower-case a-f is skipped, including upper-case digits. A digit
        // left without a partner at the end is dropped, so "0a 1" gives the single byte 0x0a.
        if (d < 0) continue;
        v = v << 4 | unsigned(d);
        if (++digits == 2) {
            out.push_back(uint8_t(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

namespace {

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string cell;
    std::getline(ss, cell, '|');  // before the first bar
    while (std::getline(ss, cell, '|')) {
        size_t a = cell.find_first_not_of(' ');
        size_t b = cell.find_last_not_of(' ');
        out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    // Blanks after the closing bar would otherwise count as one more cell. A row whose last column
    // is truly empty loses that cell too.
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::string unquote(std::string s) {
    if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
    return s;
}

// Member names in the tables are markdown: "\\" stands for one backslash, and
// a Unicode entry reads "<8-bit name> + Unicode part (n bytes)".
std::string memberName(const std::string& cell) {
    std::string s = unquote(cell);
    size_t uni = s.find(" + Unicode part");
    if (uni != std::string::npos) s = s.substr(0, uni);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Skipping the first of two backslashes turns "EXE\\\\TEST.EXE" in the table into
        // "EXE\\TEST.EXE" with half as many; a lone backslash is kept.
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
        out += s[i];
    }
    return out;
}

uint8_t hostCode(const std::string& host) {
    if (host == "DOS") return 0;
    if (host == "OS/2") return 1;
    if (host == "Win32") return 2;
    if (host == "Unix") return 3;
    return 255;
}

Manifest parseManifest() {
    Manifest m;
    std::ifstream f(fixturePath("MANIFEST.md"));
    std::string line, section;
    bool inSummary = false;
    while (std::getline(f, line)) {
        if (line.rfind("Summary:", 0) == 0) inSummary = true;
        // A "### " heading does not match here, because its third character is not a space, so
        // only a second-level heading ends the summary.
        if (line.rfind("## ", 0) == 0) inSummary = false;
        if (line.rfind("### ", 0) == 0) {
            section = line.substr(4);
            continue;
        }
        if (line.empty() || line[0] != '|') continue;
        std::vector<std::string> c = cells(line);
        if (inSummary) {
            if (c.size() >= 2 && !c[0].empty() && c[0][0] == '`') m.files.push_back(unquote(c[0]));
            continue;
        }
        // Requiring ten cells and a leading digit passes over the title and separator rows. A row
        // that gets through but holds a malformed number makes std::stoul throw, so it is not
        // silently lost.
        if (section.empty() || c.size() != 10 || c[0].empty() || !isdigit(uint8_t(c[0][0]))) continue;
        ManifestMember mm;
        mm.name = memberName(c[1]);
        mm.directory = c[2].rfind("dir", 0) == 0;
        mm.unicode = c[1].find(" + Unicode part") != std::string::npos;
        mm.flags = uint16_t(std::stoul(c[2].substr(c[2].find("0x")), nullptr, 16));
        mm.packSize = uint32_t(std::stoul(c[3]));
        mm.unpSize = uint32_t(std::stoul(c[4]));
        mm.hostOs = hostCode(c[5]);
        mm.crc = uint32_t(std::stoul(c[6], nullptr, 16));
        mm.unpVer = uint8_t(std::stoul(c[7]));
        mm.method = uint8_t(std::stoul(c[8], nullptr, 16));
        mm.attributes = uint32_t(std::stoul(c[9], nullptr, 16));
        m.members[section].push_back(mm);
    }
    return m;
}

void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void push16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void push32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

const Manifest& manifest() {
    static const Manifest m = parseManifest();
    return m;
}

Extracted extract(const Bytes& archive, const char* name, const char* password) {
    // The pointer and size start with junk values, so a failing call that forgets to clear them is
    // noticed below and turned into BadArgument.
    uint8_t* out = reinterpret_cast<uint8_t*>(&out);  // must be overwritten
    uint32_t size = 12345;
    Extracted r;
    rar::MemorySource source(archive.data(), archive.size());
    r.status = rar::extractMember(source, name, password, &out, &size);
    if (out) r.data.assign(out, out + size);
    if (r.status != rar::Status::Ok && (out != nullptr || size != 0))
        r.status = rar::Status::BadArgument;
    std::free(out);
    return r;
}

FileEntry storedEntry(const std::string& name, const std::string& content) {
    FileEntry e;
    e.name = name;
    e.packed.assign(content.begin(), content.end());
    e.unpSize = uint32_t(content.size());
    e.crc = crcOf(e.packed);
    return e;
}

Bytes archiveStart(uint16_t mainFlags) {
    Bytes b(rar::kMarker, rar::kMarker + sizeof rar::kMarker);
    size_t start = b.size();
    push16(b, 0);
    b.push_back(rar::kBlockMain);
    push16(b, mainFlags);
    push16(b, 13);
    push16(b, 0);
    push32(b, 0);
    // The stored CRC is the low 16 bits of the CRC-32 over the 13-byte header without its own two
    // bytes, hence 11.
    put16(b, start, uint16_t(crcOf(b.data() + start + 2, 11)));
    return b;
}

void appendFile(Bytes& b, const FileEntry& e) {
    size_t start = b.size();
    bool large = (e.flags & rar::kFileLargeSizes) != 0;
    push16(b, 0);
    b.push_back(rar::kBlockFile);
    push16(b, e.flags);
    push16(b, 0);  // HEAD_SIZE, patched below
    push32(b, e.packSize >= 0 ? uint32_t(e.packSize) : uint32_t(e.packed.size()));
    push32(b, e.unpSize);
    b.push_back(e.hostOs);
    push32(b, e.crc);
    push32(b, 0x5A8E3C21);  // some MS-DOS time
    b.push_back(e.unpVer);
    b.push_back(e.method);
    push16(b, e.nameSize >= 0 ? uint32_t(e.nameSize) : uint32_t(e.name.size()));
    push32(b, e.attributes);
    if (large) {
        push32(b, e.highPack);
        push32(b, e.highUnp);
    }
    b.insert(b.end(), e.name.begin(), e.name.end());
    // A negative override means "derive it". The packed data is not appended yet, so the distance
    // from the start is exactly the header's length.
    uint16_t headSize = e.headSize >= 0 ? uint16_t(e.headSize) : uint16_t(b.size() - start);
    put16(b, start + 5, headSize);
    // The CRC covers as much as the header size claims, but stops at the bytes that exist: a claim
    // of 0xFFFF is cut to the real header. An override must be at least 2, or the length below
    // would wrap around.
    size_t crcEnd = start + headSize <= b.size() ? start + headSize : b.size();
    uint16_t crc = uint16_t(crcOf(b.data() + start + 2, crcEnd - start - 2));
    put16(b, start, e.badCrc ? uint16_t(crc ^ 0x5555) : crc);
    b.insert(b.end(), e.packed.begin(), e.packed.end());
}

void appendBlock(Bytes& b, uint8_t type, uint16_t flags, const Bytes& body) {
    size_t start = b.size();
    push16(b, 0);
    b.push_back(type);
    push16(b, flags);
    push16(b, uint32_t(7 + body.size()));
    b.insert(b.end(), body.begin(), body.end());
    put16(b, start, uint16_t(crcOf(b.data() + start + 2, b.size() - start - 2)));
}

Bytes buildArchive(const std::vector<FileEntry>& files, uint16_t mainFlags) {
    Bytes b = archiveStart(mainFlags);
    for (const FileEntry& e : files) appendFile(b, e);
    return b;
}

void BitWriter::put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
        // A fresh byte starts as zero, so unused low bits become the padding. Writing 1 and then
        // 3, two bits each, gives 01110000, or 0x70.
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() = uint8_t(bytes_.back() | (0x80 >> (bits_ % 8)));
        ++bits_;
    }
}

Bytes BitWriter::finish() const { return bytes_; }

std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t>& lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint32_t code = 0;
    // Codes count up within a length and shift left for the next one. Lengths {2, 1, 2} give the
    // codes 10, 0 and 11. Symbols of length zero keep the value 0, so only the length tells
    // whether a symbol has a code.
    for (unsigned len = 1; len <= 15; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == len) codes[s] = code++;
        }
        code <<= 1;
    }
    return codes;
}

void putLzTables(BitWriter& w, const std::vector<uint8_t>& lengths374) {
    w.put(0, 1);  // LZ block
    w.put(0, 1);  // lengths start from zero
    // Nineteen 5-bit codes fit into the 32 available and are numbered 0 to 18 in symbol order.
    // Lengths must stay at 15 or below, since 16 to 18 would be read as run codes.
    for (int i = 0; i < 19; ++i) w.put(5, 4);
    for (uint8_t len : lengths374) w.put(len, 5);
}

}  // namespace rartest
