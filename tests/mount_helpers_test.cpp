// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' own mounts: one that is still in use when the test ends cannot
// be unmounted, and that must fail the test, saying so, and still leave
// nothing mounted and no daemon running.

#include "Mounts.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using snimkovna::test::FatCardMount;
using snimkovna::test::ImageMount;
using snimkovna::test::isMountPoint;

struct Kind {
    const char* name;  // of the test case
    // Mounts one; the path, or empty with why it could not be had.
    std::function<std::shared_ptr<void>(std::string& path, std::string& whyNot)> mount;
};

template <typename M, typename... Args>
std::shared_ptr<void> mountOne(std::string& path, std::string& whyNot, Args... args)
{
    auto m = std::make_shared<M>(args...);
    if (!m->ok()) {
        whyNot = m->whyNot();
        return nullptr;
    }
    path = m->path();
    return m;
}

const Kind kinds[] = {
    {"FatCardThroughFuse", [](std::string& p, std::string& w) { return mountOne<FatCardMount>(p, w); }},
    {"Ext4ImageOnALoopDevice",
     [](std::string& p, std::string& w) { return mountOne<ImageMount>(p, w, std::string("ext4"), 32ull << 20); }},
};

class StillInUse : public ::testing::TestWithParam<Kind> {};

TEST_P(StillInUse, FailsTheTestAndLeavesNothingMounted)
{
    std::string path;
    std::string whyNot;
    std::shared_ptr<void> mount = GetParam().mount(path, whyNot);
    if (!mount)
        GTEST_SKIP() << whyNot;
    const int held = ::open((path + "/held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    EXPECT_NONFATAL_FAILURE(mount.reset(), "cannot be unmounted");
    EXPECT_FALSE(isMountPoint(path)) << path << " is still mounted";
    ::close(held);
}

INSTANTIATE_TEST_SUITE_P(Mounts, StillInUse, ::testing::ValuesIn(kinds),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
