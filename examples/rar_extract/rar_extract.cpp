// rar_extract ARCHIVE [DIR [PASSWORD]]
// Lists every member of a RAR archive (unpacked size, packed size, CRC-32,
// name); with DIR, also extracts every file member into DIR. Member names
// become flat file names ('/' and '\' turn into '_'), so nothing is written
// outside DIR. Links are listed but have no bytes of their own to extract.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rar/rar.h"

static bool isDirectory(const RarListNode& member) {
    if (member.hostOs == 3) return (member.attributes & 0170000) == 0040000;  // Unix mode bits
    return (member.attributes & 0x10) != 0;                                   // MS-DOS attribute
}

static bool isLink(const RarListNode& member) {
    if (member.hostOs == 3) return (member.attributes & 0170000) == 0120000;  // Unix mode bits
    return member.hostOs == 2 && (member.attributes & 0x400) != 0;            // Windows reparse point
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE [DIR [PASSWORD]]\n", argv[0]);
        return 2;
    }
    const char* archive = argv[1];
    const char* dir = argc > 2 ? argv[2] : nullptr;
    const char* password = argc > 3 ? argv[3] : nullptr;

    // The list and every name in it belong to the caller: rarFreeList frees them.
    RarListNode* members = nullptr;
    const int count = rarListFiles(archive, &members);
    if (count == 0) {
        std::fprintf(stderr, "%s: not a readable RAR archive\n", archive);
        return 1;
    }
    int extracted = 0, failed = 0;
    for (const RarListNode* m = members; m; m = m->next) {
        std::printf("%10u %10u %08x %s%s\n", unsigned(m->unpackedSize), unsigned(m->packedSize),
                    unsigned(m->crc), m->name,
                    isDirectory(*m) ? "/"
                    : isLink(*m)    ? " (link)"
                                    : "");
        if (!dir || isDirectory(*m) || isLink(*m)) continue;
        // Each call finds, unpacks and checks one member; the block is the
        // caller's, freed with free().
        uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!rarGetFile(&data, &size, m->name, archive, password)) {
            std::fprintf(stderr, "cannot extract %s (damaged, encrypted or an unsupported method)\n",
                         m->name);
            ++failed;
            continue;
        }
        std::string path = std::string(dir) + "/";
        for (const char* c = m->name; *c; ++c) path += (*c == '/' || *c == '\\') ? '_' : *c;
        FILE* out = std::fopen(path.c_str(), "wb");
        bool written = out && std::fwrite(data, 1, size, out) == size;
        if (out && std::fclose(out) != 0) written = false;
        std::free(data);
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ++failed;
            continue;
        }
        ++extracted;
    }
    rarFreeList(members);
    std::printf("%d members", count);
    if (dir) std::printf(", %d files extracted into %s, %d failed", extracted, dir, failed);
    std::printf("\n");
    return failed == 0 ? 0 : 1;
}
