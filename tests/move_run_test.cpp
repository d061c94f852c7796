// SPDX-License-Identifier: GPL-3.0-or-later
// The move run on one volume: what moves where, what stays and why, and
// what the user is told on the way.

#include "archive/Catalogue.h"
#include "archive/DatedFolder.h"
#include "archive/MonthNames.h"
#include "archive/MoveRun.h"
#include "archive/StayReason.h"
#include "archive/card/CameraFolders.h"
#include "archive/base/CancelRequest.h"
#include "archive/card/DirectorySearch.h"
#include "RecordingHost.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace snimkovna;
using namespace snimkovna::test;

namespace {

// Supplies the month names from a fixed table, so that expected paths such as "Rok 2012/březen
// 2012" do not depend on the locale of the machine the tests run on.
class CzechNames : public MonthNameSource {
public:
    std::string longMonthName(int month) const override
    {
        static const char* names[] = {"leden", "únor",     "březen", "duben", "květen", "červen",
                                      "červenec", "srpen", "září",   "říjen", "listopad", "prosinec"};
        // month counts from 1: 3 takes names[2], "březen". Nothing checks the range, so the caller
        // must keep to 1 to 12; 0 or 13 would read outside the table.
        return names[month - 1];
    }
};

// Googletest builds a new fixture for each test, so each begins with its own temporary tree and a
// host that has recorded nothing. The card and the archive are sibling folders in that tree.
class MoveRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names go in before a test builds a path: the middle folder level is spelled with
        // them, both in the paths day() expects and in what the run creates.
        fillLongMonthNames(CzechNames());
        makeFolder(source());
        makeFolder(archive());
    }

    std::string source() const { return tree / "karta"; }
    std::string archive() const { return tree / "archiv"; }
    // Asks datedFolderPath, the archive's own code, for the path, so a test using day() checks
    // where a picture landed but not how the folders are spelled. The spelling is pinned by the
    // tests that write a path out, as 5 March 2012 giving "Rok 2012/březen 2012/05.3.2012".
    std::string day(int y, int m, int d) const
    {
        return archive() + "/" + datedFolderPath(CalendarDate{y, m, d});
    }

    // Sets both folders on each call and so overwrites what a test put into host. A test that
    // needs other folders must fill host itself and call runMove directly, as the one with the
    // source equal to the archive does. Events of a second run are added to the same host.
    MoveReport run()
    {
        host.source = source();
        host.archive = archive();
        return runMove(host);
    }

    TempTree tree;
    // The folders are empty here because run() fills them in.
    RecordingHost host{"", ""};
};

TEST_F(MoveRunTest, FilesEachPictureIntoItsDayFolderAndSaysSoInOrder)
{
    // Two seconds before midnight, local time: a day worked out in a zone further east, or a time
    // rounded up, would put the picture into the folder of 6 March.
    const time_t march5 = localTime(2012, 3, 5, 23, 59, 58);
    writeFile(source() + "/IMG_0001.jpg", pictureBytes(1000, 1), march5);
    const MoveReport report = run();

    EXPECT_TRUE(report.allMoved());
    EXPECT_EQ(report.moved, 1u);
    const std::string target = archive() + "/Rok 2012/březen 2012/05.3.2012/IMG_0001.jpg";
    EXPECT_EQ(readFile(target), pictureBytes(1000, 1));
    EXPECT_EQ(mtimeOf(target), march5);
    EXPECT_FALSE(exists(source() + "/IMG_0001.jpg"));
    // The whole list is compared, so an extra message fails the test as much as a missing one.
    // Both status boxes go back to ready before the closing notice, which has nothing after its
    // first line when no file is left over.
    const std::vector<std::string> expected = {
        "notice: Přesouvání začalo. Čekejte prosím.",
        "sourceStatus: Kopírování IMG_0001.jpg",
        "archiveStatus: Archivování IMG_0001.jpg",
        "sourceStatus: Připraveno.",
        "archiveStatus: Připraveno.",
        "notice: Přesouvání Zkončilo",
    };
    EXPECT_EQ(host.events, expected);
}

TEST_F(MoveRunTest, MatchesJpgInAnyLetterCaseAndEveryKindOfEntryButHiddenNames)
{
    const time_t when = localTime(2020, 7, 14);
    const std::vector<std::string> moving = {"a.jpg", "B.JPG", "c.JpG", "read-only.jpg", "two.dots.jpg",
                                             "space .jpg"};
    // A Mac's AppleDouble files, a picture Android keeps in its bin, any
    // hidden name: not pictures, neither moved nor counted as staying.
    for (const char* hidden : {"._a.jpg", ".trashed-1706000000-IMG_1.jpg", ".jpg"})
        writeFile(source() + "/" + hidden, "not a picture", when);
    // Each picture gets contents made from its own index, so the check after the run would also
    // notice two pictures that had swapped names.
    for (std::size_t i = 0; i < moving.size(); ++i)
        writeFile(source() + "/" + moving[i], pictureBytes(100, static_cast<unsigned>(i)), when);
    ::chmod((source() + "/read-only.jpg").c_str(), 0444);
    // Near misses of *.jpg: "jpg" and "ajpg" lack the dot, and "a.jpg.txt" has the ending in the
    // wrong place. They stay on the card without being listed in report.stayed, so allMoved()
    // still holds.
    for (const char* other : {"a.jpeg", "a.jpg.txt", "jpg", "a.png", "ajpg"})
        writeFile(source() + "/" + other, "x", when);
    // A folder named like a picture moves whole, with its date and contents.
    makeFolder(source() + "/album.jpg");
    writeFile(source() + "/album.jpg/inside.txt", "kept");
    // The date is set last because creating inside.txt changes the folder's own modification time.
    // Set earlier, it would be lost, and the folder would be filed under today.
    setMtime(source() + "/album.jpg", when);

    const MoveReport report = run();
    EXPECT_TRUE(report.allMoved());
    // The six files and the folder album.jpg, which counts as one entry whatever it holds: seven.
    EXPECT_EQ(report.moved, moving.size() + 1);
    const std::string target = day(2020, 7, 14);
    for (std::size_t i = 0; i < moving.size(); ++i)
        EXPECT_EQ(readFile(target + "/" + moving[i]), pictureBytes(100, static_cast<unsigned>(i))) << moving[i];
    // A read-only picture must neither be refused nor lose its mode: moving a name needs write
    // permission on the folders, not on the file.
    EXPECT_EQ(modeOf(target + "/read-only.jpg"), 0444u);
    EXPECT_EQ(readFile(target + "/album.jpg/inside.txt"), "kept");
    EXPECT_TRUE(report.stayed.empty());
    // The three hidden names and the five near misses, in byte order: after the dot, "_" sorts
    // before "j" and "j" before "t".
    const std::vector<std::string> left = {"._a.jpg", ".jpg", ".trashed-1706000000-IMG_1.jpg", "a.jpeg",
                                           "a.jpg.txt", "a.png", "ajpg", "jpg"};
    EXPECT_EQ(listTree(source()), left);
}

