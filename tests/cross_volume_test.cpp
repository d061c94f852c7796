// SPDX-License-Identifier: GPL-3.0-or-later
// Moves between two file systems: a tmpfs, the disk, and a FAT memory card
// through FUSE. A picture must arrive complete and verified before the
// source goes, and a failure must leave the source exactly as it was.

#include "EnglishMonthNames.h"
#include "archive/MonthNames.h"
#include "archive/MoveRun.h"
#include "archive/StayReason.h"
#include "archive/base/CancelRequest.h"
#include "Mounts.h"
#include "RecordingHost.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace snimkovna;
using namespace snimkovna::test;

namespace {

// Nothing but pictures and dated folders may be left in an archive.
void expectNoTemporaries(const std::string& archive)
{
    // A folder's entry ends in '/', as in "Rok 2012/March 2012/", so the search for the parent's
    // slash starts one character before the end. That gives "March 2012/" there and "a.jpg" for
    // "day/a.jpg". An entry at the top has no such slash and is taken whole.
    for (const auto& entry : listTree(archive)) {
        const auto slash = entry.find_last_of('/', entry.size() - 2);
        const std::string name = entry.substr(slash == std::string::npos ? 0 : slash + 1);
        // rfind with start position 0 can match at the very beginning or not at all, so this is a
        // prefix test. EXPECT rather than ASSERT lets one failing run name each leftover.
        EXPECT_NE(name.rfind(".snimkovna-", 0), 0u) << "left behind: " << entry;
    }
}

class CrossVolumeTest : public ::testing::Test {
protected:
    // Runs before each test's body. The expected paths below spell out folders such as "March
    // 2012", so they hold only while the English month names are in use.
    void SetUp() override { useEnglishMonthNames(); }
};

TEST_F(CrossVolumeTest, DiskToTmpfsCopiesVerifiedWithTimesAndModeThenRemovesTheSource)
{
    TmpfsMount archiveVolume;
    // Mounting may not be possible on the machine running the tests. The case is then skipped with
    // the reason, not failed.
    if (!archiveVolume.ok())
        GTEST_SKIP() << archiveVolume.whyNot();
    TempTree card;
    // This time decides the dated folder: 5 March 2012 becomes "Rok 2012/March 2012/05.3.2012",
    // with the day padded to two digits and the month left unpadded.
    const time_t when = localTime(2012, 3, 5, 14, 30, 0);
    writeFile(card / "big.jpg", pictureBytes(3 << 20, 1), when);  // several copy chunks
    // A picture of zero bytes has no data to copy or compare, yet it must arrive with the others
    // and leave the card.
    writeFile(card / "empty.jpg", "", when);
    // The content goes in before the mode is cut to 0400, because an ordinary user could not open
    // the file for writing afterwards.
    writeFile(card / "locked.jpg", pictureBytes(10, 2), when);
    ::chmod((card / "locked.jpg").c_str(), 0400);
    setMtime(card / "locked.jpg", when);

    RecordingHost host(card.path(), archiveVolume.path());
    std::uint64_t lastBytes = 0;
    // Keeps the highest count reported, so the check does not depend on which progress call comes
    // last.
    host.onProgress = [&](const MoveProgress& p) { lastBytes = std::max(lastBytes, p.bytesDone); };
    const MoveReport report = runMove(host);
    EXPECT_TRUE(report.allMoved()) << closingNoticeText(report);
    const std::string day = archiveVolume.path() + "/Rok 2012/March 2012/05.3.2012/";
    EXPECT_EQ(readFile(day + "big.jpg"), pictureBytes(3 << 20, 1));
    EXPECT_EQ(mtimeOf(day + "big.jpg"), when);
    EXPECT_EQ(readFile(day + "empty.jpg"), "");
    // A mode of 0400 on the archived file shows that the source's permissions were carried over,
    // not replaced by those of a newly created file. It also shows that a read-only source can be
    // copied and removed.
    EXPECT_EQ(modeOf(day + "locked.jpg"), 0400u);
    EXPECT_EQ(mtimeOf(day + "locked.jpg"), when);
    EXPECT_TRUE(listTree(card.path()).empty());
    // A lower bound: big.jpg alone accounts for 3 MiB (3145728 bytes), and what the small files
    // add is left open.
    EXPECT_GE(lastBytes, static_cast<std::uint64_t>(3 << 20));
    expectNoTemporaries(archiveVolume.path());
}

TEST_F(CrossVolumeTest, AFolderOrASpecialFileNamedLikeAPictureStaysOnItsVolume)
{
    TmpfsMount archiveVolume;
    if (!archiveVolume.ok())
        GTEST_SKIP() << archiveVolume.whyNot();
    TempTree card;
    // A folder cannot be renamed from one file system to another, so moving it would take a
    // recursive copy. The run must leave it and its content alone, even though its name ends like
    // a picture's.
    makeFolder(card / "album.jpg");
    writeFile(card / "album.jpg/inside.jpg", "inside");
    // The link points at a file that any user can read, so following it would yield a copy that
    // looks successful. Its type has to be judged from the link itself.
    ASSERT_EQ(::symlink("/etc/passwd", (card / "link.jpg").c_str()), 0);
    // Opening a FIFO for reading blocks until a writer appears. A run that opened this entry in
    // the ordinary way before checking its type would hang here.
    ASSERT_EQ(::mkfifo((card / "pipe.jpg").c_str(), 0644), 0);
    writeFile(card / "real.jpg", "real");

    RecordingHost host(card.path(), archiveVolume.path());
    const MoveReport report = runMove(host);
    EXPECT_EQ(report.moved, 1u);
    ASSERT_EQ(report.stayed.size(), 3u);
    // The folder has a reason of its own, while the link and the pipe share one.
    for (const auto& s : report.stayed)
        EXPECT_EQ(s.reason, s.name == "album.jpg" ? StayReason::FolderAcrossVolumes : StayReason::NotARegularFile)
            << s.name;
    EXPECT_EQ(readFile(card / "album.jpg/inside.jpg"), "inside");
    EXPECT_TRUE(exists(card / "link.jpg"));
    EXPECT_TRUE(exists(card / "pipe.jpg"));
}

TEST_F(CrossVolumeTest, AFullArchiveDiskKeepsWhatDoesNotFitOnTheCard)
{
    // The volume holds 2048 KiB and the four pictures need 4 * 700 = 2800 KiB. Two take 1400 KiB,
    // but three would take 2100 KiB, so at least two must stay.
    TmpfsMount archiveVolume(2 << 20);
    if (!archiveVolume.ok())
        GTEST_SKIP() << archiveVolume.whyNot();
    TempTree card;
    const time_t when = localTime(2019, 8, 1);
    writeFile(card / "a.jpg", pictureBytes(700 << 10, 1), when);
    writeFile(card / "b.jpg", pictureBytes(700 << 10, 2), when);
    writeFile(card / "c.jpg", pictureBytes(700 << 10, 3), when);
    writeFile(card / "d.jpg", pictureBytes(700 << 10, 4), when);

    RecordingHost host(card.path(), archiveVolume.path());
    const MoveReport report = runMove(host);
    EXPECT_GE(report.moved, 1u);
    EXPECT_FALSE(report.stayed.empty());
    // Each picture is counted once, either as moved or as stayed, even when its copy failed
    // partway.
    EXPECT_EQ(report.moved + report.stayed.size(), 4u);
    const std::string day = archiveVolume.path() + "/Rok 2019/August 2019/01.8.2019/";
    // Follows the order of the names below, so that a.jpg is compared with seed 1 and d.jpg with
    // seed 4, as they were written.
    unsigned seed = 1;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        const bool onCard = exists(card / name);
        const bool archived = exists(day + name);
        EXPECT_NE(onCard, archived) << name;  // one complete copy, on one side
        // Reads the picture from whichever side has it. A truncated copy in the archive, or a
        // damaged source on the card, would fail here.
        EXPECT_EQ(readFile(onCard ? card / name : day + name), pictureBytes(700 << 10, seed++)) << name;
    }
    for (const auto& s : report.stayed)
        EXPECT_EQ(s.reason, StayReason::NoSpace) << s.name;
    // The last notice is the closing one, and it has to give the reason in words as well as in the
    // report.
    EXPECT_NE(host.notices.back().find(stayReasonText(StayReason::NoSpace)), std::string::npos);
    expectNoTemporaries(archiveVolume.path());
}

