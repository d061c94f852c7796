// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sizes of the mover's buffers: the copy's and the comparison's, and the
// read-back's around the cache.

#include <cstddef>

namespace snimkovna {

// Small enough to stay in the processor's cache between being read and being
// hashed: with 1 MiB the hash went back to memory for every byte (128 KiB
// moved 100 × 8 MiB about 10 % faster in measurements).
constexpr std::size_t kBufferSize = 128 << 10;

// O_DIRECT wants whole blocks in memory and on disk; 4 KiB covers the
// logical block size of every disk the archive is likely to be on. Without
// the kernel's read-ahead, only large requests keep the disk busy: 128 KiB
// ones made the read-back, and so the move, much slower.
constexpr std::size_t kDirectAlignment = 4096;
constexpr std::size_t kDirectReadSize = 8 << 20;

}  // namespace snimkovna