TEST_F(MoveRunTest, PicturesOfOneMonthShareItsFolders)
{
    // Two times of one day, another day of the same month, and another month: the four pictures
    // need three day folders, two month folders and one year folder. The day is padded to two
    // digits and the month is not, which gives both "09.9.2011" and "10.10.2011".
    writeFile(source() + "/1.jpg", "1", localTime(2011, 9, 9, 8));
    writeFile(source() + "/2.jpg", "2", localTime(2011, 9, 9, 20));
    writeFile(source() + "/3.jpg", "3", localTime(2011, 9, 30));
    writeFile(source() + "/4.jpg", "4", localTime(2011, 10, 10));
    ASSERT_TRUE(run().allMoved());
    const std::vector<std::string> expected = {
        "Rok 2011/",
        "Rok 2011/září 2011/",
        "Rok 2011/září 2011/09.9.2011/",
        "Rok 2011/září 2011/09.9.2011/1.jpg",
        "Rok 2011/září 2011/09.9.2011/2.jpg",
        "Rok 2011/září 2011/30.9.2011/",
        "Rok 2011/září 2011/30.9.2011/3.jpg",
        "Rok 2011/říjen 2011/",
        "Rok 2011/říjen 2011/10.10.2011/",
        "Rok 2011/říjen 2011/10.10.2011/4.jpg",
    };
    EXPECT_EQ(listTree(archive()), expected);
}

// A host that does something to the card once a given picture is handled.
class ActingHost : public RecordingHost {
public:
    ActingHost(std::string sourceFolder, std::string archiveFolder, std::string after, std::function<void()> act)
        : RecordingHost(std::move(sourceFolder), std::move(archiveFolder)), after_(std::move(after)), act_(std::move(act))
    {
    }
    // Runs inside runMove, so act_ changes the card after this picture and before the next. The
    // name is compared without its folder: the trigger must be unique on the card, or act_ would
    // run again. This override does not call RecordingHost's own.
    void entryHandled(const EntryOutcome& entry) override
    {
        outcomes.push_back(entry);
        if (entry.name == after_)
            act_();
    }
    std::vector<EntryOutcome> outcomes;

private:
    std::string after_;
    std::function<void()> act_;
};

TEST_F(MoveRunTest, ACameraFolderRenamedDuringTheRunIsNotReportedUnderItsOldName)
{
    // Once the first picture moved, the folder it is in is renamed, and the
    // next camera folder is renamed with a new empty one made under its
    // name. Only pictures of the folders as listed, under their names as
    // listed, are taken: the rest stay where they are, each said to be in
    // the folder it was listed in, and why.
    const std::string dcim = source() + "/DCIM";
    // The empty name comes first and makes DCIM itself, which has to exist before the three camera
    // folders can be made in it.
    for (const char* folder : {"", "/100CANON", "/101CANON", "/102CANON"})
        makeFolder(dcim + folder);
    writeFile(dcim + "/100CANON/a.jpg", "a", localTime(2012, 3, 1));
    writeFile(dcim + "/100CANON/b.jpg", "b", localTime(2012, 3, 2));
    writeFile(dcim + "/101CANON/c.jpg", "c", localTime(2012, 3, 3));
    writeFile(dcim + "/102CANON/d.jpg", "d", localTime(2012, 3, 4));
    // The ASSERT macros return from the function they stand in, here the lambda: a failed rename
    // is recorded and the rest of the lambda is skipped, while the run itself goes on.
    ActingHost acting(source(), archive(), "a.jpg", [&] {
        ASSERT_EQ(::rename((dcim + "/100CANON").c_str(), (dcim + "/100MOVED").c_str()), 0);
        ASSERT_EQ(::rename((dcim + "/101CANON").c_str(), (dcim + "/105CANON").c_str()), 0);
        makeFolder(dcim + "/101CANON");
    });
    const MoveReport report = runMove(acting);

    EXPECT_EQ(report.moved, 2u);
    std::vector<std::string> said;
    for (const EntryOutcome& entry : acting.outcomes)
        said.push_back(entry.folder + "/" + entry.name + " "
                       + (entry.kind == EntryOutcome::Kind::Moved ? "moved" : stayReasonCode(entry.reason)));
    // Two different losses. Nothing is called 100CANON any more, so b.jpg cannot be reached. A
    // folder called 101CANON does exist, but it is not the one that was listed, so the name alone
    // must not be trusted. 102CANON was not touched, and d.jpg shows that losing a folder does not
    // end the run.
    EXPECT_EQ(said, (std::vector<std::string>{"DCIM/100CANON/a.jpg moved", "DCIM/100CANON/b.jpg card-unreachable",
                                              "DCIM/101CANON/c.jpg camera-folder-renamed",
                                              "DCIM/102CANON/d.jpg moved"}));
    EXPECT_EQ(readFile(dcim + "/100MOVED/b.jpg"), "b");
    EXPECT_EQ(readFile(dcim + "/105CANON/c.jpg"), "c");
    EXPECT_EQ(readFile(day(2012, 3, 4) + "/d.jpg"), "d");
}

