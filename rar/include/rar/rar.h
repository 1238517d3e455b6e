#pragma once
// Reader for RAR archives of versions 1.5 to 4.x (marker 52 61 72 21 1A 07 00):
// lists members and extracts one member at a time into memory, checked against
// its CRC-32. Stored members and unpack versions 13 to 20 (the 1.5 and 2.0
// methods, 26 decoded as 2.0) and 29 (the 2.9 method of the 3.x and 4.x
// archivers: LZ with a window of up to 4 MiB, PPMd blocks and the standard
// filters; 36 decoded as 29) are extracted, solid groups included. Encrypted
// members are decrypted with their password (the 1.3, 1.5 and 2.0 ciphers,
// and AES-128 for 2.9); archives with encrypted headers list and extract only
// with the password. Service headers (comments, recovery records, owners,
// streams) are skipped. Refused: SFX and multi-volume archives, old-style
// archive comments, links, members of 4 GiB or more (the sizes here are
// 32-bit) or beyond 1 GiB, and filter programs other than the standard ones.
// RAR 5 archives (marker 52 61 72 21 1A 07 01 00) are read too: stored and
// compressed members (versions 50 and 70 with their filters), solid groups,
// AES-256 encrypted data and headers, CRC-32 and BLAKE2sp checks, file copies
// (the bytes of the member copied); links give no bytes.
// The archive is read through bounded reads, never mapped, so a file that
// changes under a call gives a failure result. Every call is self-contained
// and re-entrant.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One member of an archive, as stored in its file header.
//
// Archives of versions 1.5 to 4.x (marker 52 61 72 21 1A 07 00):
//   name           heap copy, NUL-terminated. For unpack version 29 members
//                  (and any header with the extended-time flag) a Unicode
//                  name is given in UTF-8; for the 1.5 - 2.x archivers it is
//                  the 8-bit name before the Unicode part. Separators as
//                  stored ('\\' in most archives).
//   packedSize     low 32 bits of the packed size
//   unpackedSize   low 32 bits of the size; a member of 4 GiB or more is
//                  listed but cannot be extracted
//   hostOs         0 MS-DOS, 1 OS/2, 2 Windows, 3 Unix, 4 Mac OS, 5 BeOS
//   crc            CRC-32 of the extracted member
//   fileTime       MS-DOS date and time of the modification
//   unpackVersion  major * 10 + minor: 13 ... 20, 26, 29, 36
//   method         0x30 stored ... 0x35 best
//   attributes     as stored: DOS attributes, or the Unix mode for host 3
//
// RAR 5 archives (marker 52 61 72 21 1A 07 01 00):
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
struct RarListNode {
    char* name;
    uint16_t nameLength;  // bytes in name, without the terminator
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint8_t hostOs;
    uint32_t crc;
    uint32_t fileTime;
    uint8_t unpackVersion;
    uint8_t method;
    uint32_t attributes;
    struct RarListNode* next;
};

// Lists the members in archive order into a new list and returns their number.
// Returns 0 and leaves *out untouched when the file cannot be read (it must be
// a regular file; FIFOs and directories are refused without blocking), does
// not start with a readable marker and main header, or has encrypted headers
// and no or a wrong password; returns 0 with *out = null when not even the
// first member header can be read. Listing ends at the first unreadable
// header, end block or old-style sub-block, keeping the members before it.
// The password (may be null or empty) is used only for encrypted headers.
int rarListFilesWithPassword(const char* archivePath, const char* password, struct RarListNode** out);

// The same over archive bytes in memory.
int rarListFilesWithPasswordMem(const uint8_t* data, size_t size, const char* password,
                                struct RarListNode** out);

// rarListFilesWithPassword without a password.
int rarListFiles(const char* archivePath, struct RarListNode** out);
int rarListFilesMem(const uint8_t* data, size_t size, struct RarListNode** out);

// Frees every node of a list made by the listing calls and every node's name.
void rarFreeList(struct RarListNode* first);

// Extracts the first member whose name equals memberName once both have '/' and
// '\\' turned into '_' and letters upper-cased. On success (nonzero) *out is a
// malloc'ed block of exactly *size = unpacked-size bytes (no terminator added),
// owned by the caller, who frees it with free(). On failure *out = null and
// *size = 0. A non-empty password decrypts members flagged as encrypted and
// headers that are encrypted; a wrong one is a failure, never wrong bytes
// (the CRC-32 decides). Directories and links give the failure result.
int rarGetFile(uint8_t** out, uint32_t* size, const char* memberName, const char* archivePath,
               const char* password);

// The same over archive bytes in memory.
int rarGetFileMem(uint8_t** out, uint32_t* size, const char* memberName, const uint8_t* data,
                  size_t dataSize, const char* password);

#ifdef __cplusplus
}
#endif
