// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The names of the folders, images and mount points the tests make. Each
// carries the tag of the build folder the test programs were built in
// (SNIMKOVNA_TEST_TAG, set by tests/CMakeLists.txt), so that the suite's
// clean-up (mounts_left_test) takes away only what this build's tests made:
// the suite of another checkout on the same machine has a tag of its own,
// and what it has mounted is none of this one's business. The tag comes
// right after "snimkovna-", so that an older suite's clean-up, which looks
// for "snimkovna-card-" and the like, does not take these for its own.

#include <string>

#ifndef SNIMKOVNA_TEST_TAG
#error "SNIMKOVNA_TEST_TAG names the build folder's tag (tests/CMakeLists.txt)"
#endif

namespace snimkovna::test {

inline constexpr const char* kTestTag = SNIMKOVNA_TEST_TAG;

// A mkdtemp(3) pattern for a folder of the given kind ("test", "card",
// "ext4", ...) in parent: "PARENT/snimkovna-TAG-KIND-XXXXXX".
inline std::string testFolderPattern(const std::string& parent, const std::string& kind)
{
    return parent + "/snimkovna-" + kTestTag + "-" + kind + "-XXXXXX";
}

}  // namespace snimkovna::test
