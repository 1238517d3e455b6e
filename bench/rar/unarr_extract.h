#pragma once
// The same extraction through libunarr's public C API, for comparison.
#include <cstddef>
#include <cstdint>
#include <string>

// Opens the archive in memory, finds the member by name and decompresses it
// into a block of its size, which is freed again; false when any step fails.
// unarr checks the member's CRC-32 as it decompresses.
bool extractWithUnarr(const uint8_t* archive, size_t archiveSize, const std::string& name,
                      size_t* extracted);

// Every member in archive order with the archive opened once, which is how
// unarr reads fastest; the bytes extracted, or false when any member fails.
bool extractAllWithUnarr(const uint8_t* archive, size_t archiveSize, size_t* extracted);