TEST_F(MoveRunTest, AMissingFolderIsNamedAndNothingElseHappens)
{
    writeFile(source() + "/a.jpg", "a", localTime(2012, 3, 5));
    writeFile(tree / "file", "not a folder");
    struct Case {
        std::string source, archive, notice;
        MoveReport::Outcome outcome;
    };
    // An empty path means nothing was chosen, a path that is not absolute gets the program's own
    // reason, and an absolute one gets the system's: ENOENT for a missing folder, ENOTDIR for a
    // plain file. With both folders empty the card is the one named, so it is checked first and a
    // single notice is given.
    const Case cases[] = {
        {"", archive(), "Není vybrána složka fotoaparátu.", MoveReport::Outcome::SourceMissing},
        {source(), "", "Není vybrána složka archivačního disku.", MoveReport::Outcome::ArchiveMissing},
        {"", "", "Není vybrána složka fotoaparátu.", MoveReport::Outcome::SourceMissing},
        // The system's reason beside the folder, as "mv" gives it.
        {"Počítač", archive(), "Složka fotoaparátu není dostupná: Počítač: není to složka na disku",
         MoveReport::Outcome::SourceMissing},
        {tree / "gone", archive(),
         "Složka fotoaparátu není dostupná: " + (tree / "gone") + ": " + systemErrorText(ENOENT),
         MoveReport::Outcome::SourceMissing},
        {source(), tree / "file",
         "Složka archivačního disku není dostupná: " + (tree / "file") + ": " + systemErrorText(ENOTDIR),
         MoveReport::Outcome::ArchiveMissing},
        {source(), "Počítač", "Složka archivačního disku není dostupná: Počítač: není to složka na disku",
         MoveReport::Outcome::ArchiveMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        RecordingHost h(c.source, c.archive);
        // A value the run would not write itself: still finding it afterwards shows that the
        // status box was left alone, not set and then cleared.
        h.sourceStatus = "before";
        const MoveReport report = runMove(h);
        EXPECT_EQ(report.outcome, c.outcome);
        // A single event means that the notice saying the move has begun was not shown either:
        // both folders are checked before it. ASSERT is needed because the next line reads
        // events[0].
        ASSERT_EQ(h.events.size(), 1u);
        EXPECT_EQ(h.events[0], "notice: " + c.notice);
        EXPECT_EQ(h.sourceStatus, "before");
    }
    EXPECT_TRUE(exists(source() + "/a.jpg"));
    EXPECT_TRUE(listTree(archive()).empty());
}

TEST_F(MoveRunTest, OnlyAnAbsolutePathNamesAFolderWhateverTheCurrentDirectoryHolds)
{
    // The window's "Počítač" is a display name; started from a folder that
    // holds a folder of that name, a run must not take one for the other.
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    // From the tree's own folder "karta", "archiv" and "Počítač" all name existing folders. A run
    // that resolved them against the current directory would succeed, so refusing them proves that
    // it does not.
    ASSERT_EQ(::chdir(tree.path().c_str()), 0);
    makeFolder(tree / "Počítač");
    writeFile(tree / "Počítač/in.jpg", "in", localTime(2012, 3, 5));
    writeFile(source() + "/a.jpg", "a", localTime(2012, 3, 5));
    struct Case {
        std::string source, archive, notice;
    };
    const Case cases[] = {
        {"Počítač", archive(), "Složka fotoaparátu není dostupná: Počítač: není to složka na disku"},
        {source(), "Počítač", "Složka archivačního disku není dostupná: Počítač: není to složka na disku"},
        {"karta", "archiv", "Složka fotoaparátu není dostupná: karta: není to složka na disku"},
        {source(), "./archiv", "Složka archivačního disku není dostupná: ./archiv: není to složka na disku"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        RecordingHost h(c.source, c.archive);
        runMove(h);
        EXPECT_EQ(h.events, std::vector<std::string>{"notice: " + c.notice});
    }
    EXPECT_EQ(listTree(tree / "Počítač"), std::vector<std::string>{"in.jpg"});
    EXPECT_TRUE(exists(source() + "/a.jpg"));
    EXPECT_TRUE(listTree(archive()).empty());
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow, and before the temporary tree goes away.
    ASSERT_EQ(::chdir(before), 0);
}

TEST_F(MoveRunTest, NeverChangesTheCurrentDirectoryAndResolvesNothingAgainstIt)
{
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    // A current directory elsewhere must not receive any folder.
    const std::string elsewhere = tree / "elsewhere";
    // An empty folder of its own: anything the run made by a relative path would turn up in it,
    // and the check after the run finds it still empty.
    makeFolder(elsewhere);
    ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
    writeFile(source() + "/a.jpg", "a", localTime(2012, 3, 5));
    EXPECT_TRUE(run().allMoved());
    char after[PATH_MAX];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_EQ(std::string(after), elsewhere);
    EXPECT_TRUE(listTree(elsewhere).empty());
    EXPECT_TRUE(exists(day(2012, 3, 5) + "/a.jpg"));
    ASSERT_EQ(::chdir(before), 0);
}

TEST_F(MoveRunTest, ATakenNameIsNeverOverwrittenAndTheReportTellsSameFromDifferent)
{
    const time_t when = localTime(2012, 3, 5);
    makeFolder(archive() + "/Rok 2012");
    makeFolder(archive() + "/Rok 2012/březen 2012");
    makeFolder(day(2012, 3, 5));
    // Three ways for a name to be taken: equal contents, the same 5000 bytes in length but
    // different contents, and a different length. The second can be told from the first only by
    // reading both files. fresh.jpg has a free name and shows that the run carries on past the
    // others.
    writeFile(day(2012, 3, 5) + "/same.jpg", pictureBytes(5000, 7));
    writeFile(day(2012, 3, 5) + "/other.jpg", pictureBytes(5000, 8));
    writeFile(day(2012, 3, 5) + "/shorter.jpg", "short");
    writeFile(source() + "/same.jpg", pictureBytes(5000, 7), when);
    writeFile(source() + "/other.jpg", pictureBytes(5000, 9), when);
    writeFile(source() + "/shorter.jpg", pictureBytes(5000, 10), when);
    writeFile(source() + "/fresh.jpg", "fresh", when);

    const MoveReport report = run();
    EXPECT_EQ(report.moved, 1u);
    ASSERT_EQ(report.stayed.size(), 3u);
    for (const auto& s : report.stayed) {
        const StayReason expected =
            s.name == "same.jpg" ? StayReason::SameFileAlreadyArchived : StayReason::DifferentFileUnderName;
        EXPECT_EQ(s.reason, expected) << s.name;
    }
    EXPECT_EQ(readFile(day(2012, 3, 5) + "/other.jpg"), pictureBytes(5000, 8));
    EXPECT_EQ(readFile(source() + "/other.jpg"), pictureBytes(5000, 9));
    EXPECT_EQ(readFile(day(2012, 3, 5) + "/shorter.jpg"), "short");
    EXPECT_EQ(readFile(source() + "/same.jpg"), pictureBytes(5000, 7));
    // The status boxes named every entry all the same.
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "sourceStatus: Kopírování other.jpg"), 1);

    const std::string notice = host.notices.back();
    // rfind with position 0 can match only at the very start, so comparing with 0 means "begins
    // with". The warning must come before the closing line, where it is read first.
    EXPECT_EQ(notice.rfind("Kartu zatím neformátujte: zůstaly na ní snímky nebo videa, které se nepřesunuly.\n\nPřesouvání Zkončilo\n", 0), 0u) << notice;
    EXPECT_NE(notice.find("Přesunuto: 1, zůstalo na místě: 3."), std::string::npos) << notice;
    EXPECT_NE(notice.find("same.jpg: " + stayReasonText(StayReason::SameFileAlreadyArchived)), std::string::npos);
    EXPECT_NE(notice.find("other.jpg: " + stayReasonText(StayReason::DifferentFileUnderName)), std::string::npos);
}

