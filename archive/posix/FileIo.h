// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whole reads and writes that go on after an interrupted call, the card's
// pictures opened for a blocking read, and what an errno says about an
// operation the file system lacks.

#include <sys/types.h>

#include <cstddef>

namespace snimkovna {

// Reads until size bytes or the end of the file: the bytes read, or -1.
ssize_t readFull(int fd, char* buffer, std::size_t size);

// Writes all of buffer, or false with errno set (EIO for a write of none).
bool writeFull(int fd, const char* buffer, std::size_t size);

// A card's picture opened as the read-ahead opens it (no link followed, see
// SourceFile.h), then made blocking for the copy's reads.
int openForReading(int dirFd, const char* name);

// The file system offers no such call (no "no replace" rename, no O_TMPFILE).
bool noSuchOperation(int error);

// The file system cannot give a file a second name.
bool noHardLinks(int error);

}  // namespace snimkovna
