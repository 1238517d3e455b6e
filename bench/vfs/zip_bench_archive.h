#pragma once
// The archives the ZIP benchmarks read, each written once per run to a
// scratch file: one deflated member of 32 MiB of word-like text (also in a
// ZIP64 archive with data descriptors), and 2000 deflated members of 16 KiB.
#include <cstddef>
#include <string>
#include <vector>

#include "heap_tracking.h"

constexpr const char* kBenchMember = "data/big.txt";
constexpr size_t kBenchMemberBytes = size_t(32) << 20;

const std::string& benchArchivePath();
// The member's deflated bytes and its contents, for in-memory baselines.
const std::string& benchMemberDeflated();
const std::string& benchMemberData();

// The same member in an archive written the way a streaming ZIP64 writer does:
// ZIP64 end records, sizes and offsets in ZIP64 extra fields, data descriptors.
const std::string& benchZip64ArchivePath();

constexpr size_t kManyMembers = 2000;
constexpr size_t kManyMemberBytes = size_t(16) << 10;
const std::string& manyArchivePath();
const std::vector<std::string>& manyMemberNames();
const std::vector<std::string>& manyMembersDeflated();