TEST_F(MoveRunTest, AFileWhereADatedFolderBelongsCostsOnlyItsEntries)
{
    // The year level is blocked in two ways: a plain file in 2012 and a link to a real folder in
    // 2013. Creating folders through the link would work and put the picture outside the archive,
    // so a link is refused even though it leads to a folder. 2014 is free.
    writeFile(archive() + "/Rok 2012", "a file, not a folder");
    const std::string linkTarget = tree / "outside";
    makeFolder(linkTarget);
    ASSERT_EQ(::symlink(linkTarget.c_str(), (archive() + "/Rok 2013").c_str()), 0);
    writeFile(source() + "/blocked.jpg", "b", localTime(2012, 3, 5));
    writeFile(source() + "/linked.jpg", "l", localTime(2013, 4, 1));
    writeFile(source() + "/fine.jpg", "f", localTime(2014, 1, 2));

    const MoveReport report = run();
    EXPECT_EQ(report.moved, 1u);
    ASSERT_EQ(report.stayed.size(), 2u);
    for (const auto& s : report.stayed)
        EXPECT_EQ(s.reason, s.name == "blocked.jpg" ? StayReason::FileWhereFolderBelongs
                                                    : StayReason::DatedFolderIsLink);
    EXPECT_EQ(readFile(archive() + "/Rok 2012"), "a file, not a folder");
    EXPECT_TRUE(listTree(linkTarget).empty());  // nothing followed the link
    EXPECT_TRUE(exists(source() + "/blocked.jpg"));
    EXPECT_TRUE(exists(source() + "/linked.jpg"));
    EXPECT_TRUE(exists(day(2014, 1, 2) + "/fine.jpg"));
}

TEST_F(MoveRunTest, SourceEqualToArchiveFilesPicturesInsideIt)
{
    writeFile(source() + "/a.jpg", "a", localTime(2012, 3, 5));
    writeFile(source() + "/b.jpg", "b", localTime(2012, 3, 6));
    // Set here and not by run(), which would put the separate archive folder back. The year folder
    // then appears in the very folder whose pictures are being moved.
    host.source = source();
    host.archive = source();
    const MoveReport report = runMove(host);
    EXPECT_TRUE(report.allMoved());
    EXPECT_EQ(report.moved, 2u);
    EXPECT_EQ(readFile(source() + "/Rok 2012/březen 2012/05.3.2012/a.jpg"), "a");
    EXPECT_EQ(readFile(source() + "/Rok 2012/březen 2012/06.3.2012/b.jpg"), "b");
}

TEST_F(MoveRunTest, APictureAlreadyInItsDayFolderIsNotCalledRedundant)
{
    // Pointing the card side at a day folder of the archive itself.
    makeFolder(archive() + "/Rok 2012");
    makeFolder(archive() + "/Rok 2012/březen 2012");
    makeFolder(day(2012, 3, 5));
    writeFile(day(2012, 3, 5) + "/a.jpg", "a", localTime(2012, 3, 5));
    host.source = day(2012, 3, 5);
    host.archive = archive();
    const MoveReport report = runMove(host);
    ASSERT_EQ(report.stayed.size(), 1u);
    // The picture's target is the picture itself. Comparing contents would call it a copy that is
    // already archived, and a user who then deleted the "card" file would lose the only one.
    // AlreadyInPlace keeps the two cases apart.
    EXPECT_EQ(report.stayed[0].reason, StayReason::AlreadyInPlace);
    EXPECT_EQ(readFile(day(2012, 3, 5) + "/a.jpg"), "a");
}

TEST_F(MoveRunTest, APictureLinkedIntoItsDayFolderByACutShortMoveCountsAsArchived)
{
    writeFile(source() + "/a.jpg", "a", localTime(2012, 3, 5));
    makeFolder(archive() + "/Rok 2012");
    makeFolder(archive() + "/Rok 2012/březen 2012");
    makeFolder(day(2012, 3, 5));
    // A move made by linking the new name and then removing the old one leaves this state when it
    // stops in between: two names for one file. rename() from one such name to the other does
    // nothing and still reports success, so the case has to be recognised. Being the same file is
    // not enough to mean AlreadyInPlace; here the folders differ.
    ASSERT_EQ(::link((source() + "/a.jpg").c_str(), (day(2012, 3, 5) + "/a.jpg").c_str()), 0);
    const MoveReport report = run();
    ASSERT_EQ(report.stayed.size(), 1u);
    EXPECT_EQ(report.stayed[0].reason, StayReason::SameFileAlreadyArchived);
    EXPECT_EQ(readFile(day(2012, 3, 5) + "/a.jpg"), "a");
}

