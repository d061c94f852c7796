// SPDX-License-Identifier: GPL-3.0-or-later
// ContentHash's XXH3 worked out with AVX2: this file alone is built with
// -mavx2, and its functions are called only where the processor has AVX2.
// It holds nothing else: whatever the compiler makes of it may use AVX2.
// The library's functions come in as its own inline copies (XXH_INLINE_ALL),
// of internal linkage, so none of them is shared with the rest of the
// program, which is built for every x86-64 processor.

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "archive/copy/ContentHash.h"

namespace snimkovna::avx2 {

void* createHashState()
{
    return XXH3_createState();
}

void resetHashState(void* state)
{
    XXH3_64bits_reset(static_cast<XXH3_state_t*>(state));
}

void freeHashState(void* state)
{
    XXH3_freeState(static_cast<XXH3_state_t*>(state));
}

void updateHash(void* state, const char* bytes, std::size_t size)
{
    XXH3_64bits_update(static_cast<XXH3_state_t*>(state), bytes, size);
}

XXH64_hash_t hashDigest(const void* state)
{
    return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state));
}

}  // namespace snimkovna::avx2