TEST_F(CrossVolumeTest, ConflictAcrossVolumesCostsNoCopyAndOverwritesNothing)
{
    TmpfsMount archiveVolume;
    if (!archiveVolume.ok())
        GTEST_SKIP() << archiveVolume.whyNot();
    TempTree card;
    const time_t when = localTime(2012, 3, 5);
    const std::string day = archiveVolume.path() + "/Rok 2012/March 2012/05.3.2012";
    // The dated path is built from the top down before the run, so the run finds both names
    // already taken in the day folder.
    makeFolder(archiveVolume.path() + "/Rok 2012");
    makeFolder(archiveVolume.path() + "/Rok 2012/March 2012");
    makeFolder(day);
    writeFile(day + "/same.jpg", pictureBytes(2000, 1));
    // Has the same length as the card's differs.jpg but other content (seed 2 against seed 3), so
    // comparing sizes would not tell the two apart.
    writeFile(day + "/differs.jpg", pictureBytes(2000, 2));
    writeFile(card / "same.jpg", pictureBytes(2000, 1), when);
    writeFile(card / "differs.jpg", pictureBytes(2000, 3), when);

    RecordingHost host(card.path(), archiveVolume.path());
    const MoveReport report = runMove(host);
    ASSERT_EQ(report.stayed.size(), 2u);
    for (const auto& s : report.stayed)
        EXPECT_EQ(s.reason, s.name == "same.jpg" ? StayReason::SameFileAlreadyArchived
                                                 : StayReason::DifferentFileUnderName);
    EXPECT_EQ(readFile(day + "/differs.jpg"), pictureBytes(2000, 2));
    EXPECT_EQ(readFile(card / "differs.jpg"), pictureBytes(2000, 3));
    // Even a picture that is already in the archive with equal content stays on the card. The run
    // reports it and does not delete it as a duplicate.
    EXPECT_EQ(readFile(card / "same.jpg"), pictureBytes(2000, 1));
    expectNoTemporaries(archiveVolume.path());
}

