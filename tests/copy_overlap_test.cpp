// SPDX-License-Identifier: GPL-3.0-or-later
// A copy is flushed and read back on a thread of its own while the next
// picture is written. A fault of one copy found there, with the next one's
// bytes going to the disk at that very moment, costs that copy's picture
// only: it stays on the card, named with its reason, nothing of it
// published; the next picture is decided by its own flush and read-back.
//
// The fault is made by this program's own fsync, which stands in for the C
// library's (as the fault shim's does in tests/faults, but thread-safe and
// with the run's threads left running as in a real run): the fsync of the
// second copy waits until the third copy's bytes are being written, then
// fails, or lets the fsync succeed and changes the copy's bytes behind the
// file system's back, so that its read-back differs.

#include "EnglishMonthNames.h"
#include "Mounts.h"
#include "RecordingHost.h"
#include "TempTree.h"
#include "archive/MoveRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum class CopyFault { None, FsyncFails, BytesChangeAfterFsync };

std::atomic<CopyFault> plannedFault{CopyFault::None};
std::atomic<int> regularFsyncs{0};   // fsyncs of regular files, counted from 1
std::atomic<int> faultedFd{-1};      // the copy whose fsync is at fault, while it waits
std::atomic<bool> nextCopyWritten{false};
std::mutex waitMutex;
std::condition_variable nextCopyBegun;

bool regularFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using FsyncFn = int (*)(int);

WriteFn realWrite()
{
    static const auto fn = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    return fn;
}

}  // namespace

// A write into another regular file while the faulty copy's fsync waits:
// the next picture's copy is being written.
extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    const int waiting = faultedFd.load();
    if (waiting >= 0 && fd != waiting && !nextCopyWritten.load() && regularFile(fd)) {
        {
            const std::lock_guard lock(waitMutex);
            nextCopyWritten = true;
        }
        nextCopyBegun.notify_all();
    }
    return realWrite()(fd, buffer, count);
}

extern "C" int fsync(int fd)
{
    static const auto realFsync = reinterpret_cast<FsyncFn>(::dlsym(RTLD_NEXT, "fsync"));
    const CopyFault fault = plannedFault.load();
    if (fault == CopyFault::None || !regularFile(fd) || ++regularFsyncs != 2)
        return realFsync(fd);
    // Not a timing: a guard against waiting for ever should the copies
    // not overlap at all, which the test then reports.
    faultedFd = fd;
    {
        std::unique_lock lock(waitMutex);
        nextCopyBegun.wait_for(lock, std::chrono::seconds(20), [] { return nextCopyWritten.load(); });
    }
    faultedFd = -1;
    if (fault == CopyFault::FsyncFails) {
        errno = EIO;
        return -1;
    }
    const int result = realFsync(fd);
    const char garbage[] = "not the picture";
    ::pwrite(fd, garbage, sizeof garbage, 100);
    return result;
}

namespace {

using namespace snimkovna;
using namespace snimkovna::test;

struct OverlapCase {
    const char* name;
    CopyFault fault;
    StayReason reason;  // of the second picture
};

class CopyOverlap : public ::testing::TestWithParam<OverlapCase> {
protected:
    void SetUp() override { useEnglishMonthNames(); }
    void TearDown() override { plannedFault = CopyFault::None; }
};

TEST_P(CopyOverlap, AFaultOfOneCopyFoundWhileTheNextIsWrittenCostsOnlyItsPicture)
{
    const OverlapCase c = GetParam();
    TmpfsMount archiveVolume;
    if (!archiveVolume.ok())
        GTEST_SKIP() << archiveVolume.whyNot();
    TempTree card;
    // Four days, so that the batches of day folders close along the way.
    const std::vector<std::string> names = {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"};
    std::vector<std::string> bytes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        bytes.push_back(pictureBytes(1 << 20, static_cast<unsigned>(i + 1)));
        writeFile(card / names[i], bytes.back(), localTime(2012, 3, static_cast<int>(5 + i), 10, 0, 0));
    }
    regularFsyncs = 0;
    nextCopyWritten = false;
    plannedFault = c.fault;
    RecordingHost host(card.path(), archiveVolume.path());
    const MoveReport report = runMove(host);
    plannedFault = CopyFault::None;

    EXPECT_TRUE(nextCopyWritten) << "the third copy was not written while the second was flushed";
    ASSERT_EQ(report.stayed.size(), 1u) << closingNoticeText(report);
    EXPECT_EQ(report.stayed[0].name, "p2.jpg");
    EXPECT_EQ(report.stayed[0].reason, c.reason) << stayReasonText(report.stayed[0].reason);
    EXPECT_EQ(report.moved, 3u);
    EXPECT_NE(host.notices.back().find("p2.jpg"), std::string::npos) << host.notices.back();
    // The second picture as it was, on the card only; the others in the
    // archive only, whole; nothing else anywhere.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string archived = archiveVolume.path() + "/Rok 2012/March 2012/0" + std::to_string(5 + i)
                                   + ".3.2012/" + names[i];
        if (names[i] == "p2.jpg") {
            EXPECT_EQ(readFile(card / names[i]), bytes[i]);
            EXPECT_NE(::access(archived.c_str(), F_OK), 0) << archived << " published";
        } else {
            EXPECT_EQ(readFile(archived), bytes[i]) << archived;
            EXPECT_NE(::access((card / names[i]).c_str(), F_OK), 0) << names[i] << " still on the card";
        }
    }
    std::vector<std::string> expectedTree = {"Rok 2012/", "Rok 2012/March 2012/"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string day = "Rok 2012/March 2012/0" + std::to_string(5 + i) + ".3.2012/";
        expectedTree.push_back(day);
        if (names[i] != "p2.jpg")
            expectedTree.push_back(day + names[i]);
    }
    std::vector<std::string> tree = listTree(archiveVolume.path());
    // The second picture's day folder is left empty, and removed at the end.
    expectedTree.erase(std::find(expectedTree.begin(), expectedTree.end(), "Rok 2012/March 2012/06.3.2012/"));
    std::sort(tree.begin(), tree.end());
    std::sort(expectedTree.begin(), expectedTree.end());
    EXPECT_EQ(tree, expectedTree);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CopyOverlap,
    ::testing::Values(OverlapCase{"FsyncFails", CopyFault::FsyncFails, StayReason::IoError},
                      OverlapCase{"ReadBackDiffers", CopyFault::BytesChangeAfterFsync, StayReason::VerifyFailed}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