TEST_F(MoveRunTest, AnEmptySourceCreatesNothingAndShowsBothNotices)
{
    writeFile(source() + "/notes.txt", "x");
    const MoveReport report = run();
    // Nothing to move counts as success: allMoved() says that nothing was held back, not that
    // something moved, so moved has to be checked as well.
    EXPECT_TRUE(report.allMoved());
    EXPECT_EQ(report.moved, 0u);
    EXPECT_TRUE(listTree(archive()).empty());
    const std::vector<std::string> expected = {
        "notice: Přesouvání začalo. Čekejte prosím.",
        "sourceStatus: Připraveno.",
        "archiveStatus: Připraveno.",
        "notice: Přesouvání Zkončilo\n\nVe vybrané složce nejsou žádné snímky *.jpg.\n\n"
        "Ve složce fotoaparátu zůstal 1 jiný soubor.",
    };
    EXPECT_EQ(host.events, expected);
}

TEST_F(MoveRunTest, ANameThatIsNotUtf8MovesUnchanged)
{
    // File names are bytes, not text, and the name must reach both the archive and the status box
    // unconverted. A \x escape swallows each hex digit that follows it: here "m" and "." end the
    // escapes, but a letter from a to f in their place would become part of one.
    const std::string name = "sn\xedmek\xff\xfe.JPG";  // Latin-2 "í" and stray bytes
    writeFile(source() + "/" + name, "bytes", localTime(2012, 3, 5));
    EXPECT_TRUE(run().allMoved());
    EXPECT_EQ(readFile(day(2012, 3, 5) + "/" + name), "bytes");
    EXPECT_NE(std::find(host.events.begin(), host.events.end(), "sourceStatus: Kopírování " + name), host.events.end());
}

TEST_F(MoveRunTest, ADateThePackedFormCannotHoldLeavesOnlyThatEntry)
{
    writeFile(source() + "/old.jpg", "old", localTime(1975, 6, 1));
    writeFile(source() + "/future.jpg", "future", localTime(2110, 6, 1));
    // The first moment of 1980 is the lower edge and must be accepted, while 1975 and 2110 lie
    // beyond the range on either side.
    writeFile(source() + "/fine.jpg", "fine", localTime(1980, 1, 1, 0, 0, 0));
    const MoveReport report = run();
    EXPECT_EQ(report.moved, 1u);
    ASSERT_EQ(report.stayed.size(), 2u);
    for (const auto& s : report.stayed)
        EXPECT_EQ(s.reason, StayReason::DateOutOfRange) << s.name;
    EXPECT_TRUE(exists(source() + "/old.jpg"));
    EXPECT_TRUE(exists(source() + "/future.jpg"));
    EXPECT_TRUE(exists(archive() + "/Rok 1980/leden 1980/01.1.1980/fine.jpg"));
    // The year, month and day folders of 1980 and the picture in them.
    EXPECT_EQ(listTree(archive()).size(), 4u);  // no folder made for the two that stayed
}

TEST_F(MoveRunTest, TheListIsCappedAndCountsTheRest)
{
    // The report is filled in by hand, without a run, as closingNoticeText works from the report
    // alone. Of 40 pictures with one reason 15 are named, p0.jpg to p14.jpg, and the other 25 are
    // counted.
    MoveReport report;
    report.moved = 2;
    for (int i = 0; i < 40; ++i)
        report.stayed.push_back({numberedPicture(i), StayReason::NoSpace});
    report.listingBrokeOff = true;
    const std::string text = closingNoticeText(report);
    EXPECT_NE(text.find("Přesunuto: 2, zůstalo na místě: 40."), std::string::npos);
    EXPECT_NE(text.find("p0.jpg: na archivačním disku není místo"), std::string::npos);
    EXPECT_EQ(text.find("p39.jpg"), std::string::npos);
    EXPECT_NE(text.find("a dalších 25."), std::string::npos);
    EXPECT_NE(text.find("Výpis složky fotoaparátu se přerušil"), std::string::npos);
    EXPECT_EQ(closingNoticeText(MoveReport{}), "Přesouvání Zkončilo");
}

// Goes on one character after each match, so overlapping matches count too. An empty part would
// match at each position, giving the length of the text plus one.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(ClosingNotice, CountsEachReasonFirstThenNamesSomeOfEveryReason)
{
    MoveReport report;
    report.moved = 3;
    // With 200 stayers and room for 15 names, taking the first 15 would never reach bad1.jpg, the
    // 199th. Both rare names must be there, which leaves 13 for the frequent reason and 185 for
    // the line that counts the rest. The counts above the names begin with the larger group, 198
    // before 2.
    for (int i = 0; i < 198; ++i)
        report.stayed.push_back({numberedPicture(i), StayReason::CopiedButNotDeleted});
    report.stayed.push_back({"bad1.jpg", StayReason::VerifyFailed});
    report.stayed.push_back({"bad2.jpg", StayReason::VerifyFailed});
    const std::string text = closingNoticeText(report);
    const std::string counts = "Zůstaly na místě:\n198× je bezpečně v archivu, ale z karty ho nešlo smazat\n"
                               "2× kopie přečtená zpět z disku se neshodovala s originálem\n\n";
    EXPECT_NE(text.find("Přesunuto: 3, zůstalo na místě: 200.\n\n" + counts + "p0.jpg: "), std::string::npos)
        << text;
    // The rare reason's names are not crowded out by the frequent one.
    EXPECT_NE(text.find("bad1.jpg: kopie přečtená zpět"), std::string::npos) << text;
    EXPECT_NE(text.find("bad2.jpg: kopie přečtená zpět"), std::string::npos) << text;
    EXPECT_EQ(occurrences(text, ".jpg: "), 15u);
    EXPECT_NE(text.find("\n… a dalších 185."), std::string::npos) << text;

    // The command line names every one, in the order they were handled.
    const std::string complete = closingNoticeText(report, StayerList::Complete);
    // The counts stay the same, but the names are no longer shared out among the reasons: p197.jpg
    // is followed directly by bad1.jpg, as in report.stayed.
    EXPECT_NE(complete.find(counts + "p0.jpg: "), std::string::npos) << complete;
    EXPECT_EQ(occurrences(complete, ".jpg: "), 200u);
    EXPECT_NE(complete.find("p197.jpg: je bezpečně v archivu, ale z karty ho nešlo smazat\nbad1.jpg: "),
              std::string::npos);
    EXPECT_EQ(complete.find("a dalších"), std::string::npos);
}

