// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The running hash of a copy's bytes, as the copy writes them and as the
// read-back reads them from the disk: XXH3 of 64 bits, worked out with the
// widest vector instructions the processor has. The library's build is for
// every x86-64 processor (SSE2), and the two hashes of every byte were the
// largest part of a fast card's processor time; where the processor has
// AVX2 the same hash is worked out with it (ContentHashAvx2.cpp), about
// three times faster. Both give the same value for the same bytes.

#include <xxhash.h>

#include <cstddef>

namespace snimkovna {

// The running hash of a copy's bytes, freed with its scope.
class ContentHash {
public:
    // Throws std::bad_alloc where no memory can be had for the state.
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void update(const char* bytes, std::size_t size);
    XXH64_hash_t digest() const;

private:
    void* state_;
    bool wide_;  // worked out with AVX2
};

namespace avx2 {
// The hash of ContentHash with AVX2, for a processor that has it.
void* createHashState();
void resetHashState(void* state);
void freeHashState(void* state);
void updateHash(void* state, const char* bytes, std::size_t size);
XXH64_hash_t hashDigest(const void* state);
}  // namespace avx2

}  // namespace snimkovna
