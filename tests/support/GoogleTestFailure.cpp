// SPDX-License-Identifier: GPL-3.0-or-later
#include "Mounts.h"

#include <gtest/gtest.h>

namespace snimkovna::test {

void failRunningTest(const std::string& why)
{
    // Nonfatal: the failure is recorded and the caller's cleanup carries on.
    ADD_FAILURE() << why;
}

}  // namespace snimkovna::test
