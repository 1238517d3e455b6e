#pragma once
// Why an archive, a member or a packed stream was refused. The public calls
// only say success or failure; tests tell the causes apart through these.
#include <cstdint>

namespace rar {

enum class Status : uint8_t {
    Ok,
    BadArgument,
    OpenFailed,  // the file could not be read
    OutOfMemory,
    NotRar,         // no marker at offset 0 (SFX, later or older format, other data)
    BadMainHeader,  // main header missing, too short, past the end or bad CRC
    Volume,         // part of a multi-volume set
    Comment,        // archive comment present
    EncryptedHeaders,
    NoMembers,  // not even the first member header could be read
    NotFound,
    Directory,
    Link,                // symbolic link, junction or hard link: no bytes of its own
    SplitMember,         // continued from or in another volume
    UnsupportedVersion,  // unpack version outside 13 ... 20, 26, 29, 36
    UnsupportedMethod,
    Encrypted,      // an AES-encrypted member asked for without a password
    BadPassword,    // encrypted headers that do not decrypt to a valid header
    TooLarge,       // 64-bit size, or beyond the member cap or what the packed size can hold
    Truncated,      // packed data runs past the end of the archive
    BadData,        // the packed stream is not valid
    UnknownFilter,  // a filter program other than the standard ones
    CrcMismatch,
    // RAR 5
    NeedPassword,   // encrypted member or headers and no password given
    WrongPassword,  // the stored password check value does not match
};

const char* statusName(Status status);

}  // namespace rar
