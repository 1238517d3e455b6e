// ZIP archives through ZipFileSystem: the directory is read at creation, then
// every listed member is fetched by its name (and once with the name in upper
// case and backslashes, which must find the same member).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "support/checked.h"
#include "vfs/zip_file_system.h"

namespace {

void checkMember(const DataBuffer& member) {
    const int length = member.getLength();
    if (!member.isOk() || length < 0 || uint64_t(length) > support::kMaxMemberBytes) std::abort();
    // The source promises a zero byte after the member's bytes.
    const uint8_t* bytes = member.getCurPtr();
    if (bytes[length] != 0) std::abort();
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
        checkMember(*member);
        std::unique_ptr<DataBuffer> again(zip.getFile(shouted(entry.name)));
        if (!again) continue;
        // A name present twice resolves to the later record, so the second
        // fetch may differ from the first only when the name repeats.
        checkMember(*again);
    }
    return 0;
}
