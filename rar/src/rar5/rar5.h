#pragma once
// RAR 5 archives (marker 52 61 72 21 1A 07 01 00) behind the library's
// public calls: listing, and extraction of one member into memory.
#include <cstddef>
#include <cstdint>

#include "byte_source.h"
#include "rar/rar.h"
#include "rar_status.h"

namespace rar::v5 {

bool isRar5(const ByteSource& src);

// Lists every file header in archive order (directories and links too;
// service headers are skipped). An archive with encrypted headers needs the
// password. Same list rules as the older format: the archive refused leaves
// *out untouched; no readable member gives *out = null.
[[nodiscard]] Status listArchive(const ByteSource& src, const char* password, RarListNode** out,
                                 int* count);

// The first member whose name matches (the library's name rule), decoded
// and verified; *out is malloc'ed, exactly *outSize bytes.
[[nodiscard]] Status extractMember(const ByteSource& src, const char* name, const char* password,
                                   uint8_t** out, uint32_t* outSize);

}  // namespace rar::v5