TEST_F(CrossVolumeTest, FromAFatCardToTheDisk)
{
    FatCardMount card;
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    TempTree archive;
    const time_t when = localTime(2012, 3, 5, 10, 0, 0);  // even seconds: FAT keeps two-second steps
    // The two names differ in case, including the extension. Both must be recognised as pictures
    // and keep their spelling in the archive.
    writeFile(card.path() + "/DSC_0001.JPG", pictureBytes(300 << 10, 1), when);
    writeFile(card.path() + "/dsc_0002.jpg", pictureBytes(2000, 2), when);
    // A folder with a picture's name takes the same path here as on a tmpfs: it stays and is the
    // single entry in the report's list.
    makeFolder(card.path() + "/DCIM.jpg");

    RecordingHost host(card.path(), archive.path());
    const MoveReport report = runMove(host);
    EXPECT_EQ(report.moved, 2u) << closingNoticeText(report);
    ASSERT_EQ(report.stayed.size(), 1u);
    EXPECT_EQ(report.stayed[0].reason, StayReason::FolderAcrossVolumes);
    const std::string day = archive.path() + "/Rok 2012/March 2012/05.3.2012/";
    EXPECT_EQ(readFile(day + "DSC_0001.JPG"), pictureBytes(300 << 10, 1));
    EXPECT_EQ(mtimeOf(day + "DSC_0001.JPG"), when);
    EXPECT_EQ(readFile(day + "dsc_0002.jpg"), pictureBytes(2000, 2));
    EXPECT_FALSE(exists(card.path() + "/DSC_0001.JPG"));
    EXPECT_FALSE(exists(card.path() + "/dsc_0002.jpg"));
}

TEST_F(CrossVolumeTest, OnAFatCardWithoutSafeRenameEveryPictureStaysUntouched)
{
    // Without "rename, no replace" and without hard links there is no way to
    // put a picture under its name that could not replace another: the
    // pictures stay, and no temporary copy is left on the card.
    FatCardMount card;
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    const time_t when = localTime(2012, 3, 5, 10, 0, 0);
    makeFolder(card.path() + "/DCIM");
    writeFile(card.path() + "/DCIM/a.jpg", pictureBytes(1000, 1), when);

    {
        // The source folder and the archive root lie on the same card, so this half concerns a
        // move inside one file system. The second half has to cross from one to another. The trace
        // text tells which half a failure belongs to.
        SCOPED_TRACE("within the card");
        RecordingHost host(card.path() + "/DCIM", card.path());
        const MoveReport report = runMove(host);
        ASSERT_EQ(report.stayed.size(), 1u);
        EXPECT_EQ(report.stayed[0].reason, StayReason::NoSafeRename);
        EXPECT_EQ(readFile(card.path() + "/DCIM/a.jpg"), pictureBytes(1000, 1));
    }
    {
        SCOPED_TRACE("from the disk onto the card");
        TempTree disk;
        writeFile(disk / "b.jpg", pictureBytes(1000, 2), when);
        RecordingHost host(disk.path(), card.path());
        const MoveReport report = runMove(host);
        ASSERT_EQ(report.stayed.size(), 1u);
        // Found out before anything is copied, not after a whole copy.
        EXPECT_EQ(report.stayed[0].reason, StayReason::NoSafeRename) << stayReasonText(report.stayed[0].reason);
        EXPECT_EQ(readFile(disk / "b.jpg"), pictureBytes(1000, 2));
        // The source being intact is not enough: nothing may appear under the final name on the
        // card either.
        EXPECT_FALSE(exists(card.path() + "/Rok 2012/March 2012/05.3.2012/b.jpg"));
    }
    // Checked once after both halves, since they used the same card as their archive.
    expectNoTemporaries(card.path());
}

