// Archives of the 3.x and 4.x archivers through the library's in-memory calls:
// listing without and with a password, then every listed member extracted with
// the empty password, the right one of the seeds ("password") and a wrong one.
// That reaches the 2.9 headers (sizes, salts, Unicode names, service headers,
// encrypted headers), the LZ and PPMd decoders, the filters and the AES
// framing.
//
// Mutated headers almost never keep their CRC-16, so an input whose plain
// header CRCs do not hold runs a second time with them recomputed along the
// chain of main, file and service headers.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rar_fuzz_support.h"

namespace {

using namespace rar_fuzz;

// Block layout: HEAD_CRC(2) HEAD_TYPE(1) HEAD_FLAGS(2) HEAD_SIZE(2); file (0x74)
// and service (0x7A) headers go on with PACK_SIZE(4), and with flag 0x0100
// HIGH_PACK_SIZE sits at offset 32. The main header's CRC covers its bytes
// from HEAD_TYPE.
constexpr size_t kFileHeaderSize = 32;

bool fixHeaderCrcs(std::vector<uint8_t>& b) {
    const size_t size = b.size();
    if (size < sizeof kMarker + 7 || std::memcmp(b.data(), kMarker, sizeof kMarker) != 0) return false;
    size_t pos = sizeof kMarker;
    const size_t mainSize = u16(b, pos + 5);
    if (mainSize < 13 || mainSize > size - pos) return false;
    bool changed = put16(b, pos, crc16(&b[pos + 2], mainSize - 2));
    // Encrypted headers cannot be fixed without decrypting them.
    if (u16(b, pos + 3) & 0x0080) return changed;
    pos += mainSize;
    while (size - pos >= kFileHeaderSize && (b[pos + 2] == 0x74 || b[pos + 2] == 0x7A)) {
        const size_t headSize = u16(b, pos + 5);
        if (headSize < kFileHeaderSize || headSize > size - pos) break;
        changed = put16(b, pos, crc16(&b[pos + 2], headSize - 2)) || changed;
        uint64_t packed = u32(b, pos + 7);
        if ((u16(b, pos + 3) & 0x0100) && headSize >= kFileHeaderSize + 8)
            packed |= uint64_t(u32(b, pos + 32)) << 32;
        if (packed > size - pos - headSize) break;
        pos += headSize + size_t(packed);
    }
    return changed;
}

void run(const uint8_t* data, size_t size) {
    for (const char* listPassword : {"", "password"}) {
        RarListNode* list = nullptr;
        const int count = rarListFilesWithPasswordMem(data, size, listPassword, &list);
        if ((count > 0) != (list != nullptr)) std::abort();
        int listed = 0;
        for (RarListNode* node = list; node; node = node->next) {
            ++listed;
            if (std::strlen(node->name) != node->nameLength) std::abort();
            // Each extraction walks the archive from the start (and replays a
            // solid group), so bound the work per input.
            if (listed > 16) continue;
            for (const char* password : {"", "password", "wrong"}) {
                // Without encrypted headers the listing password changes nothing.
                if (listPassword[0] && password[0] == '\0') continue;
                extractChecked(data, size, node->name, password);
            }
        }
        if (listed != count) std::abort();
        rarFreeList(list);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(data, size);
    std::vector<uint8_t> fixed(data, data + size);
    if (fixHeaderCrcs(fixed)) {
        fixed.shrink_to_fit();
        run(fixed.data(), fixed.size());
    }
    return 0;
}
