// SPDX-License-Identifier: GPL-3.0-or-later
// What the disk holds, not what the system remembers. Right after a copy's
// fsync, one byte of it is changed in the archive disk's image file, behind
// the file system's back, as a failing medium would do it: the read-back
// must see the change, the picture must stay on the card for a failed
// verification, and nothing corrupted may be published. On ext4 the read
// goes around the cache (O_DIRECT); through ntfs-3g it can only go through
// it, after dropping the copy's cached pages, which there still reaches the
// image. There the run must still succeed and its closing notice must say,
// once, that the copies were checked only through the cache.

#include "FaultShim.h"
#include "FaultSupport.h"

#include "archive/StayReason.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace faults {
namespace {

using snimkovna::MoveReport;
using snimkovna::StayReason;

constexpr std::size_t kBlock = 4096;

// The image file whose copy-to-be is changed, and how often that happened.
struct Corruption {
    std::string image;
    // Keep the copy's pages mapped, as any reader of the file may: the
    // kernel then cannot drop them from its cache when asked to.
    bool holdPages = false;
    bool changeByte = true;
    void* mapped = nullptr;
    std::size_t mappedSize = 0;
    int copiesChanged = 0;
    off_t changedSize = 0;  // tells which picture it was
};
Corruption* corruption = nullptr;

// Finds the just-synced copy's second block in the image by its content
// (the pictures are random bytes, so it is there once) and flips one byte
// of it in the image file. Only the first copy of the run is changed.
void corruptTheCopy(int fd)
{
    struct stat st {};
    if (corruption == nullptr || corruption->copiesChanged > 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size < static_cast<off_t>(2 * kBlock))
        return;
    std::string wanted(kBlock, '\0');
    if (::pread(fd, wanted.data(), kBlock, kBlock) != static_cast<ssize_t>(kBlock))
        return;
    if (corruption->holdPages) {
        corruption->mappedSize = static_cast<std::size_t>(st.st_size);
        corruption->mapped = ::mmap(nullptr, corruption->mappedSize, PROT_READ, MAP_SHARED, fd, 0);
        if (corruption->mapped == MAP_FAILED)
            return;
        volatile unsigned sum = 0;
        for (std::size_t i = 0; i < corruption->mappedSize; i += kBlock)
            sum = sum + static_cast<const unsigned char*>(corruption->mapped)[i];
        if (!corruption->changeByte) {
            ++corruption->copiesChanged;
            return;
        }
    }
    const int image = ::open(corruption->image.c_str(), O_RDWR | O_CLOEXEC);
    if (image < 0)
        return;
    std::string chunk(1 << 20, '\0');
    for (off_t at = 0;; at += static_cast<off_t>(chunk.size())) {
        const ssize_t got = ::pread(image, chunk.data(), chunk.size(), at);
        if (got <= 0)
            break;
        for (std::size_t i = 0; i + kBlock <= static_cast<std::size_t>(got); i += kBlock) {
            if (std::memcmp(chunk.data() + i, wanted.data(), kBlock) != 0)
                continue;
            const char changed = static_cast<char>(chunk[i + 100] ^ 0x20);
            if (::pwrite(image, &changed, 1, at + static_cast<off_t>(i) + 100) == 1 && ::fdatasync(image) == 0)
            {
                ++corruption->copiesChanged;
                corruption->changedSize = st.st_size;
            }
            ::close(image);
            return;
        }
    }
    ::close(image);
}

std::vector<Picture> threePictures()
{
    std::vector<Picture> pictures;
    pictures.push_back(makePicture("IMG_0001.JPG", 700 << 10, localTime(2012, 3, 5, 9), 71, 250000000));
    // Not a whole number of blocks: its end is written through the cache
    // where the rest goes around it.
    pictures.push_back(makePicture("IMG_0002.JPG", (300 << 10) + 123, localTime(2012, 3, 5, 10), 72, 500000000));
    pictures.push_back(makePicture("IMG_0003.JPG", 1 << 20, localTime(2013, 1, 1, 0, 0, 2), 73, 750000000));
    return pictures;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A card folder on the local disk and an archive folder on a fresh disk
// image of the given type, with threePictures() on the card.
struct DiskRun {
    snimkovna::test::ImageMount disk;
    Scratch scratch;
    std::string source = scratch / "card";
    std::string archive = disk.path() + "/archive";
    std::vector<Picture> pictures = threePictures();

    explicit DiskRun(const char* type) : disk(type, 64ull << 20)
    {
        if (!disk.ok())
            return;
        ::mkdir(source.c_str(), 0755);
        ::mkdir(archive.c_str(), 0755);
        writePictures(source, archive, pictures, libraryMonthFolder);
    }
};

// Where the run's pictures are now; counted, and every breach of the
// promise reported.
PromiseResult expectPromise(const DiskRun& run, Figures& f)
{
    PromiseResult promise = checkPromise(run.source, run.archive, run.pictures);
    f.picturesChecked += run.pictures.size();
    f.picturesLost += promise.lost;
    for (const std::string& v : promise.violations)
        ADD_FAILURE() << v;
    return promise;
}

// The move in this process, with the first copy changed on the medium (or
// only its pages held) as its fsync returns.
MoveReport runCorrupting(Corruption& change, FaultHost& host)
{
    corruption = &change;
    fault_after_fsync(corruptTheCopy);
    const MoveReport report = runInProcess(host);
    fault_after_fsync(nullptr);
    corruption = nullptr;
    if (change.mapped != nullptr && change.mapped != MAP_FAILED)
        ::munmap(change.mapped, change.mappedSize);
    return report;
}

struct MediumCase {
    const char* name;
    const char* type;
    bool holdPages;
    // A disk that reads around the cache but refuses to be written so
    // (FAULT_DIRECT_AT_WRITE): the copies are written through the cache.
    int refuseDirect = 0;
};

void PrintTo(const MediumCase& c, std::ostream* out)
{
    *out << c.name;
}

// O_DIRECT refused as a file system would refuse it, for a scope.
struct DirectIoRefused {
    explicit DirectIoRefused(int how) { fault_refuse_direct_io(how); }
    ~DirectIoRefused() { fault_refuse_direct_io(0); }
    DirectIoRefused(const DirectIoRefused&) = delete;
    DirectIoRefused& operator=(const DirectIoRefused&) = delete;
};

class CorruptionOnTheMedium : public ::testing::TestWithParam<MediumCase> {};

TEST_P(CorruptionOnTheMedium, CopyChangedAfterItsFsyncStaysOnTheCard)
{
    const DiskRun run(GetParam().type);
    if (!run.disk.ok())
        GTEST_SKIP() << run.disk.whyNot();
    Figures& f = figures("copy changed on the medium after its fsync");

    Corruption changed{run.disk.image(), GetParam().holdPages};
    FaultHost host(run.source, run.archive);
    const DirectIoRefused refused(GetParam().refuseDirect);  // for both runs
    const MoveReport report = runCorrupting(changed, host);
    ASSERT_EQ(changed.copiesChanged, 1) << "the copy was not found in the image";
    ++f.trials;
    ++f.faults;

    // The check reads every published copy and compares it whole.
    const PromiseResult promise = expectPromise(run, f);
    ASSERT_EQ(report.stayed.size(), 1u) << host.notices.back();
    EXPECT_EQ(report.stayed[0].reason, StayReason::VerifyFailed) << host.notices.back();
    for (std::size_t i = 0; i < run.pictures.size(); ++i) {
        const bool changedOne = static_cast<off_t>(run.pictures[i].bytes.size()) == changed.changedSize;
        EXPECT_EQ(promise.places[i], changedOne ? Place::Source : Place::Archive) << run.pictures[i].name;
        if (changedOne) {
            EXPECT_EQ(report.stayed[0].name, run.pictures[i].name);
        }
    }
    EXPECT_NE(host.notices.back().find(snimkovna::stayReasonText(StayReason::VerifyFailed)), std::string::npos);

    // The medium is sound again: the picture moves. Read back from the disk
    // itself, no word about the cache; through ntfs-3g, that word.
    FaultHost again(run.source, run.archive);
    const MoveReport rerun = runInProcess(again);
    EXPECT_TRUE(rerun.allMoved()) << again.notices.back();
    const bool throughFuse = std::string(GetParam().type) == "ntfs";
    EXPECT_EQ(again.notices.back(),
              throughFuse ? std::string(snimkovna::closingNotice()) + "\n\n" + snimkovna::cacheOnlyNote()
                          : std::string(snimkovna::closingNotice()));
    const PromiseResult after = expectPromise(run, f);
    for (const Place p : after.places)
        EXPECT_EQ(p, Place::Archive);
}

INSTANTIATE_TEST_SUITE_P(Disks, CorruptionOnTheMedium,
                         ::testing::Values(MediumCase{"Ext4", "ext4", false},
                                           MediumCase{"Ext4PagesHeldInMemory", "ext4", true},
                                           MediumCase{"Ext4RefusingDirectWrites", "ext4", false, FAULT_DIRECT_AT_WRITE},
                                           MediumCase{"NtfsThroughFuse", "ntfs", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A file system that cannot read around the cache, and a copy whose pages
// stay in it: the read-back then only sees the cache, and the notice says so.
// The refusal may come when O_DIRECT is asked for or only at the first read.
struct Refusal {
    const char* name;
    int how;
};

class DirectReadRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(DirectReadRefused, WhilePagesStayCachedIsSaidOnce)
{
    const DiskRun run("ext4");
    if (!run.disk.ok())
        GTEST_SKIP() << run.disk.whyNot();
    Figures& f = figures("copy changed on the medium after its fsync");

    Corruption held{run.disk.image(), true, false};
    FaultHost host(run.source, run.archive);
    fault_refuse_direct_io(GetParam().how);
    const MoveReport report = runCorrupting(held, host);
    fault_refuse_direct_io(0);
    ASSERT_EQ(held.copiesChanged, 1);
    ++f.trials;
    EXPECT_TRUE(report.allMoved()) << host.notices.back();
    EXPECT_EQ(occurrences(host.notices.back(), snimkovna::cacheOnlyNote()), 1u) << host.notices.back();
    const PromiseResult promise = expectPromise(run, f);
}

INSTANTIATE_TEST_SUITE_P(CacheOnlyReadBack, DirectReadRefused,
                         ::testing::Values(Refusal{"WhenAskedFor", FAULT_DIRECT_AT_SWITCH},
                                           Refusal{"AtTheFirstRead", FAULT_DIRECT_AT_READ}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(CacheOnlyReadBack, NtfsThroughFuseIsVerifiedThroughTheCacheAndSaysSoOnce)
{
    const DiskRun run("ntfs");
    if (!run.disk.ok())
        GTEST_SKIP() << run.disk.whyNot();
    Figures& f = figures("copy changed on the medium after its fsync");

    FaultHost host(run.source, run.archive);
    const MoveReport report = runInProcess(host);
    ++f.trials;
    EXPECT_TRUE(report.allMoved()) << host.notices.back();
    EXPECT_EQ(occurrences(host.notices.back(), snimkovna::cacheOnlyNote()), 1u) << host.notices.back();
    EXPECT_EQ(host.notices.back().rfind(snimkovna::closingNotice(), 0), 0u) << host.notices.back();
    const PromiseResult promise = expectPromise(run, f);
    for (const Place p : promise.places)
        EXPECT_EQ(p, Place::Archive);
}

}  // namespace
}  // namespace faults
