// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A picture's first bytes, read off the card into memory by someone else
// while the run was busy with the picture before: the copy takes them from
// here instead of reading them from the card a second time.

#include <cstdint>

namespace snimkovna {

class PrefetchedBytes {
public:
    virtual ~PrefetchedBytes() = default;
    // Waits until more than `from` bytes are there or no more will come, and
    // returns how many are there from the start of the file. Whatever lies
    // beyond the last answer is the copy's to read itself.
    virtual std::uint64_t waitBeyond(std::uint64_t from) = 0;
    virtual const char* bytes() const = 0;
    // The copy needs no more of them: their memory may go to the next picture.
    virtual void done() = 0;
    // A new descriptor of the very open file they were read through, or -1.
    // The copy uses it instead of opening the picture again: on a card that
    // drops a file's cache at each open, a second open would throw away what
    // the kernel had read ahead for the reading still going on.
    virtual int duplicateDescriptor() = 0;
};

}  // namespace snimkovna