TEST(ClosingNotice, AWriteProtectedCardIsSaidOnceAtTheTop)
{
    MoveReport report;
    for (int i = 0; i < 200; ++i)
        report.stayed.push_back({numberedPicture(i), StayReason::CardWriteProtected});
    // Not a word about formatting: the archive holds them.
    const std::string once = "Přesouvání Zkončilo\n\nKarta je chráněná proti zápisu. Snímky jsou bezpečně v archivu,"
                             " ale karta je stále obsahuje (zkopírováno a ponecháno na kartě: 200).\n\n"
                             "Přesunuto: 0, zůstalo na místě: 200.";
    EXPECT_EQ(closingNoticeText(report), once);

    // One picture that is not in the archive brings the warning back to the top. The protected
    // pictures are still covered by their one sentence, so the counts and names below it deal with
    // full.jpg alone, and there is no remainder to announce.
    report.stayed.push_back({"full.jpg", StayReason::NoSpace});
    const std::string text = closingNoticeText(report);
    EXPECT_EQ(text.rfind("Kartu zatím neformátujte: zůstaly na ní snímky nebo videa, které se nepřesunuly.\n\nPřesouvání Zkončilo\n\nKarta je chráněná proti zápisu.", 0), 0u) << text;
    EXPECT_EQ(occurrences(text, "chráněná proti zápisu"), 1u) << text;
    EXPECT_NE(text.find("Zůstaly na místě:\n1× na archivačním disku není místo\n\nfull.jpg: "), std::string::npos)
        << text;
    EXPECT_EQ(text.find("a dalších"), std::string::npos) << text;
    // Every one of them for a script.
    EXPECT_EQ(occurrences(closingNoticeText(report, StayerList::Complete), "chráněná proti zápisu"), 202u);
}

TEST_F(MoveRunTest, AStopRequestBetweenEntriesEndsTheRunAndNamesWhatWasNotReached)
{
    // One picture to a day, so that whether a day folder exists shows whether the run got as far
    // as its picture.
    for (int i = 1; i <= 4; ++i)
        writeFile(source() + "/p" + std::to_string(i) + ".jpg", "p", localTime(2012, 3, i));
    host.onProgress = [](const MoveProgress& p) {
        if (p.currentName == "p2.jpg")
            requestCancel();  // p2 is already under way and finishes
    };
    const MoveReport report = run();
    // The request is kept outside the report and the host, so it would outlast this test and stop
    // the next run. It is cleared before the first check, because a failed ASSERT leaves the test
    // at once.
    clearCancelRequest();
    EXPECT_TRUE(report.interrupted);
    EXPECT_FALSE(report.allMoved());
    EXPECT_EQ(report.moved, 2u);
    ASSERT_EQ(report.stayed.size(), 2u);
    EXPECT_EQ(report.stayed[0].name, "p3.jpg");
    EXPECT_EQ(report.stayed[0].reason, StayReason::NotReached);
    EXPECT_EQ(report.stayed[1].name, "p4.jpg");
    EXPECT_TRUE(exists(source() + "/p3.jpg"));
    EXPECT_TRUE(exists(source() + "/p4.jpg"));
    // A day folder is made when its picture's turn comes, not ahead of time, so a stopped run
    // leaves no empty folders behind.
    EXPECT_FALSE(exists(day(2012, 3, 3)));
    ASSERT_FALSE(host.notices.empty());
    EXPECT_EQ(host.notices.back().rfind("Kartu zatím neformátujte: zůstaly na ní snímky nebo videa, které se nepřesunuly.\n\nPřesouvání bylo přerušeno.\n\nPřesunuto: 2, zůstalo na místě: 2.", 0), 0u)
        << host.notices.back();
    EXPECT_EQ(host.sourceStatus, "Připraveno.");
}

TEST(DirectorySearch, TheListingIsTakenWholeBeforeAnythingMoves)
{
    TempTree tree;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back(numberedPicture(i));
        writeFile(tree / names.back(), "x");
    }
    const int fd = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
    DirectoryEntry rec;
    std::vector<std::string> seen;
    // beginSearch and nextEntry return 0 as long as rec holds an entry, and another value ends the
    // loop. endSearch follows in any case, and the test closes the descriptor it opened itself.
    for (int r = beginSearch(fd, "*.jpg", rec); r == 0; r = nextEntry(rec)) {
        seen.push_back(rec.name);
        // Renaming within the folder would make a live listing report it again.
        ::rename((tree / rec.name).c_str(), (tree / ("moved-" + rec.name + ".jpg")).c_str());
    }
    endSearch(rec);
    ::close(fd);
    // A folder is listed in no particular order, and as text p10.jpg comes before p2.jpg, so both
    // lists are sorted alike. Comparing them whole finds an entry reported twice as well as one
    // left out.
    std::sort(seen.begin(), seen.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(seen, names);
}

