// SPDX-License-Identifier: GPL-3.0-or-later
// Across volumes the run reads the next pictures off the card into memory
// ahead of their copy. That reading must stay within the listing's regular
// files, within the few entries ahead of the run, and must be over, every
// descriptor closed, when the run returns, also when the run is cut short;
// and what it read must end up in the copy exactly where it belongs.

#include "EnglishMonthNames.h"
#include "archive/MonthNames.h"
#include "archive/MoveRun.h"
#include "archive/card/ReadAhead.h"
#include "Mounts.h"
#include "RecordingHost.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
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
    explicit OpenWatch(const std::string& folder, std::uint32_t events = IN_OPEN)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(), events);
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
        for (const auto& [mask, name] : collectEvents())
            opened.push_back(name);
        return opened;
    }

    // Each event with what it was (IN_OPEN, IN_ACCESS ...), in order.
    std::vector<std::pair<std::uint32_t, std::string>> collectEvents()
    {
        std::vector<std::pair<std::uint32_t, std::string>> events;
        alignas(inotify_event) char buffer[64 << 10];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0)
                    events.emplace_back(event->mask, event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        return events;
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

// The pace of a run is its card's: the bytes read ahead of the copies count
// as read, each picture's once, whether the read-ahead or the copy took it
// off the card (without the read-ahead's, a run of one copy's worth); the
// count never goes back.
TEST_F(ReadAheadTest, ProgressCountsEveryByteReadOffTheCardOnce)
{
    RecordingHost host(card.path(), archive.path());
    std::vector<std::uint64_t> read;
    host.onProgress = [&read](const MoveProgress& p) { read.push_back(p.bytesRead); };
    const MoveReport report = runMove(host);
    ASSERT_EQ(report.moved, static_cast<std::size_t>(kPictures));
    ASSERT_FALSE(read.empty());
    EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
    // Every picture counted once, and nothing else: the folder among them
    // (album.jpg) gives the card nothing to read, whatever its size says.
    const std::uint64_t pictures = static_cast<std::uint64_t>(kPictures) * (300 << 10);
    EXPECT_EQ(read.back(), pictures);
}

TEST_F(ReadAheadTest, ARunCutShortReadsNoFurtherAheadAndLeavesNothingOpen)
{
    // Cut short on the second picture: the run had handed on for reading
    // the kEntriesAhead entries that follow the pipe (p2, the folder and the
    // pictures up to p(kEntriesAhead)), so those beyond are never touched
    // by the read-ahead. Reading while the card is listed may have read any
    // picture before the first moved; it too leaves nothing open.
    for (const bool readWhileListing : {false, true}) {
        SCOPED_TRACE(readWhileListing ? "read while listed" : "nothing read while listed");
        StoppingHost host(card.path(), archive.path(), "p2.jpg");
        RunOptions options;
        options.readWhileListing = readWhileListing;
        EXPECT_THROW(runMove(host, options), std::runtime_error);
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
        auto seen = watch.collect();
        EXPECT_FALSE(wasOpened(seen, "pipe.jpg"));
        if (!readWhileListing) {
            for (int i = static_cast<int>(ReadAhead::kEntriesAhead) + 1; i <= kPictures; ++i)
                EXPECT_FALSE(wasOpened(seen, numberedPicture(i))) << numberedPicture(i) << " was opened";
        }
        EXPECT_TRUE(exists(card / "p2.jpg"));
    }
}

// A picture handed over to the copy uses its read-ahead's lock and memory
// until the copy lets it go: a read-ahead ended before that would leave the
// copy reading freed memory. It ends the program instead, with a line that
// says why, in the shipped four-reader way and on the caller's thread.
TEST(ReadAheadLifetime, AHandedOverPictureOutlivingItsReadAheadEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempTree folder;
    writeFile(folder / "IMG_0001.JPG", std::string(300000, 'x'));
    struct stat listed {};
    ASSERT_EQ(::stat((folder / "IMG_0001.JPG").c_str(), &listed), 0);
    const int folderFd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    for (const bool onCallersThread : {false, true}) {
        SCOPED_TRACE(onCallersThread ? "on the caller's thread" : "four readers");
        const auto handOverAndEnd = [&](bool inOrder) {
            auto readAhead = std::make_unique<ReadAhead>(folderFd, nullptr, onCallersThread);
            readAhead->expect({{"IMG_0001.JPG", listed}});
            std::unique_ptr<PrefetchedBytes> taken = readAhead->take("IMG_0001.JPG", listed);
            if (!taken)
                std::_Exit(3);  // nothing handed over: the case shows nothing
            if (inOrder)
                taken.reset();
            readAhead.reset();
            std::_Exit(0);
        };
        EXPECT_EXIT(handOverAndEnd(true), ::testing::ExitedWithCode(0), "");
        EXPECT_DEATH(handOverAndEnd(false), "ended while a picture it handed over was still in use");
    }
    ::close(folderFd);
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

// A card is one channel: what the pictures after the one at hand take of
// it, the copy at hand waits for (on a slow card the first picture came
// after nine pictures' time). So the picture at hand is read first, by the
// read-ahead too, and a large picture is read off the card nearly whole
// before the next one is opened: of its reads at most one, of its last
// bytes, comes after the next one's open (where they shared the card for
// the last 2 MiB, two or more did).
TEST(ReadAheadOrder, EachLargePictureIsReadOffTheCardBeforeTheNextIsOpened)
{
    useEnglishMonthNames();
    TmpfsMount archive(64ull << 20);
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    TempTree card;
    constexpr int kLarge = 6;
    // Larger than what is read beside another picture, by several pieces.
    constexpr std::size_t kSize = 4 << 20;
    static_assert(kSize > ReadAhead::kBytesLeftToOverlap + ReadAhead::kBytesLeftOfFirstToOverlap);
    for (int i = 1; i <= kLarge; ++i)
        writeFile(card / numberedPicture(i), pictureBytes(kSize, static_cast<unsigned>(i)), localTime(2012, 3, i));
    OpenWatch watch(card.path(), IN_OPEN | IN_ACCESS);
    ASSERT_TRUE(watch.ok());
    watch.collect();  // the writing above
    RecordingHost host(card.path(), archive.path());
    // The read-ahead's own order: nothing read before, while the card is listed.
    RunOptions options;
    options.readWhileListing = false;
    const MoveReport report = runMove(host, options);
    ASSERT_EQ(report.moved, static_cast<std::size_t>(kLarge)) << closingNoticeText(report);
    const auto events = watch.collectEvents();
    for (int i = 1; i < kLarge; ++i) {
        const std::string picture = numberedPicture(i);
        const std::string next = numberedPicture(i + 1);
        const auto nextOpened = std::find_if(events.begin(), events.end(), [&](const auto& event) {
            return (event.first & IN_OPEN) != 0 && event.second == next;
        });
        ASSERT_NE(nextOpened, events.end()) << next << " was never opened";
        const auto readsAfter = std::count_if(nextOpened, events.end(), [&](const auto& event) {
            return (event.first & IN_ACCESS) != 0 && event.second == picture;
        });
        EXPECT_LE(readsAfter, 1) << picture << " was still read off the card after " << next << " was opened";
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

// ---- a writer beside the readers ---------------------------------------------

// One rewrite of a picture by the writer: which picture, which version of
// its bytes, and whether the picture still had its name on the card once
// the new bytes were synced (a writer whose open waited on a lease until
// the picture was deleted writes into a file no longer there: as an edit
// made after the move, it is nobody's to keep).
struct Rewrite {
    std::int32_t picture;
    std::int32_t version;
    std::int32_t named;
};

std::string versionOf(int picture, int version, std::size_t size)
{
    return pictureBytes(size, static_cast<unsigned>(picture * 1000 + version));
}

// Rewrites pictures in place, one after another in a random order, same
// size, each synced, until told to stop (a byte on `stop`), and says each on
// `told`. A process of its own, so that its opens break the run's leases as
// any other program's would.
pid_t startWriter(const std::string& card, int pictures, std::size_t size, int stop, int told)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    std::mt19937 random(7);
    std::vector<int> versions(static_cast<std::size_t>(pictures), 0);
    for (int rewrites = 0; rewrites < 2000; ++rewrites) {
        pollfd stopping{stop, POLLIN, 0};
        if (::poll(&stopping, 1, 0) > 0)
            break;
        const int picture = static_cast<int>(random() % static_cast<unsigned>(pictures)) + 1;
        const int fd = ::open((card + "/" + numberedPicture(picture)).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            continue;  // moved already
        const int version = ++versions[static_cast<std::size_t>(picture - 1)];
        const std::string bytes = versionOf(picture, version, size);
        bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
        struct stat st {};
        written = written && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!written)
            ::_exit(3);
        const Rewrite said{picture, version, st.st_nlink > 0 ? 1 : 0};
        if (::write(told, &said, sizeof said) != sizeof said)
            ::_exit(4);
        ::usleep(300);
    }
    ::_exit(0);
}

std::map<std::string, std::string> filesByName(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = entry.path().string();
    }
    return files;
}

// Several pictures are between their read and their deletion at any time:
// read ahead by several readers, waiting in the queue, being copied, or
// published and waiting for their folder's sync. A writer that rewrites
// them in place meanwhile, on a card whose one-second times do not show a
// rewrite, must find its last bytes on the card or in the archive, never
// an earlier version in the archive and the picture gone from the card.
TEST(ReadAheadBesideAWriter, TheLastBytesWrittenAreOnTheCardOrInTheArchive)
{
    useEnglishMonthNames();
    ImageMount card("ext4", 64ull << 20, "", "-I 128");
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    TmpfsMount archive(64ull << 20);
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    constexpr int kPictures = 150;
    constexpr std::size_t kSize = 96 << 10;
    for (int i = 1; i <= kPictures; ++i)
        writeFile(card.path() + "/" + numberedPicture(i), versionOf(i, 0, kSize), localTime(2012, 3, 1 + i % 28, 10));

    int stop[2];
    int told[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t writer = startWriter(card.path(), kPictures, kSize, stop[0], told[1]);
    ASSERT_GT(writer, 0);
    ::close(told[1]);
    RecordingHost host(card.path(), archive.path());
    const MoveReport report = runMove(host);
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed: " << status;

    std::vector<int> last(kPictures + 1, 0);  // the last version written while the picture had its name
    std::vector<int> highest(kPictures + 1, 0);
    int rewrites = 0;
    for (Rewrite said{}; ::read(told[0], &said, sizeof said) == sizeof said; ++rewrites) {
        highest[static_cast<std::size_t>(said.picture)] = said.version;
        if (said.named != 0)
            last[static_cast<std::size_t>(said.picture)] = said.version;
    }
    for (int fd : {stop[0], stop[1], told[0]})
        ::close(fd);

    const auto archived = filesByName(archive.path());
    int keptOnCard = 0;
    for (int i = 1; i <= kPictures; ++i) {
        const std::string name = numberedPicture(i);
        const auto copy = archived.find(name);
        const std::string onCard = card.path() + "/" + name;
        if (exists(onCard)) {
            ++keptOnCard;
            EXPECT_TRUE(readFile(onCard) == versionOf(i, last[static_cast<std::size_t>(i)], kSize)) << name;
            // A copy beside it is some whole version of it.
            if (copy != archived.end()) {
                const std::string bytes = readFile(copy->second);
                bool whole = false;
                for (int v = 0; v <= highest[static_cast<std::size_t>(i)] && !whole; ++v)
                    whole = bytes == versionOf(i, v, kSize);
                EXPECT_TRUE(whole) << name << ": the copy beside the card's is no version of it";
            }
        } else {
            ASSERT_NE(copy, archived.end()) << name << " is lost";
            EXPECT_TRUE(readFile(copy->second) == versionOf(i, last[static_cast<std::size_t>(i)], kSize))
                << name << " left the card, and the archive has not the last bytes written to it (version "
                << last[static_cast<std::size_t>(i)] << ")";
        }
    }
    std::printf("beside a writer: %d rewrites, %d pictures kept on the card, %zu moved\n", rewrites, keptOnCard,
                report.moved);
}

}  // namespace
