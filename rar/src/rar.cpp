#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "byte_source.h"
#include "crypt.h"
#include "rar5/rar5.h"
#include "rar_internal.h"
#include "support/checked.h"
#include "unpack.h"

namespace rar {
namespace {

// No 1.5 or 2.0 stream produces more than a few hundred bytes per packed
// byte (the longest match is 260 bytes for a one-bit repeat code); a member
// claiming more is refused before its output is allocated.
constexpr uint64_t kMaxExpansion = 4096;

bool isCompressed(const MemberHeader& m) { return m.method != kMethodStored; }

// What every member must pass before its data is touched, whether it is the
// one asked for or one decoded on the way to it in a solid group.
Status checkMember(const MemberHeader& m) {
    if (m.isDirectory()) return Status::Directory;
    if (m.flags & (kFileSplitBefore | kFileSplitAfter)) return Status::SplitMember;
    if (m.unpVer < 13 || m.unpVer > 20) return Status::UnsupportedVersion;
    if (m.method < kMethodStored || m.method > kMethodBest) return Status::UnsupportedMethod;
    if (m.highPackSize != 0 || m.highUnpSize != 0) return Status::TooLarge;
    if (m.unpSize > support::kMaxMemberBytes) return Status::TooLarge;
    if (!m.dataComplete) return Status::Truncated;
    if (isCompressed(m)) {
        if (m.unpSize > m.dataSize * kMaxExpansion) return Status::TooLarge;
    } else if (m.unpSize > m.dataSize) {
        return Status::Truncated;
    }
    return Status::Ok;
}

// The packed bytes of a member, decrypted into a private copy when the member
// is encrypted and a password is given.
class PackedData {
public:
    PackedData(const MemberHeader& m, const uint8_t* archive) : m_(m), archive_(archive) {}
    ~PackedData() { std::free(copy_); }
    PackedData(const PackedData&) = delete;
    PackedData& operator=(const PackedData&) = delete;

    [[nodiscard]] Status prepare(const char* password) {
        data_ = archive_ + m_.dataOffset;
        size_ = size_t(m_.dataSize);
        if (!(m_.flags & kFileEncrypted) || password[0] == '\0') return Status::Ok;
        copy_ = static_cast<uint8_t*>(std::malloc(size_ ? size_ : 1));
        if (!copy_) return Status::OutOfMemory;
        std::memcpy(copy_, data_, size_);
        if (m_.unpVer == 13) {
            Crypt13(password).decrypt(copy_, size_);
        } else if (m_.unpVer < 16) {
            Crypt15(password).decrypt(copy_, size_);
        } else {
            // The block cipher pads the stream to whole blocks.
            size_ -= size_ % Crypt20::kBlockSize;
            Crypt20(password).decrypt(copy_, size_);
        }
        data_ = copy_;
        return Status::Ok;
    }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const MemberHeader& m_;
    const uint8_t* archive_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint8_t* copy_ = nullptr;
};

// `unpacker` may be null for a stored member.
Status unpackMember(Unpacker* unpacker, const MemberHeader& m, const uint8_t* archive,
                    const char* password, bool solid, uint8_t* out) {
    PackedData packed(m, archive);
    Status status = packed.prepare(password);
    if (status != Status::Ok) return status;
    if (!isCompressed(m)) {
        if (m.unpSize > packed.size()) return Status::Truncated;
        if (out && m.unpSize) std::memcpy(out, packed.data(), m.unpSize);
        return Status::Ok;
    }
    // Version 13 and 14 members are taken as the 1.5 method, 16 to 19 as 2.0.
    if (!unpacker) return Status::BadArgument;
    if (m.unpVer < 16) return unpacker->unpack15(packed.data(), packed.size(), m.unpSize, solid, out);
    return unpacker->unpack20(packed.data(), packed.size(), m.unpSize, solid, out);
}

bool crcMatches(const uint8_t* data, uint32_t size, uint32_t expected) {
#ifdef RAR_FUZZ_IGNORE_CRC
    (void)data;
    (void)size;
    (void)expected;
    return true;
#else
    uLong crc = crc32(0L, Z_NULL, 0);
    if (size) crc = crc32(crc, data, uInt(size));
    return uint32_t(crc) == expected;
#endif
}

// Decodes the members of the target's solid group that come before it, only
// for the state they leave in the window and tables.
Status replaySolidGroup(Unpacker& unpacker, const uint8_t* data, size_t size,
                        unsigned groupStart, unsigned target, const char* password,
                        bool& decodedAny) {
    ArchiveReader reader(data, size);
    if (reader.open() != Status::Ok) return Status::BadMainHeader;
    MemberHeader m{};
    while (reader.next(m) && m.index < target) {
        if (m.index < groupStart || m.unpSize == 0 || m.isDirectory() || !isCompressed(m))
            continue;
        Status status = checkMember(m);
        if (status != Status::Ok) return status;
        bool solid = decodedAny && reader.continuesSolid(m);
        status = unpackMember(&unpacker, m, data, password, solid, nullptr);
        if (status != Status::Ok) return status;
        decodedAny = true;
    }
    return Status::Ok;
}

}  // namespace

Status extractMember(const uint8_t* data, size_t size, const char* name, const char* password,
                     uint8_t** out, uint32_t* outSize) {
    *out = nullptr;
    *outSize = 0;
    if ((!data && size) || !name) return Status::BadArgument;
    if (!password) password = "";

    ArchiveReader reader(data, size);
    Status status = reader.open();
    if (status != Status::Ok) return status;

    // Find the first match, remembering where its solid group starts.
    MemberHeader m{};
    unsigned groupStart = 0;
    bool found = false;
    while (reader.next(m)) {
        if (!reader.continuesSolid(m)) groupStart = m.index;
        if (namesMatch(m.name, m.nameLength, name)) {
            found = true;
            break;
        }
    }
    if (!found) return Status::NotFound;
    status = checkMember(m);
    if (status != Status::Ok) return status;

    auto* block = static_cast<uint8_t*>(std::malloc(m.unpSize ? m.unpSize : 1));
    if (!block) return Status::OutOfMemory;

    if (isCompressed(m)) {
        auto* unpacker = new (std::nothrow) Unpacker;
        if (!unpacker || !unpacker->init()) {
            status = Status::OutOfMemory;
        } else {
            bool decodedAny = false;
            bool solid = reader.continuesSolid(m);
            if (solid && m.unpSize > 0)
                status = replaySolidGroup(*unpacker, data, size, groupStart, m.index, password,
                                          decodedAny);
            if (status == Status::Ok)
                status = unpackMember(unpacker, m, data, password, solid && decodedAny, block);
        }
        delete unpacker;
    } else {
        status = unpackMember(nullptr, m, data, password, false, block);
    }

    if (status == Status::Ok && !crcMatches(block, m.unpSize, m.crc)) status = Status::CrcMismatch;
    if (status != Status::Ok) {
        std::free(block);
        return status;
    }
    *out = block;
    *outSize = m.unpSize;
    return Status::Ok;
}

namespace {

// A whole archive file mapped read-only, so that extraction holds no heap
// copy of the archive: its pages come from the file as the reader walks them.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() {
        if (data_) munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    Status open(const char* path) {
        if (!path) return Status::BadArgument;
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Status::OpenFailed;
        Status status = Status::OpenFailed;
        struct stat info {};
        // A directory opens for reading too, and its "size" is no archive.
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
            size_ = size_t(info.st_size);
            if (size_ == 0) {
                status = Status::Ok;
            } else {
                void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (p != MAP_FAILED) {
                    data_ = p;
                    status = Status::Ok;
                }
            }
        }
        ::close(fd);
        return status;
    }
    const uint8_t* data() const { return static_cast<const uint8_t*>(data_); }
    size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace
}  // namespace rar