TEST_F(CrossVolumeTest, AWriteProtectedCardKeepsItsPicturesAndIsSaidOnce)
{
    TmpfsMount card;
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    const time_t when = localTime(2012, 3, 5, 10, 0, 0);
    // The pictures have to be written before the remount below, after which the card accepts no
    // more writes.
    for (int i = 0; i < 20; ++i)
        writeFile(card.path() + "/p" + std::to_string(i) + ".jpg", pictureBytes(2000, static_cast<unsigned>(i)), when);
    if (!card.remountReadOnly())
        GTEST_SKIP() << "the tmpfs could not be remounted read-only";
    TempTree archive;

    RecordingHost host(card.path(), archive.path());
    const MoveReport report = runMove(host);
    // All twenty count as stayed although their copies succeed: a picture is moved only once its
    // source is gone, and a read-only card does not allow that.
    ASSERT_EQ(report.stayed.size(), 20u);
    for (const auto& s : report.stayed)
        EXPECT_EQ(s.reason, StayReason::CardWriteProtected) << s.name;
    const std::string day = archive.path() + "/Rok 2012/March 2012/05.3.2012/";
    for (int i = 0; i < 20; ++i) {
        const std::string name = numberedPicture(i);
        // The verified copy is kept in the archive when the source cannot be removed, so each
        // picture is complete on both sides.
        EXPECT_EQ(readFile(day + name), pictureBytes(2000, static_cast<unsigned>(i)));
        EXPECT_EQ(readFile(card.path() + "/" + name), pictureBytes(2000, static_cast<unsigned>(i)));
    }
    ASSERT_FALSE(host.notices.empty());
    // The whole text is compared, which shows that the twenty equal reasons are merged into one
    // sentence with a count and that the totals read 0 moved and 20 left in place.
    EXPECT_EQ(host.notices.back(),
              "Přesouvání Zkončilo\n\nKarta je chráněná proti zápisu. Snímky jsou bezpečně v archivu, ale karta je"
              " stále obsahuje (zkopírováno a ponecháno na kartě: 20).\n\nPřesunuto: 0, zůstalo na místě: 20.");
}

