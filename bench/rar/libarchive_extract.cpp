/*
 * Makes one forward pass over an in-memory RAR with libarchive, releasing the reader and output
 * block before returning, so calls share no state.
 */
#include "libarchive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdlib>

bool extractWithLibarchive(const uint8_t* archive, size_t archiveSize, const std::string& name,
                           size_t* extracted, uint32_t* crc) {
    *extracted = 0;
    struct archive* a = archive_read_new();
    if (!a) return false;
    archive_read_support_format_rar(a);
    bool ok = false;
    if (archive_read_open_memory(a, archive, archiveSize) == ARCHIVE_OK) {
        struct archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            const char* path = archive_entry_pathname(entry);
            if (!path || name != path) continue;
            const la_int64_t size = archive_entry_size(entry);
            // One byte for an empty member, since malloc(0) may return null and would look like a
            // failure.
            void* out = std::malloc(size > 0 ? size_t(size) : 1);
            if (!out) break;
            size_t done = 0;
            // A read may return less than asked, so each appends at `done`; zero or a negative
            // code stops early and leaves `ok` false.
            while (done < size_t(size)) {
                const la_ssize_t got =
                    archive_read_data(a, static_cast<char*>(out) + done, size_t(size) - done);
                if (got <= 0) break;
                done += size_t(got);
            }
            ok = done == size_t(size);
            // Set even after a short read, covering just `done` bytes.
            if (crc) *crc = uint32_t(crc32(0, static_cast<const Bytef*>(out), uInt(done)));
            benchmark::DoNotOptimize(out);
            std::free(out);
            if (ok) *extracted = done;
            break;
        }
    }
    archive_read_free(a);
    return ok;
}