// RAR 5 archives have their own reader; every entry point hands them over
// before the older format's code looks at the bytes.
namespace {

bool rar5List(const rar::ByteSource& src, const char* password, RarListNode** out, int* count) {
    if (!rar::v5::isRar5(src)) return false;
    *count = 0;
    (void)rar::v5::listArchive(src, password ? password : "", out, count);
    return true;
}

bool rar5Get(const rar::ByteSource& src, const char* name, const char* password, uint8_t** out,
             uint32_t* size, int* ok) {
    if (!rar::v5::isRar5(src)) return false;
    *ok = rar::v5::extractMember(src, name, password ? password : "", out, size) == rar::Status::Ok;
    return true;
}

}  // namespace

extern "C" {

int rarListFilesWithPasswordMem(const uint8_t* data, size_t size, const char* password,
                                RarListNode** out) {
    if (!out || (!data && size)) return 0;
    rar::MemorySource src(data, size);
    int count = 0;
    if (rar5List(src, password, out, &count)) return count;
    return rarListFilesMem(data, size, out);
}

int rarListFilesWithPassword(const char* archivePath, const char* password, RarListNode** out) {
    if (!out) return 0;
    rar::FileSource src;
    if (src.open(archivePath) != rar::Status::Ok) return 0;
    int count = 0;
    if (rar5List(src, password, out, &count)) return count;
    return rarListFiles(archivePath, out);
}

int rarListFilesMem(const uint8_t* data, size_t size, RarListNode** out) {
    if (!out || (!data && size)) return 0;
    {
        rar::MemorySource src(data, size);
        int count = 0;
        if (rar5List(src, "", out, &count)) return count;
    }
    int count = 0;
    (void)rar::listArchive(data, size, out, &count);
    return count;
}

int rarListFiles(const char* archivePath, RarListNode** out) {
    if (!out) return 0;
    {
        rar::FileSource src;
        int count = 0;
        if (src.open(archivePath) == rar::Status::Ok && rar5List(src, "", out, &count)) return count;
    }
    rar::MappedFile file;
    if (file.open(archivePath) != rar::Status::Ok) return 0;
    return rarListFilesMem(file.data(), file.size(), out);
}

void rarFreeList(RarListNode* first) { rar::freeList(first); }

int rarGetFileMem(uint8_t** out, uint32_t* size, const char* memberName, const uint8_t* data,
                  size_t dataSize, const char* password) {
    if (!out || !size) return 0;
    if (data || !dataSize) {
        rar::MemorySource src(data, dataSize);
        int ok = 0;
        *out = nullptr;
        *size = 0;
        if (rar5Get(src, memberName, password, out, size, &ok)) return ok;
    }
    return rar::extractMember(data, dataSize, memberName, password, out, size) == rar::Status::Ok;
}

int rarGetFile(uint8_t** out, uint32_t* size, const char* memberName, const char* archivePath,
               const char* password) {
    if (!out || !size) return 0;
    *out = nullptr;
    *size = 0;
    {
        rar::FileSource src;
        int ok = 0;
        if (src.open(archivePath) == rar::Status::Ok &&
            rar5Get(src, memberName, password, out, size, &ok))
            return ok;
    }
    rar::MappedFile file;
    if (file.open(archivePath) != rar::Status::Ok) return 0;
    return rarGetFileMem(out, size, memberName, file.data(), file.size(), password);
}

}  // extern "C"