TEST_F(CrossVolumeTest, AStopRequestMidCopyAbandonsThatPictureAndItsHiddenCopy)
{
    // NTFS through ntfs-3g has no unnamed temporaries: the copy is built
    // under a hidden name, which must go when the copy is abandoned.
    ImageMount archiveVolume("ntfs", 32ull << 20);
    if (!archiveVolume.ok())
        GTEST_SKIP() << archiveVolume.whyNot();
    TempTree card;
    const time_t when = localTime(2012, 3, 5, 10, 0, 0);
    writeFile(card / "a.jpg", pictureBytes(1 << 20, 1), when);  // several copy chunks
    // Dated a day later than a.jpg, so it belongs to another day folder. It stands for the work
    // still waiting when the stop comes.
    writeFile(card / "b.jpg", pictureBytes(1000, 2), localTime(2012, 3, 6, 10, 0, 0));

    RecordingHost host(card.path(), archiveVolume.path());
    bool sawHiddenCopy = false;
    host.onProgress = [&](const MoveProgress& p) {
        // Waits until some bytes of a.jpg are written, so that its copy exists and is unfinished.
        // Once the request is made, cancelRequested() keeps the block from running again.
        if (p.currentName == "a.jpg" && p.bytesDone > 0 && !cancelRequested()) {
            // The archive is listed before the stop is requested, because the hidden copy is
            // removed once the run reacts. The slash in the search text ties the prefix to the
            // start of a name inside a folder.
            for (const auto& entry : listTree(archiveVolume.path()))
                sawHiddenCopy = sawHiddenCopy || entry.find("/.snimkovna-") != std::string::npos;
            requestCancel();
        }
    };
    const MoveReport report = runMove(host);
    // The request is state of the whole process and would also stop the runs of later tests. It is
    // cleared before the assertions, as a failing ASSERT returns from the test at once.
    clearCancelRequest();
    EXPECT_TRUE(sawHiddenCopy) << "the copy was not under a hidden name: the case shows nothing";
    EXPECT_TRUE(report.interrupted);
    ASSERT_EQ(report.stayed.size(), 2u);
    // The order matters: first the picture that was being copied when the stop came, then the one
    // the run never started.
    EXPECT_EQ(report.stayed[0].reason, StayReason::Interrupted);
    EXPECT_EQ(report.stayed[1].reason, StayReason::NotReached);
    EXPECT_EQ(readFile(card / "a.jpg"), pictureBytes(1 << 20, 1));
    EXPECT_EQ(mtimeOf(card / "a.jpg"), when);
    EXPECT_EQ(readFile(card / "b.jpg"), pictureBytes(1000, 2));
    expectNoTemporaries(archiveVolume.path());
    EXPECT_FALSE(exists(archiveVolume.path() + "/Rok 2012/March 2012/05.3.2012/a.jpg"));
}

TEST_F(CrossVolumeTest, HiddenCopiesOfARunThatIsGoneAreClearedAndNothingElse)
{
    // Where there are no unnamed temporaries, a run that was cut short
    // leaves its hidden copy in the day folder. A later run that meets it
    // takes it away only when the name is exactly of that form and the
    // process that made it is gone.
    FatCardMount card;
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    // A child that ends at once supplies a process number that was really in use and now belongs
    // to no running process.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _exit ends the child without running exit handlers or flushing the output buffers it
    // inherited from the test process.
    if (gone == 0)
        ::_exit(0);
    // Until it is waited for, an ended child remains as a zombie and its number still counts as
    // existing. Only after this call does the process look gone.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone);
    const time_t when = localTime(2012, 3, 5, 10, 0, 0);
    const std::string day = card.path() + "/Rok 2012/March 2012/05.3.2012";
    makeFolder(card.path() + "/Rok 2012");
    makeFolder(card.path() + "/Rok 2012/March 2012");
    makeFolder(day);
    // Each name misses one condition. If the ended process were 4321, ".snimkovna-4321-7.part"
    // would be cleared, but "-07" has a leading zero, "-7-8" a number too many, and others have
    // extra text or lack the second number. The first two are well formed but belong to running
    // processes.
    const std::vector<std::string> kept = {
        ".snimkovna-1-7.part",  // its process is alive
        ".snimkovna-" + std::to_string(::getpid()) + "-99.part",
        ".snimkovna-" + dead + "-07.part",
        ".snimkovna-" + dead + "-7.part.jpg",
        ".snimkovna-" + dead + "-7-8.part",
        "x.snimkovna-" + dead + "-7.part",
        ".snimkovna-" + dead + ".part",
    };
    for (const std::string& name : kept)
        writeFile(day + "/" + name, "not ours to take");
    writeFile(day + "/.snimkovna-" + dead + "-7.part", "half a copy");
    // The name fits and the process is gone, but this is a folder, so the form of the name alone
    // must not decide.
    makeFolder(day + "/.snimkovna-" + dead + "-8.part");

    TempTree disk;
    // Carries the same date as the prepared day folder, which is what leads the run into it and to
    // the leftovers.
    writeFile(disk / "b.jpg", pictureBytes(1000, 2), when);
    RecordingHost host(disk.path(), card.path());
    // The report is not needed: the card offers no safe way to publish b.jpg, so it stays on the
    // disk. Clearing the leftovers must work even in a run that moves nothing.
    runMove(host);
    EXPECT_FALSE(exists(day + "/.snimkovna-" + dead + "-7.part"));
    EXPECT_TRUE(exists(day + "/.snimkovna-" + dead + "-8.part")) << "a folder is no copy of ours";
    for (const std::string& name : kept)
        EXPECT_EQ(readFile(day + "/" + name), "not ours to take") << name;
    EXPECT_EQ(readFile(disk / "b.jpg"), pictureBytes(1000, 2));
}

