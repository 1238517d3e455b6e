// RAR 5 archives through the library's in-memory calls: list with and
// without a password, then extract every listed member with the empty
// password and with "password" (the one the encrypted seeds use).
//
// Mutated headers almost never keep their CRC-32, so an input whose header
// CRCs do not hold runs a second time with the CRCs of its plain headers
// recomputed. An input that is not a RAR 5 archive at all goes straight into
// the decoder as one member's compressed stream, so that the block, table,
// match and filter code is reached without any header in the way.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "rar/rar.h"
#include "rar5/unpack.h"

namespace {

constexpr uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

bool vint(const std::vector<uint8_t>& b, size_t& pos, size_t end, uint64_t& v) {
    v = 0;
    for (unsigned i = 0; i < 10 && pos < end; ++i) {
        uint8_t x = b[pos++];
        v |= uint64_t(x & 0x7F) << (7 * i);
        if (!(x & 0x80)) return true;
    }
    return false;
}

// Walks the plain headers and rewrites their CRCs; true when any changed.
bool fixHeaderCrcs(std::vector<uint8_t>& b) {
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return false;
    bool changed = false;
    size_t pos = 8;
    for (unsigned n = 0; n < 4096 && b.size() - pos >= 6; ++n) {
        size_t at = pos + 4;
        uint64_t size = 0, type = 0, flags = 0, extra = 0, data = 0;
        if (!vint(b, at, b.size(), size) || size == 0 || size > b.size() - at) break;
        size_t end = at + size_t(size);
        uLong crc = crc32(0L, &b[pos + 4], uInt(end - pos - 4));
        uint8_t le[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
        if (std::memcmp(&b[pos], le, 4) != 0) {
            std::memcpy(&b[pos], le, 4);
            changed = true;
        }
        if (!vint(b, at, end, type) || !vint(b, at, end, flags)) break;
        // An encryption header makes everything after it ciphertext.
        if (type == 4 || type == 5) break;
        if ((flags & 1) && !vint(b, at, end, extra)) break;
        if ((flags & 2) && !vint(b, at, end, data)) break;
        if (data > b.size() - end) break;
        pos = end + size_t(data);
    }
    return changed;
}

void runArchive(const uint8_t* data, size_t size) {
    for (const char* listPassword : {"", "password"}) {
        RarListNode* list = nullptr;
        const int count = rarListFilesWithPasswordMem(data, size, listPassword, &list);
        if ((count > 0) != (list != nullptr)) std::abort();
        int listed = 0;
        for (RarListNode* node = list; node; node = node->next) {
            ++listed;
            if (std::strlen(node->name) > node->nameLength) std::abort();
            // Every call walks the archive anew and replays solid groups.
            if (listed > 16) continue;
            for (const char* password : {"", "password"}) {
                if (listPassword[0] && !password[0]) continue;
                uint8_t* member = nullptr;
                uint32_t memberSize = 0xDEADBEEF;
                const int ok = rarGetFileMem(&member, &memberSize, node->name, data, size, password);
                if (!ok) {
                    if (member || memberSize != 0) std::abort();
                    continue;
                }
                if (!member) std::abort();
                if (memberSize) {
                    volatile uint8_t sink = uint8_t(member[0] ^ member[memberSize - 1]);
                    (void)sink;
                }
                std::free(member);
            }
        }
        if (listed != count) std::abort();
        rarFreeList(list);
        // Without encrypted headers the password changes nothing in the list.
        if (count > 0) break;
    }
}

void runStream(const uint8_t* data, size_t size) {
    rar::MemorySource src(data, size);
    for (bool codes80 : {false, true}) {
        // One member decoded into its own output, then a second solid one
        // through a small ring so that the window wraps.
        {
            rar::v5::PackedInput in(src, 0, size);
            if (!in.init()) return;
            rar::v5::Decoder d(1u << 20, 1u << 20, true);
            uint64_t produced = 0;
            (void)d.decodeMember(in, false, codes80, 1u << 20, false, nullptr, &produced);
            std::free(d.takeDirect());
        }
        {
            rar::v5::Decoder d(4096, 1u << 20, false);
            rar::v5::GrowBuffer out;
            out.setLimit(1u << 20);
            for (int member = 0; member < 2; ++member) {
                rar::v5::PackedInput in(src, 0, size);
                if (!in.init()) return;
                uint64_t produced = 0;
                if (d.decodeMember(in, member > 0, codes80, 1u << 20, false, member ? &out : nullptr,
                                   &produced) != rar::Status::Ok)
                    break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
        runStream(data, size);
        return 0;
    }
    runArchive(data, size);
    std::vector<uint8_t> fixed(data, data + size);
    if (fixHeaderCrcs(fixed)) {
        fixed.shrink_to_fit();
        runArchive(fixed.data(), fixed.size());
    }
    return 0;
}
