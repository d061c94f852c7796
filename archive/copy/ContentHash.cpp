// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/copy/ContentHash.h"

#include <new>

namespace snimkovna {

namespace {

bool processorHasAvx2()
{
#if defined(SNIMKOVNA_HASH_AVX2)
    // Asked once per process: the static keeps the answer for each later hash.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

}  // namespace

// wide_ is set here and never changes, so a state is updated, digested and freed by the same build
// of the library that created it.
ContentHash::ContentHash() : wide_(processorHasAvx2())
{
#if defined(SNIMKOVNA_HASH_AVX2)
    if (wide_) {
        state_ = avx2::createHashState();
        if (state_ == nullptr)
            throw std::bad_alloc();
        // Creating only allocates; the reset makes the state ready for the first update.
        avx2::resetHashState(state_);
        return;
    }
#endif
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr)
        throw std::bad_alloc();
    XXH3_64bits_reset(state);
    state_ = state;
}

ContentHash::~ContentHash()
{
#if defined(SNIMKOVNA_HASH_AVX2)
    if (wide_) {
        avx2::freeHashState(state_);
        return;
    }
#endif
    XXH3_freeState(static_cast<XXH3_state_t*>(state_));
}

// How the bytes are split between calls doesn't matter: 3 then 5 bytes hash as 8 at once.
void ContentHash::update(const char* bytes, std::size_t size)
{
#if defined(SNIMKOVNA_HASH_AVX2)
    if (wide_) {
        avx2::updateHash(state_, bytes, size);
        return;
    }
#endif
    XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), bytes, size);
}

// Leaves the state as it is, so more bytes may follow.
XXH64_hash_t ContentHash::digest() const
{
#if defined(SNIMKOVNA_HASH_AVX2)
    if (wide_)
        return avx2::hashDigest(state_);
#endif
    return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_));
}

}  // namespace snimkovna
