/*
 * Unpacks RAR members held in memory through unarr, either one found by name or all of them in
 * archive order. Both functions open a stream, open the archive on top of it, and unpack each
 * member into a temporary block that is freed at once, so only the byte count comes back. The
 * archive reads from the stream and is therefore closed first.
 */
#include "unarr_extract.h"

#include <unarr.h>

#include <cstdlib>

#include <benchmark/benchmark.h>

bool extractWithUnarr(const uint8_t* archive, size_t archiveSize, const std::string& name,
                      size_t* extracted) {
    *extracted = 0;
    ar_stream* stream = ar_open_memory(archive, archiveSize);
    if (!stream) return false;
    bool ok = false;
    if (ar_archive* ar = ar_open_rar_archive(stream)) {
        if (ar_parse_entry_for(ar, name.c_str())) {
            const size_t size = ar_entry_get_size(ar);
            // malloc(0) may return null, which the next line would take for a failure, so an empty
            // member still gets one byte.
            void* out = std::malloc(size ? size : 1);
            ok = out && ar_entry_uncompress(ar, out, size);
            benchmark::DoNotOptimize(out);
            std::free(out);
            if (ok) *extracted = size;
        }
        ar_close_archive(ar);
    }
    ar_close(stream);
    return ok;
}

bool extractAllWithUnarr(const uint8_t* archive, size_t archiveSize, size_t* extracted) {
    *extracted = 0;
    ar_stream* stream = ar_open_memory(archive, archiveSize);
    if (!stream) return false;
    bool ok = false;
    if (ar_archive* ar = ar_open_rar_archive(stream)) {
        ok = true;
        while (ok && ar_parse_entry(ar)) {
            const size_t size = ar_entry_get_size(ar);
            void* out = std::malloc(size ? size : 1);
            ok = out && ar_entry_uncompress(ar, out, size);
            benchmark::DoNotOptimize(out);
            std::free(out);
            *extracted += size;
        }
        // ar_parse_entry returns false at the end of the archive and also on a parse error;
        // ar_at_eof tells the two apart.
        ok = ok && ar_at_eof(ar);
        ar_close_archive(ar);
    }
    ar_close(stream);
    return ok;
}
