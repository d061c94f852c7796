// SPDX-License-Identifier: GPL-3.0-or-later
// Across volumes the run reads the next pictures off the card into memory
// ahead of their copy. That reading must stay within the listing's regular
// files, within the few entries ahead of the run, and must be over, every
// descriptor closed, when the run returns, also when the run is cut short;
// and what it read must end up in the copy exactly where it belongs.

#include "EnglishMonthNames.h"
#include "archive/MonthNames.h"
#include "archive/MoveRun.h"
#include "archive/platform/ReadAhead.h"
#include "Mounts.h"
#include "RecordingHost.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <stdexcept>

using namespace snimkovna;
using namespace snimkovna::test;

namespace {

std::size_t openDescriptors()
{
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir != nullptr && ::readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        ::closedir(dir);
    return count;
}

// The entries of one folder in the order they were opened, as inotify saw
// it; read once the run is over. inotify merges an event that repeats the
// one before it, so a name opened twice in a row shows once.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    std::vector<std::string> collect()
    {
        std::vector<std::string> opened;
        alignas(inotify_event) char buffer[64 << 10];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0)
                    opened.push_back(event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        return opened;
    }

private:
    int fd_;
};

// Stops the run by throwing when the status box names the given entry.
bool wasOpened(const std::vector<std::string>& seen, const std::string& name)
{
    return std::find(seen.begin(), seen.end(), name) != seen.end();
}

class StoppingHost : public RecordingHost {
public:
    StoppingHost(std::string sourceText, std::string archiveText, std::string stopAt)
        : RecordingHost(std::move(sourceText), std::move(archiveText)), stopAt_("Kopírování " + std::move(stopAt))
    {
    }
    void setStatusText(StatusBox box, const std::string& text) override
    {
        if (text == stopAt_)
            throw std::runtime_error("stopped");
        RecordingHost::setStatusText(box, text);
    }

private:
    std::string stopAt_;
};

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useEnglishMonthNames();
        if (!archive.ok())
            GTEST_SKIP() << archive.whyNot();
        ASSERT_TRUE(watch.ok());
        // In date order p1, pipe.jpg, p2, album.jpg, p3 … p14, each on a day
        // of its own, so that the order does not hang on the listing's.
        for (int i = 1; i <= kPictures; ++i)
            writeFile(card / numberedPicture(i), pictureBytes(300 << 10, static_cast<unsigned>(i)),
                      localTime(2012, 3, 2 * i - 1));
        ASSERT_EQ(::mkfifo((card / "pipe.jpg").c_str(), 0644), 0);
        setMtime(card / "pipe.jpg", localTime(2012, 3, 2), false);
        makeFolder(card / "album.jpg");
        setMtime(card / "album.jpg", localTime(2012, 3, 4));
        writeFile(card / "notes.txt", "not a picture", localTime(2012, 3, 1, 14));
        watch.collect();  // the writing above
        descriptorsBefore = openDescriptors();
    }

    static constexpr int kPictures = 14;
    // More than the run hands on for reading from the first picture.
    static_assert(ReadAhead::kEntriesAhead + 2 < kPictures);

    TmpfsMount archive;
    TempTree card;
    OpenWatch watch{card.path()};
    std::size_t descriptorsBefore = 0;
};

TEST_F(ReadAheadTest, ReadsOnlyListedPicturesAndClosesAllOfThem)
{
    RecordingHost host(card.path(), archive.path());
    const MoveReport report = runMove(host);
    EXPECT_EQ(report.moved, static_cast<std::size_t>(kPictures));
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    auto seen = watch.collect();
    for (const char* untouched : {"pipe.jpg", "album.jpg", "notes.txt"})
        EXPECT_FALSE(wasOpened(seen, untouched)) << untouched << " was opened";
}

TEST_F(ReadAheadTest, ARunCutShortReadsNoFurtherAheadAndLeavesNothingOpen)
{
    // Cut short on the second picture: the run had handed on for reading
    // the kEntriesAhead entries that follow the pipe (p2, the folder and the
    // pictures up to p(kEntriesAhead)), so those beyond are never touched.
    StoppingHost host(card.path(), archive.path(), "p2.jpg");
    EXPECT_THROW(runMove(host), std::runtime_error);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    auto seen = watch.collect();
    EXPECT_FALSE(wasOpened(seen, "pipe.jpg"));
    for (int i = static_cast<int>(ReadAhead::kEntriesAhead) + 1; i <= kPictures; ++i)
        EXPECT_FALSE(wasOpened(seen, numberedPicture(i))) << numberedPicture(i) << " was opened";
    EXPECT_TRUE(exists(card / "p2.jpg"));
}

// What was read ahead is the start of the copy, and the copy reads the rest
// itself. Its hash is taken of what it copies, so a piece of it misplaced
// or taken from memory not yet read would be verified and published as
// the picture: every size around the seams must arrive byte for byte. Run
// across volumes, with the worker reading while the copies are made.
TEST(ReadAheadBytes, PicturesArriveWholeWhateverPartWasReadAhead)
{
    useEnglishMonthNames();
    TmpfsMount archive(96ull << 20);
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    TempTree card;
    const std::vector<std::size_t> sizes{1, 300 << 10, (256 << 10) + 1, ReadAhead::kBytesPerEntry + 4097,
                                         (5 << 20) + 3, 128 << 10};
    std::vector<std::string> bytes;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        bytes.push_back(pictureBytes(sizes[i], static_cast<unsigned>(i + 11)));
        writeFile(card / numberedPicture(static_cast<int>(i + 1)), bytes.back(),
                  localTime(2012, 3, static_cast<int>(i + 1)));
    }
    RecordingHost host(card.path(), archive.path());
    const MoveReport report = runMove(host);
    EXPECT_EQ(report.moved, sizes.size()) << closingNoticeText(report);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string day = std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + ".3.2012";
        // Compared whole, not printed: a difference in megabytes of random
        // bytes says nothing more than that it differs.
        EXPECT_TRUE(readFile(archive.path() + "/Rok 2012/March 2012/" + day + "/" + numberedPicture(static_cast<int>(i + 1)))
                    == bytes[i])
            << "p" << i + 1 << ".jpg, " << sizes[i] << " bytes, arrived changed";
    }
}

// A FUSE card with direct I/O keeps nothing in the page cache: the pictures
// are read ahead into memory all the same, and arrive whole.
TEST(ReadAheadOnFuse, ACardWithoutPageCacheIsReadIntoMemory)
{
    useEnglishMonthNames();
    FatCardMount card;
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    TempTree archive;
    std::vector<std::string> bytes;
    for (int i = 1; i <= 5; ++i) {
        bytes.push_back(pictureBytes(300 << 10, static_cast<unsigned>(i)));
        writeFile(card.path() + "/p" + std::to_string(i) + ".jpg", bytes.back(), localTime(2012, 3, i, 10));
    }
    const std::size_t descriptorsBefore = openDescriptors();

    RecordingHost host(card.path(), archive.path());
    const MoveReport report = runMove(host);
    EXPECT_EQ(report.moved, 5u) << closingNoticeText(report);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(readFile(archive / ("Rok 2012/March 2012/0" + std::to_string(i) + ".3.2012/p" + std::to_string(i)
                                        + ".jpg"))
                    == bytes[static_cast<std::size_t>(i - 1)])
            << "p" << i << ".jpg arrived changed";
}

}  // namespace
