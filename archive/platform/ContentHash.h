// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The running hash of a copy's bytes, as the copy writes them and as the
// read-back reads them from the disk.

#include <xxhash.h>

#include <cstddef>
#include <new>

namespace snimkovna {

// The running hash of a copy's bytes, freed with its scope.
class ContentHash {
public:
    ContentHash() : state_(XXH3_createState())
    {
        if (state_ == nullptr)
            throw std::bad_alloc();
        XXH3_64bits_reset(state_);
    }
    ~ContentHash() { XXH3_freeState(state_); }
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void update(const char* bytes, std::size_t size) { XXH3_64bits_update(state_, bytes, size); }
    XXH64_hash_t digest() const { return XXH3_64bits_digest(state_); }

private:
    XXH3_state_t* state_;
};

}  // namespace snimkovna