// An archive whose file system is mounted read-only (as ext4 turns itself
// after I/O errors) is named as such, not as a refused access.
TEST_F(CrossVolumeTest, AReadOnlyArchiveDiskIsNamedAsSuch)
{
    TmpfsMount archive;
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    // The archive is still empty at this point, so the run cannot even create the dated folders.
    // The reason must come through from that early failure.
    if (!archive.remountReadOnly())
        GTEST_SKIP() << "the tmpfs could not be remounted read-only";
    TempTree card;
    writeFile(card / "a.jpg", pictureBytes(1000, 1), localTime(2012, 3, 5, 10, 0, 0));
    // Another year means another set of folders, so the second picture meets the read-only file
    // system on its own path and must get the same reason.
    writeFile(card / "b.jpg", pictureBytes(1000, 2), localTime(2013, 1, 1, 10, 0, 0));

    RecordingHost host(card.path(), archive.path());
    const MoveReport report = runMove(host);
    ASSERT_EQ(report.stayed.size(), 2u);
    for (const auto& s : report.stayed)
        EXPECT_EQ(s.reason, StayReason::ArchiveReadOnly) << s.name << ": " << stayReasonText(s.reason);
    EXPECT_EQ(readFile(card / "a.jpg"), pictureBytes(1000, 1));
}

// A name the archive's file system cannot store stays on the card, named as
// not allowed there: ntfs-3g refuses a name that is not UTF-8 (EILSEQ) and,
// with windows_names, one with a character Windows forbids (EINVAL).
TEST_F(CrossVolumeTest, ANameTheArchiveCannotStoreIsNamedAsNotAllowedThere)
{
    ImageMount archive("ntfs", 16ull << 20, "windows_names");
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    TempTree card;
    const time_t when = localTime(2012, 3, 5, 10, 0, 0);
    // Linux itself accepts all four names, so they can be created on the disk. The third holds a
    // single backslash, and the byte 0xff in the last never occurs in valid UTF-8.
    const std::vector<std::string> refused = {"a:b.jpg", "why?.jpg", "back\\slash.jpg", "bad\xff.jpg"};
    for (std::size_t i = 0; i < refused.size(); ++i)
        writeFile(card / refused[i], pictureBytes(1000, static_cast<unsigned>(i)), when);
    // Shares its date with the refused pictures, which shows that a refused name does not keep
    // others out of the same day folder.
    writeFile(card / "ok.jpg", pictureBytes(1000, 9), when);

    RecordingHost host(card.path(), archive.path());
    const MoveReport report = runMove(host);
    EXPECT_EQ(report.moved, 1u);
    ASSERT_EQ(report.stayed.size(), refused.size()) << closingNoticeText(report);
    for (const auto& s : report.stayed)
        EXPECT_EQ(s.reason, StayReason::NameNotAllowedOnArchive) << s.name << ": " << stayReasonText(s.reason);
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(readFile(card / refused[i]), pictureBytes(1000, static_cast<unsigned>(i)));
    EXPECT_EQ(readFile(archive.path() + "/Rok 2012/March 2012/05.3.2012/ok.jpg"), pictureBytes(1000, 9));
    expectNoTemporaries(archive.path());
}

