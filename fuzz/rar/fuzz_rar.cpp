// RAR archives through the library's in-memory calls: list, then extract every
// listed member by its name with the empty password and with a wrong one
// (which makes encrypted members decrypt to garbage the decoders must
// survive).
//
// Every header carries a CRC-16 that mutated inputs almost never keep, which
// would stop the fuzzer at the first header. So an input whose header CRCs do
// not hold is run twice: as it is, and once more with the CRCs of the main
// header and of every file header recomputed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rar_fuzz_support.h"

namespace {

using namespace rar_fuzz;

// Block layout: HEAD_CRC(2) HEAD_TYPE(1) HEAD_FLAGS(2) HEAD_SIZE(2); the main
// header's CRC covers its 11 bytes from HEAD_TYPE, a file header's everything
// from HEAD_TYPE to HEAD_SIZE. File headers go on with PACK_SIZE(4), and with
// flag 0x0100 HIGH_PACK_SIZE sits at offset 32.
constexpr size_t kMainCrcSpan = 11;
constexpr size_t kFileHeaderSize = 32;

// Recomputes the header CRCs along the chain the library walks; true when
// any changed.
bool fixHeaderCrcs(std::vector<uint8_t>& b) {
    const size_t size = b.size();
    if (size < sizeof kMarker + 7 || std::memcmp(b.data(), kMarker, sizeof kMarker) != 0) return false;
    size_t pos = sizeof kMarker;
    const size_t mainSize = u16(b, pos + 5);
    if (mainSize < 2 + kMainCrcSpan || mainSize > size - pos) return false;
    bool changed = put16(b, pos, crc16(&b[pos + 2], kMainCrcSpan));
    pos += mainSize;
    while (size - pos >= kFileHeaderSize && b[pos + 2] == 0x74) {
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
    RarListNode* list = nullptr;
    const int count = rarListFilesMem(data, size, &list);
    if ((count > 0) != (list != nullptr)) std::abort();
    int listed = 0;
    for (RarListNode* node = list; node; node = node->next) {
        ++listed;
        if (std::strlen(node->name) != node->nameLength) std::abort();
        // Each extraction walks the archive from the start (and replays a
        // solid group), so bound the work per input.
        if (listed > 32) continue;
        for (const char* password : {"", "password"}) {
            extractChecked(data, size, node->name, password);
        }
    }
    if (listed != count) std::abort();
    rarFreeList(list);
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
