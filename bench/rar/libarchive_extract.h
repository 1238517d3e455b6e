#pragma once
// The same extraction through libarchive's reader (Debian's libarchive-dev),
// for comparison only.
#include <cstddef>
#include <cstdint>
#include <string>

// Opens the archive in memory, walks its headers to the member named `name`
// and reads its data into a block of its size, which is freed again; false
// when any step fails or fewer bytes come out.
// With `crc` the CRC-32 of the bytes read is given too.
bool extractWithLibarchive(const uint8_t* archive, size_t archiveSize, const std::string& name,
                           size_t* extracted, uint32_t* crc = nullptr);
