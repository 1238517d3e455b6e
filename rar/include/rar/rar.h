#pragma once
// Reader for archives of the RAR 1.5 - 2.x family (marker 52 61 72 21 1A 07 00):
// lists members and extracts one member at a time into memory, checked against
// its CRC-32. Stored members and unpack versions 13 to 20 are decoded; SFX and
// multi-volume archives, comments, encrypted headers, sub-headers and later
// versions are refused. Every call is self-contained and re-entrant.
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