TEST(DirectorySearch, PatternsMatchAsTheWildcardRulesSay)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // ".jpg" matches, so hidden names are left out of a run somewhere other than in this function.
    // "a.jpg.jpg" needs the star to be tried again after the first ".jpg" turns out not to be the
    // end, and "abbc" needs it to cover two letters. A star may also stand for nothing, as the
    // empty name shows.
    const Case cases[] = {
        {"a.jpg", "*.jpg", true},    {"A.JPG", "*.jpg", true},       {".jpg", "*.jpg", true},
        {"a.jpgx", "*.jpg", false},  {"a.jpg.jpg", "*.jpg", true},   {"ajpg", "*.jpg", false},
        {"\xc3\x89.JPG", "*.jpg", true}, {"a.jp", "*.jpg", false},  {"abc", "a?c", true},
        {"abc", "a*b*c", true},      {"abbc", "a*c", true},          {"", "*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

// With no descriptor left (EMFILE, the real limit reached), every further
// picture would fail the same way in a moment: the lack is named once, the
// run stops there, and the rest is named as not reached. A run with the
// descriptors back moves everything.
TEST_F(MoveRunTest, RunningOutOfDescriptorsIsNamedOnceAndStopsTheRun)
{
    for (int i = 0; i < 5; ++i)
        writeFile(source() + "/p" + std::to_string(i) + ".jpg", "x", localTime(2012, 3, 5 + i, 10, 0, 0));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The hard limit is copied unchanged: a process without privileges that lowered it could not
    // raise it again, and the later return to the saved limits would fail.
    struct rlimit low = saved;
    // A lower limit already in force is kept, since the soft limit may not exceed the hard one. At
    // most 256 descriptors also keeps the loop that uses them up short.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    // An empty currentName means that no picture is under way yet. From the first picture on,
    // /dev/null is opened until open fails, and because taken is then filled this happens once.
    // The descriptors run out in the middle of the run, after the card has been listed.
    host.onProgress = [&](const MoveProgress& p) {
        if (!p.currentName.empty() && taken.empty())
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                taken.push_back(fd);
    };
    const MoveReport report = run();
    // Given back before the first check, since the checks and the second run need to open files
    // themselves.
    for (const int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The callback refers to taken, a local variable of this test, while host belongs to the
    // fixture. Without it the second run goes ahead undisturbed.
    host.onProgress = nullptr;

    EXPECT_TRUE(report.stoppedForResources);
    ASSERT_EQ(report.stayed.size(), 5u);
    EXPECT_EQ(report.stayed[0].reason, StayReason::OutOfResources);
    for (std::size_t i = 1; i < report.stayed.size(); ++i)
        EXPECT_EQ(report.stayed[i].reason, StayReason::NotReached) << report.stayed[i].name;
    const std::string& notice = host.notices.back();
    EXPECT_EQ(notice.rfind(std::string(doNotFormatNote()) + "\n\n" + interruptedNotice(), 0), 0u) << notice;
    EXPECT_NE(notice.find(outOfResourcesNote()), std::string::npos) << notice;
    EXPECT_NE(notice.find("\n1× " + stayReasonText(StayReason::OutOfResources)), std::string::npos) << notice;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(exists(source() + "/p" + std::to_string(i) + ".jpg"));

    // The same five pictures are still on the card. That they all move now shows that nothing from
    // the failed run is carried over.
    const MoveReport again = run();
    EXPECT_TRUE(again.allMoved()) << closingNoticeText(again);
}


// Without a DCIM folder the source is not treated as a card: report.card stays false, and the
// pictures directly in the chosen folder are the ones taken.
TEST_F(MoveRunTest, AnyOtherFolderIsTakenAloneAndWhatStaysInItAndItsSubfoldersIsCounted)
{
    const time_t when = localTime(2012, 3, 5);
    writeFile(source() + "/a.jpg", "a", when);
    writeFile(source() + "/IMG_0001.CR2", "raw", when);
    writeFile(source() + "/README", "x", when);
    writeFile(source() + "/.hidden", "x", when);
    makeFolder(source() + "/sub");
    writeFile(source() + "/sub/b.jpg", "b", when);
    writeFile(source() + "/sub/c.MOV", "c", when);

    const MoveReport report = run();
    EXPECT_EQ(report.moved, 1u);
    EXPECT_FALSE(report.card);
    EXPECT_EQ(readFile(source() + "/sub/b.jpg"), "b");
    // The pictures and videos by folder and kind; the rest only counted.
    EXPECT_EQ(host.notices.back(), "Kartu zatím neformátujte: zůstaly na ní snímky nebo videa, které se nepřesunuly.\n\nPřesouvání Zkončilo\n\nVe složce fotoaparátu zůstaly snímky a "
                                   "videa, které tento přesun nebere:\nvybraná složka: 1× CR2\nsub: 1× JPG, 1× MOV"
                                   "\n\nVe složce fotoaparátu zůstal 1 jiný soubor.");
    // The CR2 beside the pictures and the JPG and MOV in sub. README is the one other file in the
    // notice, and .hidden is in neither count.
    EXPECT_EQ(report.mediaLeft(), 3u);
}

TEST_F(MoveRunTest, AFolderWithoutPicturesNamesTheSubfoldersThatHoldSome)
{
    const time_t when = localTime(2012, 3, 5);
    // Made out of order on purpose: the notice must put 9 before 10, by number and not by text.
    // "prázdná" holds no picture and so is not suggested, though its text file is counted, while
    // the hidden folder is passed over together with its picture.
    for (const char* folder : {"výlet", "10", "9", "prázdná", ".skrytá"})
        makeFolder(source() + "/" + folder);
    writeFile(source() + "/výlet/a.jpg", "a", when);
    writeFile(source() + "/výlet/b.JPG", "b", when);
    writeFile(source() + "/10/c.jpg", "c", when);
    writeFile(source() + "/9/d.jpg", "d", when);
    writeFile(source() + "/prázdná/x.txt", "x", when);
    writeFile(source() + "/.skrytá/e.jpg", "e", when);

    const MoveReport report = run();
    EXPECT_EQ(report.moved, 0u);
    EXPECT_TRUE(listTree(archive()).empty());
    EXPECT_EQ(host.notices.back(), "Kartu zatím neformátujte: zůstaly na ní snímky nebo videa, které se nepřesunuly.\n\nPřesouvání Zkončilo\n\nVe vybrané složce nejsou žádné snímky *.jpg. "
                                   "Snímky jsou v podsložkách 9 (1 snímek), 10 (1 snímek), výlet (2 snímky). Vyberte "
                                   "místo ní některou z nich.\n\nVe složce fotoaparátu zůstaly snímky a videa, které "
                                   "tento přesun nebere:\n9: 1× JPG\n10: 1× JPG\nvýlet: 2× JPG\n\nVe složce "
                                   "fotoaparátu zůstal 1 jiný soubor.");
    EXPECT_EQ(readFile(source() + "/výlet/a.jpg"), "a");
}

TEST(ClosingNotice, SaysWhatStaysOnTheCardInTheRightCzechForms)
{
    struct Case {
        bool card;
        std::vector<LeftOnCard> left;
        std::string said;
    };
    const std::string media = "\n\nNa kartě zůstaly snímky a videa, které tento přesun nebere:";
    // Czech has one form for 1, another for 2 to 4 and a third from 5 up, and the whole number
    // decides, not its last digit: 22 takes the third form. The numbers are summed over the kinds
    // first, 2 + 1 = 3 and 412 + 12 = 424. An entry without the fourth value is not a picture or
    // video and goes into the count of other files.
    const Case cases[] = {
        {true, {{"CTG", 1, "DCIM/100NIKON"}}, "\n\nNa kartě zůstal 1 jiný soubor (vlastní záznamy fotoaparátu)."},
        {true, {{"XML", 2, "PRIVATE/M4ROOT/CLIP"}, {"BDM", 1, "PRIVATE/M4ROOT"}},
         "\n\nNa kartě zůstaly 3 jiné soubory (vlastní záznamy fotoaparátu)."},
        {true, {{"XML", 412, "a"}, {"BIN", 12, "b"}},
         "\n\nNa kartě zůstalo 424 jiných souborů (vlastní záznamy fotoaparátu)."},
        {false, {{"", 22, ""}}, "\n\nVe složce fotoaparátu zůstalo 22 jiných souborů."},
        {false, {}, ""},
        // Pictures and videos folder by folder; the card's root above a
        // chosen DCIM by its name.
        {true,
         {{"NEF", 3, "100NIKON", true}, {"MOV", 1, "100NIKON", true}, {"JPG", 1, "..", true},
          {"MRK", 1, "..", false}},
         media + "\n100NIKON: 3× NEF, 1× MOV\nkořen karty: 1× JPG\n\nNa kartě zůstal 1 jiný soubor (vlastní "
                 "záznamy fotoaparátu)."},
        {false, {{"", 2, "", true}}, "\n\nVe složce fotoaparátu zůstaly snímky a videa, které tento přesun nebere:"
                                     "\nvybraná složka: 2× bez přípony"},
    };
    for (const Case& c : cases) {
        MoveReport report;
        report.card = c.card;
        report.leftOnCard = c.left;
        // Pictures or videos left behind call for the warning, while other files alone, even 424
        // of them, do not.
        const bool warned = report.mediaLeft() > 0;
        EXPECT_EQ(closingNoticeText(report), (warned ? doNotFormatNote() + std::string("\n\n") : std::string())
                                                 + closingNotice() + c.said);
        // A dry run moved nothing: no warning about formatting.
        report.dryRun = true;
        EXPECT_EQ(closingNoticeText(report), dryRunClosingNotice() + c.said);
    }

    // The list of files left is empty but known to be incomplete. The notice has to say so, or the
    // silence would read as nothing being left.
    MoveReport unread;
    unread.card = true;
    unread.leftOnCardIncomplete = true;
    EXPECT_EQ(closingNoticeText(unread), std::string(closingNotice()) + "\n\nNěkteré složky karty nešlo přečíst, mohou v "
                                                                       "nich zůstat další soubory.");

    MoveReport empty;
    empty.noPicturesInFolder = true;
    EXPECT_EQ(closingNoticeText(empty), std::string(closingNotice()) + "\n\nVe vybrané složce nejsou žádné snímky *.jpg.");
    // With a single subfolder both the noun and the advice change to the singular: choose this
    // one, not one of them.
    empty.subfoldersWithPictures = {{"100CANON", 5}};
    EXPECT_EQ(closingNoticeText(empty), std::string(closingNotice())
                                            + "\n\nVe vybrané složce nejsou žádné snímky *.jpg. Snímky jsou v "
                                              "podsložce 100CANON (5 snímků). Vyberte místo ní tuto podsložku.");

    // A picture that stayed is named with its camera folder.
    MoveReport met;
    met.card = true;
    met.stayed.push_back({"IMG_0001.JPG", StayReason::DifferentFileUnderName, "DCIM/101CANON"});
    EXPECT_NE(closingNoticeText(met).find("\nDCIM/101CANON/IMG_0001.JPG: "), std::string::npos);
}

TEST(CameraFolders, AreTakenInTheNaturalOrderOfTheirNames)
{
    const std::vector<std::string> ordered = {"9", "10", "099CANON", "100CANON", "100canon", "101_PANA",
                                              "999CANON", "1000CANO", "Camera", "camera2", "Screenshots"};
    // Each pair is tried both ways round, and each name against itself, where the answer must be
    // false, as std::sort requires of an ordering. Leading digits compare by value: 10 comes
    // before 099CANON and 999CANON before 1000CANO. Names that differ only in case still have a
    // fixed order, 100CANON before 100canon.
    for (std::size_t i = 0; i < ordered.size(); ++i)
        for (std::size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(naturallyBefore(ordered[i], ordered[j]), i < j) << ordered[i] << " / " << ordered[j];
    // The kind is what follows the last dot, in capitals, so "a.b.xmp" gives XMP. No dot at all,
    // or nothing after it, gives an empty kind.
    const std::pair<const char*, const char*> kinds[] = {
        {"IMG_0001.cr2", "CR2"}, {"MVI_0002.MOV", "MOV"}, {"a.b.xmp", "XMP"}, {"README", ""}, {"name.", ""},
    };
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(fileKind(name), kind) << name;
}

}  // namespace