// The dated folders a run made and could put nothing into are taken away at
// its end, innermost first, with rmdir alone: here the archive (a FAT card
// through FUSE) has no safe publish. Folders that were there before stay,
// empty or not, and so does a made folder something else was put into.
TEST_F(CrossVolumeTest, EmptyDatedFoldersTheRunMadeAreRemovedAndNothingElse)
{
    FatCardMount archive;
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    const std::string root = archive.path();
    // Empty and unrelated to any picture's date: it must survive because the run did not make it.
    makeFolder(root + "/Rok 2011");
    makeFolder(root + "/Rok 2012");
    makeFolder(root + "/Rok 2012/March 2012");
    TempTree card;
    writeFile(card / "a.jpg", pictureBytes(1000, 1), localTime(2012, 3, 5, 10, 0, 0));
    // Its day folder, 06.3.2012, is made by the run but will hold a foreign file by the end, so
    // rmdir must fail on it and leave it.
    writeFile(card / "b.jpg", pictureBytes(1000, 2), localTime(2012, 3, 6, 10, 0, 0));
    // Nothing exists for 2013, so the run makes the year, month and day folders for this picture,
    // and all three have to go again.
    writeFile(card / "c.jpg", pictureBytes(1000, 3), localTime(2013, 1, 1, 10, 0, 0));

    RecordingHost host(card.path(), root);
    // While the last picture is handled, another program puts a file into
    // the day folder of the second.
    host.onProgress = [&](const MoveProgress& p) {
        // By the time c.jpg is handled, the day folder of b.jpg has been made and not yet cleared,
        // as clearing waits for the end of the run. The exists() check keeps repeated progress
        // calls from writing the note again.
        if (p.currentName == "c.jpg" && !exists(root + "/Rok 2012/March 2012/06.3.2012/note.txt"))
            writeFile(root + "/Rok 2012/March 2012/06.3.2012/note.txt", "mine");
    };
    const MoveReport report = runMove(host);
    ASSERT_EQ(report.stayed.size(), 3u);
    for (const auto& s : report.stayed)
        EXPECT_EQ(s.reason, StayReason::NoSafeRename) << s.name;

    std::vector<std::string> left = listTree(root);
    // The listing order is not relied on. After sorting, a folder comes directly before its
    // content, because its entry is a prefix of theirs.
    std::sort(left.begin(), left.end());
    // Missing from this list are 05.3.2012, made for a.jpg, and the whole of 2013. What was there
    // before and the folder with the note remain.
    EXPECT_EQ(left, (std::vector<std::string>{"Rok 2011/", "Rok 2012/", "Rok 2012/March 2012/",
                                              "Rok 2012/March 2012/06.3.2012/",
                                              "Rok 2012/March 2012/06.3.2012/note.txt"}));
    EXPECT_EQ(readFile(card / "a.jpg"), pictureBytes(1000, 1));
}

}  // namespace

// -- Deletions beside the next copies -----------------------------------------

namespace {

// Every outcome as the host was told it, in order: "folder/name moved" or
// "folder/name reason-code".
class OutcomeHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;
    void entryHandled(const EntryOutcome& entry) override
    {
        said.push_back((entry.folder.empty() ? "" : entry.folder + "/") + entry.name + " "
                       + (entry.kind == EntryOutcome::Kind::Moved ? "moved" : stayReasonCode(entry.reason)));
    }
    std::vector<std::string> said;
};

// The names of the entries in the order the run handled them: each as it
// first becomes the one at hand.
struct HandledOrder {
    std::vector<std::string> names;
    // Notes p's entry; true when it is a new one.
    bool note(const MoveProgress& p)
    {
        if (p.currentName.empty() || std::find(names.begin(), names.end(), p.currentName) != names.end())
            return false;
        names.push_back(p.currentName);
        return true;
    }
};

std::string numberedName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "p%03d.jpg", i);
    return name;
}

}  // namespace

// A stop while the pictures of a synced batch are still being deleted on the
// card, and the next batch is published: every picture is said once, in the
// order handled, and where it is said to be is where it is. Those published
// before the stop leave the card once their folder is durable; none is said
// to stay that left, none said moved that is still there.
TEST_F(CrossVolumeTest, AStopWhileDeletionsArePendingSaysEveryPictureWhereItIs)
{
    TmpfsMount archiveVolume;
    if (!archiveVolume.ok())
        GTEST_SKIP() << archiveVolume.whyNot();
    TempTree card;
    constexpr int kPictures = 100;
    for (int i = 1; i <= kPictures; ++i)
        writeFile(card / numberedName(i), pictureBytes(8 << 10, static_cast<unsigned>(i)),
                  localTime(2012, 3, 5, 10, 0, i));
    // Two batches of deletions and more behind the picture the stop comes
    // at: the first batch is with the card finisher, the second published.
    constexpr std::size_t kStopAt = 70;
    OutcomeHost host(card.path(), archiveVolume.path());
    HandledOrder handled;
    host.onProgress = [&](const MoveProgress& p) {
        if (handled.note(p) && handled.names.size() == kStopAt)
            requestCancel();
    };
    const MoveReport report = runMove(host);
    clearCancelRequest();

    EXPECT_TRUE(report.interrupted);
    ASSERT_EQ(handled.names.size(), kStopAt);
    ASSERT_EQ(host.said.size(), static_cast<std::size_t>(kPictures));
    std::vector<std::string> notReached;
    for (int i = 1; i <= kPictures; ++i)
        if (std::find(handled.names.begin(), handled.names.end(), numberedName(i)) == handled.names.end())
            notReached.push_back(numberedName(i));
    const std::string day = archiveVolume.path() + "/Rok 2012/March 2012/05.3.2012/";
    for (std::size_t i = 0; i < host.said.size(); ++i) {
        const bool reached = i < kStopAt;
        const std::string name = reached ? handled.names[i] : host.said[i].substr(0, host.said[i].find(' '));
        const std::string outcome = i + 1 < kStopAt ? " moved" : i + 1 == kStopAt ? " interrupted" : " not-reached";
        EXPECT_EQ(host.said[i], name + outcome);
        if (!reached) {
            EXPECT_NE(std::find(notReached.begin(), notReached.end(), name), notReached.end()) << name;
        }
        const bool moved = i + 1 < kStopAt;
        EXPECT_EQ(exists(card / name), !moved) << name;
        EXPECT_EQ(exists(day + name), moved) << name;
        const unsigned seed = static_cast<unsigned>(std::stoi(name.substr(1, 3)));
        if (exists(moved ? day + name : card / name)) {
            EXPECT_EQ(readFile(moved ? day + name : card / name), pictureBytes(8 << 10, seed)) << name;
        }
    }
    EXPECT_EQ(report.moved, kStopAt - 1);
    expectNoTemporaries(archiveVolume.path());
}

