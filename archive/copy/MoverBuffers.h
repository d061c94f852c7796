// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mover's buffers and their sizes: the copy's and the comparison's, and
// the read-back's around the cache.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <sys/mman.h>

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

// Memory aligned for O_DIRECT, freed with its scope; empty where none could
// be had. size must be a multiple of alignment.
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    AlignedBuffer(std::size_t alignment, std::size_t size)
        : bytes_(static_cast<char*>(std::aligned_alloc(size >= (2 << 20) ? (2 << 20) : alignment, size)))
    {
        if (bytes_ && size >= (2 << 20))
            ::madvise(bytes_.get(), size, MADV_HUGEPAGE);
    }

    char* get() const { return bytes_.get(); }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<char, Free> bytes_;
};

}  // namespace snimkovna
