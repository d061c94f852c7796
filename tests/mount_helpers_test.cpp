// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' own mounts: one that is still in use when the test ends cannot
// be unmounted, and that must fail the test, saying so, and still leave
// nothing mounted and no daemon running; a FUSE card of a test killed with
// SIGKILL (no destructor runs) goes with the test.

#include "Mounts.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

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

// Processes whose command line names path.
int processesNaming(const std::string& path)
{
    int found = 0;
    if (DIR* processes = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(processes)) {
            std::ifstream file(std::string("/proc/") + e->d_name + "/cmdline");
            const std::string commandLine((std::istreambuf_iterator<char>(file)), {});
            found += commandLine.find(path) != std::string::npos ? 1 : 0;
        }
        ::closedir(processes);
    }
    return found;
}

TEST(KilledTest, ItsFuseCardIsUnmountedAndItsDaemonEnds)
{
    {
        const FatCardMount probe;
        if (!probe.ok())
            GTEST_SKIP() << probe.whyNot();
    }
    int pathPipe[2];
    ASSERT_EQ(::pipe2(pathPipe, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t test = ::fork();
    if (test == 0) {
        const FatCardMount card;
        const std::string said = card.ok() ? card.path() + "\n" : "\n";
        (void)::write(pathPipe[1], said.data(), said.size());
        for (;;)
            ::pause();
    }
    ::close(pathPipe[1]);
    std::string path;
    char c = 0;
    while (::read(pathPipe[0], &c, 1) == 1 && c != '\n')
        path += c;
    ::close(pathPipe[0]);
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    ASSERT_FALSE(path.empty()) << "the card could not be mounted in the child";

    // fusefat is told of its parent's death and unmounts: up to ten seconds.
    for (int i = 0; i < 1000 && (isMountPoint(path) || processesNaming(path) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(isMountPoint(path)) << path << " stayed mounted";
    EXPECT_EQ(processesNaming(path), 0) << "fusefat for " << path << " is still running";
    ::rmdir(path.c_str());
    ::unlink((path + ".img").c_str());
}

}  // namespace
