// SPDX-License-Identifier: GPL-3.0-or-later
// The QtTest programs' way for the mount helpers to fail the running test;
// linked into them ahead of the test support library's GoogleTest one.
#include "Mounts.h"

#include <QTest>

namespace snimkovna::test {

void failRunningTest(const std::string& why)
{
    QTest::qFail(why.c_str(), __FILE__, __LINE__);
}

}  // namespace snimkovna::test
