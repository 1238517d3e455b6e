#pragma once
// Opening files that the sources read whole: only regular files, and without
// ever waiting in open() for a FIFO's writer or a device.

// A read-only descriptor on `path` when it names a regular file, else -1.
int openRegularFile(const char* path);

// Whether `path` names a regular file that can be opened for reading.
bool isReadableRegularFile(const char* path);
