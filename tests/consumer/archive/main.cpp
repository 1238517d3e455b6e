// archive_consumer ARCHIVE.rar: lists the archive through the RAR library,
// then fetches its first member through the file-source chain and checks that
// both give the same bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rar/rar.h"
#include "vfs/file_system.h"
#include "vfs/rar_file_system.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    RarListNode* list = nullptr;
    const int count = rarListFiles(argv[1], &list);
    if (count <= 0 || !list) {
        std::printf("cannot list %s\n", argv[1]);
        return 1;
    }
    const RarListNode* first = list;
    while (first && first->unpackedSize == 0) first = first->next;  // skip folders
    bool ok = first != nullptr;
    if (ok) {
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        ok = rarGetFile(&bytes, &size, first->name, argv[1], nullptr) != 0 && addRarFileSystem(argv[1]);
        std::unique_ptr<DataBuffer> viaChain(ok ? getFile(first->name) : nullptr);
        ok = ok && viaChain && uint32_t(viaChain->getLength()) == size &&
             std::memcmp(viaChain->getPtr(0), bytes, size) == 0;
        std::printf("%d members; %s: %u bytes\n", count, first->name, unsigned(size));
        std::free(bytes);
    }
    rarFreeList(list);
    std::printf("%s\n", ok ? "archive consumer ok" : "archive consumer FAILED");
    return ok ? 0 : 1;
}
