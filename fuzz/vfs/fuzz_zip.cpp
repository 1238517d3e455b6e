// ZIP archives through ZipFileSystem: the directory is read at creation, then
// every listed member is fetched by its name (and once with the name in upper
// case and backslashes, which must find the same member). Then the archive is
// rewritten on disk with the first half of the input, and the source must
// answer exactly as a source made afresh over that half does.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "support/checked.h"
#include "vfs/zip_file_system.h"

namespace {

void checkMember(const DataBuffer& member, const ZipEntry& entry) {
    const int length = member.getLength();
    if (!member.isOk() || length < 0 || uint64_t(length) > support::kMaxMemberBytes) std::abort();
    if (uint64_t(length) != entry.uncompressedSize) std::abort();
    // The source promises a zero byte after the member's bytes.
    const uint8_t* bytes = member.getCurPtr();
    if (bytes[length] != 0) std::abort();
}

std::string folded(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        if (c == '\\') c = '/';
    }
    return s;
}

std::string shouted(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c == '/') c = '\\';
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile archive(".zip");
    if (!archive.write(data, size)) return 0;
    ZipFileSystem zip(archive.path());
    size_t fetched = 0;
    for (const ZipEntry& entry : zip.entries()) {
        // Bound the work per input: a directory of a million tiny records
        // would otherwise reopen the archive a million times.
        if (++fetched > 64) break;
        std::unique_ptr<DataBuffer> member(zip.getFile(entry.name));
        if (!member) continue;
        // The request is folded, and of two records with its name the later
        // one answers.
        const std::string wanted = folded(entry.name);
        const ZipEntry* last = nullptr;
        for (const ZipEntry& other : zip.entries()) {
            if (other.name == wanted) last = &other;
        }
        if (!last) std::abort();
        checkMember(*member, *last);
        std::unique_ptr<DataBuffer> again(zip.getFile(shouted(entry.name)));
        if (!again || again->getLength() != member->getLength() ||
            std::memcmp(again->getCurPtr(), member->getCurPtr(), size_t(member->getLength())) != 0) {
            std::abort();
        }
    }

    // Replaced by a shorter file: nothing of the first archive may show.
    if (size < 2 || !archive.write(data, size / 2)) return 0;
    ZipFileSystem fresh(archive.path());
    delete zip.getFile("");  // any request reads the new archive
    if (zip.entries().size() != fresh.entries().size()) std::abort();
    fetched = 0;
    for (const ZipEntry& entry : fresh.entries()) {
        if (++fetched > 16) break;
        std::unique_ptr<DataBuffer> expected(fresh.getFile(entry.name));
        std::unique_ptr<DataBuffer> got(zip.getFile(entry.name));
        if (!expected != !got) std::abort();
        if (!got) continue;
        if (got->getLength() != expected->getLength() ||
            std::memcmp(got->getCurPtr(), expected->getCurPtr(), size_t(got->getLength())) != 0) {
            std::abort();
        }
    }
    return 0;
}
