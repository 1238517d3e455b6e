#pragma once
// Reader for archives of the RAR 1.5 - 2.x family (marker 52 61 72 21 1A 07 00):
// lists members and extracts one member at a time into memory, checked against
// its CRC-32. Stored members and unpack versions 13 to 20 are decoded; SFX and
// multi-volume archives, comments, encrypted headers, sub-headers and later
// versions are refused. RAR 5 archives (marker 52 61 72 21 1A 07 01 00) are
// read too: stored and compressed members, solid groups, AES-256 encrypted
// data and headers, file copies; links give no bytes. Every call is
// self-contained and re-entrant.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One member of an archive, as stored in its file header.
struct RarListNode {
    char* name;              // heap copy, NUL-terminated (8-bit name of a Unicode entry)
    uint16_t nameLength;     // bytes in name, without the terminator
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint8_t hostOs;          // 0 MS-DOS, 1 OS/2, 2 Windows, 3 Unix, 4 Mac OS, 5 BeOS
    uint32_t crc;            // CRC-32 of the extracted member
    uint32_t fileTime;       // MS-DOS date and time
    uint8_t unpackVersion;   // major * 10 + minor
    uint8_t method;          // 0x30 stored ... 0x35 best
    uint32_t attributes;
    struct RarListNode* next;
};
// For a RAR 5 member (marker 52 61 72 21 1A 07 01 00) the fields hold:
//   name           the UTF-8 name with '/' between folders, as stored
//   packedSize     bytes of the data area (AES padding included), at most 0xFFFFFFFF
//   unpackedSize   the unpacked size; 0xFFFFFFFF when it is 4 GiB or more or
//                  not recorded (such a member cannot be extracted)
//   hostOs         2 Windows, 3 Unix (the codes above), 0xFF any other
//   crc            the stored CRC-32 field, 0 when the member has none (only a
//                  BLAKE2sp hash, a directory, a link); for an encrypted member
//                  with keyed checksums the keyed value, not the CRC of the bytes
//   fileTime       the modification time as an MS-DOS date and time (UTC), 0 if none
//   unpackVersion  50 or 70, the compression algorithm version
//   method         0x30 stored ... 0x35 best
//   attributes     the host attributes: Windows attribute bits or the Unix mode
// Directories and links are listed; service headers (comment, quick open,
// recovery record) are not.

// Lists the members in archive order into a new list and returns their number.
// Returns 0 and leaves *out untouched when the file cannot be read or does not
// start with a readable marker and main header; returns 0 with *out = null when
// not even the first member header can be read. Listing ends at the first
// unreadable header or sub-header, keeping the members before it.
int rarListFiles(const char* archivePath, struct RarListNode** out);

// The same over archive bytes in memory.
int rarListFilesMem(const uint8_t* data, size_t size, struct RarListNode** out);

// rarListFiles with a password, which an archive with encrypted headers
// needs before anything can be listed; rarListFiles is this call with none.
int rarListFilesWithPassword(const char* archivePath, const char* password,
                             struct RarListNode** out);
int rarListFilesWithPasswordMem(const uint8_t* data, size_t size, const char* password,
                                struct RarListNode** out);

// Frees every node of a list made by rarListFiles and every node's name.
void rarFreeList(struct RarListNode* first);

// Extracts the first member whose name equals memberName once both have '/' and
// '\\' turned into '_' and letters upper-cased. On success (nonzero) *out is a
// malloc'ed block of exactly *size = unpacked-size bytes (no terminator added),
// owned by the caller, who frees it with free(). On failure *out = null and
// *size = 0. A non-empty password decrypts members flagged as encrypted.
int rarGetFile(uint8_t** out, uint32_t* size, const char* memberName, const char* archivePath,
               const char* password);

// The same over archive bytes in memory.
int rarGetFileMem(uint8_t** out, uint32_t* size, const char* memberName, const uint8_t* data,
                  size_t dataSize, const char* password);

#ifdef __cplusplus
}
#endif