// A camera folder renamed, and a new one made under its name, while its
// pictures are copied and published but not yet deleted: no picture leaves
// the renamed folder to be said moved from the old name. Those published
// are taken back from the archive and stay with the reason; those handled
// since the rename never leave; the next folder moves as ever.
TEST_F(CrossVolumeTest, ACameraFolderRenamedWhileItsPicturesWaitForDeletionKeepsThem)
{
    TmpfsMount archiveVolume;
    if (!archiveVolume.ok())
        GTEST_SKIP() << archiveVolume.whyNot();
    TempTree card;
    const std::string dcim = card / "DCIM";
    for (const char* folder : {"", "/100CANON", "/101CANON"})
        makeFolder(dcim + folder);
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    for (std::size_t i = 0; i < names.size(); ++i)
        writeFile(dcim + "/100CANON/" + names[i], pictureBytes(8 << 10, static_cast<unsigned>(i + 1)),
                  localTime(2012, 3, 5, 10, 0, static_cast<int>(i)));
    writeFile(dcim + "/101CANON/f.jpg", pictureBytes(8 << 10, 9), localTime(2012, 3, 6));
    OutcomeHost host(card.path(), archiveVolume.path());
    HandledOrder handled;
    bool renamed = false;
    host.onProgress = [&](const MoveProgress& p) {
        // As the third picture becomes the one at hand, the two before it
        // are published and wait for their folder's fsync.
        if (handled.note(p) && handled.names.size() == 3) {
            renamed = true;
            ASSERT_EQ(::rename((dcim + "/100CANON").c_str(), (dcim + "/105CANON").c_str()), 0);
            makeFolder(dcim + "/100CANON");
        }
    };
    const MoveReport report = runMove(host);

    ASSERT_TRUE(renamed);
    ASSERT_EQ(handled.names.size(), 6u);
    ASSERT_EQ(host.said.size(), 6u);
    const std::string day = archiveVolume.path() + "/Rok 2012/March 2012/05.3.2012/";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = handled.names[i];
        const std::string said = host.said[i];
        const auto number = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
        ASSERT_LT(number, names.size()) << name;
        // Those before the rename may have been settled already (a batch
        // waits a while at most); from the rename on none may leave.
        if (i < 2 && said == "DCIM/100CANON/" + name + " moved") {
            EXPECT_TRUE(exists(day + name)) << name;
            EXPECT_FALSE(exists(dcim + "/105CANON/" + name)) << name;
            continue;
        }
        EXPECT_EQ(said, "DCIM/100CANON/" + name + " camera-folder-renamed");
        EXPECT_EQ(readFile(dcim + "/105CANON/" + name), pictureBytes(8 << 10, static_cast<unsigned>(number + 1)))
            << name;
        EXPECT_FALSE(exists(day + name)) << name << " is in the archive and on the card";
    }
    EXPECT_EQ(host.said[5], "DCIM/101CANON/f.jpg moved");
    EXPECT_EQ(readFile(archiveVolume.path() + "/Rok 2012/March 2012/06.3.2012/f.jpg"), pictureBytes(8 << 10, 9));
    EXPECT_TRUE(listTree(dcim + "/100CANON").empty());
    expectNoTemporaries(archiveVolume.path());
}
