// SPDX-License-Identifier: GPL-3.0-or-later
// A whole memory card in one run: a FAT card image through FUSE laid out as
// cameras and phones lay it out, its camera folders taken one after another,
// and what stays on the card said at the end.

#include "EnglishMonthNames.h"
#include "archive/DatedFolder.h"
#include "archive/MoveRun.h"
#include "archive/RouteCheck.h"
#include "archive/card/CameraFolders.h"
#include "archive/base/CancelRequest.h"
#include "Mounts.h"
#include "RecordingHost.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace snimkovna;
using namespace snimkovna::test;

namespace {

// Even seconds: FAT keeps two-second steps.
const time_t kMarch5 = localTime(2012, 3, 5, 10, 0, 0);
// One day after kMarch5, so its pictures belong in another dated folder and date order can be told
// from folder order.
const time_t kMarch6 = localTime(2012, 3, 6, 10, 0, 0);

// Each test gets a fresh fixture, so card, archive and host start empty and no test sees another's
// files. A test lays files out with put(), starts the move through run(), then compares the
// report, both trees and the texts the host recorded.
class CardRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Month names are part of the dated folder paths; fixing them keeps the paths independent
        // of the tester's locale.
        useEnglishMonthNames();
        // The cancel request is shared by the whole process. One left over from an earlier test
        // would end this run early, so it is cleared here and again in TearDown().
        clearCancelRequest();
        // Without a mounted card the test is reported as skipped, not failed, and its body does
        // not run.
        if (!card.ok())
            GTEST_SKIP() << card.whyNot();
    }
    void TearDown() override { clearCancelRequest(); }

    std::string onCard(const std::string& relative) const { return card.path() + "/" + relative; }

    // A file on the card, with the folders above it.
    void put(const std::string& relative, const std::string& bytes, time_t mtime = kMarch5)
    {
        // Makes the folders from the top down, one per slash: "DCIM/100CANON/IMG_0001.JPG" gives
        // DCIM, then DCIM/100CANON. Later calls name the same folders again, so makeFolder() has
        // to accept one that is already there.
        for (std::size_t slash = relative.find('/'); slash != std::string::npos;
             slash = relative.find('/', slash + 1))
            makeFolder(onCard(relative.substr(0, slash)));
        writeFile(onCard(relative), bytes, mtime);
    }
    // Ends in a slash, so a test appends just the file name. The path comes from
    // datedFolderPath(), which means these tests check which day a picture went to, not how the
    // folder is spelled.
    std::string day(int y, int m, int d) const
    {
        return archive.path() + "/" + datedFolderPath(CalendarDate{y, m, d}) + "/";
    }

    // What a camera writes: two numbered folders, a RAW file beside every
    // JPEG, a video, the print order in MISC/, and another camera's video
    // outside DCIM.
    void layOutCamera(const std::string& dcim = "DCIM")
    {
        // Hides the member put() to swap the leading folder name: with dcim = "dcim",
        // "DCIM/100CANON/IMG_0001.JPG" loses its first four characters and becomes
        // "dcim/100CANON/IMG_0001.JPG", while "MISC/AUTPRINT.MRK" passes unchanged. Inside, this->
        // is needed to reach the member instead of the lambda itself.
        const auto put = [&](const std::string& relative, const std::string& bytes, time_t mtime) {
            this->put(relative.rfind("DCIM/", 0) == 0 ? dcim + relative.substr(4) : relative, bytes, mtime);
        };
        put("DCIM/100CANON/IMG_0001.JPG", pictureBytes(40000, 1), kMarch5);
        put("DCIM/100CANON/IMG_0001.CR2", pictureBytes(90000, 11), kMarch5);
        put("DCIM/100CANON/IMG_0002.JPG", pictureBytes(40000, 2), kMarch6);
        put("DCIM/100CANON/IMG_0002.CR2", pictureBytes(90000, 12), kMarch6);
        put("DCIM/101CANON/IMG_0101.JPG", pictureBytes(40000, 3), kMarch5);
        put("DCIM/101CANON/IMG_0101.CR2", pictureBytes(90000, 13), kMarch5);
        put("DCIM/101CANON/MVI_0102.MOV", pictureBytes(150000, 14), kMarch6);
        put("MISC/AUTPRINT.MRK", "[HDR]", kMarch6);
        put("PRIVATE/M4ROOT/CLIP/C0001.MP4", pictureBytes(1000, 15), kMarch6);
        // A fourth .CR2 file, but hidden: the expected count of CR2 files left on the card stays
        // at 3.
        put(".Trashes/._IMG_0009.CR2", "housekeeping", kMarch6);
    }

    MoveReport run(const std::string& source)
    {
        host.source = source;
        host.archive = archive.path();
        return runMove(host);
    }

    // The pictures in the order the run began copying them.
    std::vector<std::string> copiedInOrder() const
    {
        // Picks the names out of the recorded status lines: "sourceStatus: Kopírování
        // IMG_0001.JPG" gives "IMG_0001.JPG". It depends on the exact untranslated message; if
        // that wording changes, the list comes back empty.
        std::vector<std::string> names;
        for (const std::string& event : host.events)
            if (event.rfind("sourceStatus: Kopírování ", 0) == 0)
                names.push_back(event.substr(std::string("sourceStatus: Kopírování ").size()));
        return names;
    }

    FatCardMount card;
    TempTree archive;
    RecordingHost host{"", ""};
};

// The card's root, or its DCIM folder in any letter case.
class ChosenCardFolder : public CardRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChosenCardFolder, TakesEveryCameraFolderAndCountsWhatStaysOnTheWholeCard)
{
    {
        const std::string chosen = GetParam();
        layOutCamera(chosen == "dcim" ? "dcim" : "DCIM");  // FAT keeps the case a name was made with
        std::vector<std::size_t> foundAtEachStep;
        host.onProgress = [&](const MoveProgress& p) { foundAtEachStep.push_back(p.entriesFound); };

        const MoveReport report = run(chosen.empty() ? card.path() : onCard(chosen));
        EXPECT_TRUE(report.allMoved()) << closingNoticeText(report);
        EXPECT_EQ(report.moved, 3u);
        EXPECT_TRUE(report.card);
        // Folder after folder, each in date order; the counts cover the
        // whole card from the first step on.
        const std::vector<std::string> order = {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0101.JPG"};
        EXPECT_EQ(copiedInOrder(), order);
        ASSERT_FALSE(foundAtEachStep.empty());
        EXPECT_TRUE(std::all_of(foundAtEachStep.begin(), foundAtEachStep.end(),
                                [](std::size_t found) { return found == 3; }));

        EXPECT_EQ(readFile(day(2012, 3, 5) + "IMG_0001.JPG"), pictureBytes(40000, 1));
        EXPECT_EQ(readFile(day(2012, 3, 6) + "IMG_0002.JPG"), pictureBytes(40000, 2));
        EXPECT_EQ(readFile(day(2012, 3, 5) + "IMG_0101.JPG"), pictureBytes(40000, 3));
        // The emptied folders stay: the camera expects them.
        const std::string dcim = chosen == "dcim" ? "dcim" : "DCIM";
        std::vector<std::string> left = {
            ".Trashes/", ".Trashes/._IMG_0009.CR2", dcim + "/", dcim + "/100CANON/", dcim + "/100CANON/IMG_0001.CR2",
            dcim + "/100CANON/IMG_0002.CR2", dcim + "/101CANON/", dcim + "/101CANON/IMG_0101.CR2",
            dcim + "/101CANON/MVI_0102.MOV", "MISC/", "MISC/AUTPRINT.MRK", "PRIVATE/", "PRIVATE/M4ROOT/",
            "PRIVATE/M4ROOT/CLIP/", "PRIVATE/M4ROOT/CLIP/C0001.MP4"};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(listTree(card.path()), left);

        // Every file left from the card's root down, the hidden ones aside:
        // the pictures and videos by folder, relative to the chosen one,
        // the housekeeping counted.
        EXPECT_EQ(report.mediaLeft(), 5u);
        EXPECT_FALSE(report.leftOnCardIncomplete);
        const std::string in = chosen.empty() ? dcim + "/" : "";
        const std::string root = chosen.empty() ? "" : "../";
        ASSERT_FALSE(host.notices.empty());
        EXPECT_EQ(host.notices.back(), "Kartu zatím neformátujte: zůstaly na ní snímky nebo videa, které se "
                                       "nepřesunuly.\n\nPřesouvání Zkončilo\n\nNa kartě zůstaly snímky a videa, "
                                       "které tento přesun nebere:\n"
                                           + in + "100CANON: 2× CR2\n" + in + "101CANON: 1× CR2, 1× MOV\n" + root
                                           + "PRIVATE/M4ROOT/CLIP: 1× MP4\n\nNa kartě zůstal 1 jiný soubor (vlastní "
                                             "záznamy fotoaparátu).");
    }
}

// The empty string stands for the card's root; the other two choose the camera folder itself.
INSTANTIATE_TEST_SUITE_P(CardFolders, ChosenCardFolder, ::testing::Values("", "DCIM", "dcim"));

TEST_F(CardRunTest, APhoneTakesCameraAndLeavesItsThumbnailsAloneAndNothingIsSaidWhenNothingStays)
{
    put("DCIM/Camera/IMG_20120305_100000.jpg", pictureBytes(30000, 1), kMarch5);
    put("DCIM/Screenshots/Screenshot_20120306.jpg", pictureBytes(3000, 2), kMarch6);
    // Ends in .jpg like a picture to be moved, but lies in a hidden folder: it must neither move
    // nor count as left behind.
    put("DCIM/.thumbnails/1330938000000.jpg", pictureBytes(500, 3), kMarch5);
    put("DCIM/.thumbnails/.database_uuid", "uuid", kMarch5);
    put(".android_secure/x", "x", kMarch5);

    const MoveReport report = run(card.path());
    EXPECT_TRUE(report.allMoved()) << closingNoticeText(report);
    EXPECT_EQ(report.moved, 2u);
    EXPECT_EQ(readFile(day(2012, 3, 5) + "IMG_20120305_100000.jpg"), pictureBytes(30000, 1));
    EXPECT_EQ(readFile(day(2012, 3, 6) + "Screenshot_20120306.jpg"), pictureBytes(3000, 2));
    EXPECT_EQ(readFile(onCard("DCIM/.thumbnails/1330938000000.jpg")), pictureBytes(500, 3));
    EXPECT_TRUE(exists(onCard("DCIM/Camera")));
    EXPECT_TRUE(report.leftOnCard.empty());
    ASSERT_FALSE(host.notices.empty());
    // With nothing left to count, the closing notice is its first line alone.
    EXPECT_EQ(host.notices.back(), "Přesouvání Zkončilo");
}

TEST_F(CardRunTest, ANameThatMeetsOneOfAnotherFolderStaysAndItsFolderIsNamed)
{
    // The camera restarted its numbering: two pictures, one name, one day.
    put("DCIM/100CANON/IMG_0001.JPG", pictureBytes(20000, 1), kMarch5);
    // Same name and day as the picture in 100CANON but other bytes, so both want one target path.
    // 100CANON is taken first and gets it.
    put("DCIM/101CANON/IMG_0001.JPG", pictureBytes(20000, 2), kMarch5);
    put("DCIM/101CANON/IMG_0002.JPG", pictureBytes(20000, 3), kMarch5);

    const MoveReport report = run(onCard("DCIM"));
    // IMG_0002.JPG, which comes after the clash in the same folder, still moves: one picture that
    // stays does not end the run.
    EXPECT_EQ(report.moved, 2u);
    ASSERT_EQ(report.stayed.size(), 1u);
    EXPECT_EQ(report.stayed[0].name, "IMG_0001.JPG");
    // Folders are named relative to the chosen one. This run starts at DCIM, so there is no
    // "DCIM/" in front, unlike in a run from the card's root.
    EXPECT_EQ(report.stayed[0].folder, "101CANON");
    EXPECT_EQ(report.stayed[0].reason, StayReason::DifferentFileUnderName);
    EXPECT_EQ(readFile(day(2012, 3, 5) + "IMG_0001.JPG"), pictureBytes(20000, 1));
    EXPECT_EQ(readFile(onCard("DCIM/101CANON/IMG_0001.JPG")), pictureBytes(20000, 2));
    ASSERT_FALSE(host.notices.empty());
    const std::string line = "\n101CANON/IMG_0001.JPG: " + stayReasonText(StayReason::DifferentFileUnderName);
    EXPECT_NE(host.notices.back().find(line), std::string::npos) << host.notices.back();
}

TEST_F(CardRunTest, AStopInTheSecondFolderLeavesTheRestOfTheCardAsItWas)
{
    // The third character of the folder name goes into both the file name and the contents:
    // "101CANON" gives '1', so its second picture is IMG_12.JPG, made with '1' * 10 + 2 = 492. The
    // checks below rebuild the same number.
    for (const char* folder : {"100CANON", "101CANON", "102CANON"})
        for (int i = 1; i <= 3; ++i)
            put(std::string("DCIM/") + folder + "/IMG_" + folder[2] + std::to_string(i) + ".JPG",
                      pictureBytes(30000, static_cast<unsigned>(folder[2] * 10 + i)), kMarch5);
    // Asks for the stop while IMG_12.JPG is the current picture, so that one has to be given up,
    // not finished.
    host.onProgress = [](const MoveProgress& p) {
        if (p.currentName == "IMG_12.JPG")
            requestCancel();
    };

    const MoveReport report = run(card.path());
    EXPECT_TRUE(report.interrupted);
    // Nine pictures in all: three from 100CANON and IMG_11.JPG moved, which leaves two in 101CANON
    // and three in 102CANON.
    EXPECT_EQ(report.moved, 4u);  // the first folder and the picture before the stop
    ASSERT_EQ(report.stayed.size(), 5u);
    for (const StayedEntry& entry : report.stayed)
        EXPECT_EQ(entry.folder, entry.name[4] == '1' ? "DCIM/101CANON" : "DCIM/102CANON") << entry.name;
    for (int i = 2; i <= 3; ++i)
        EXPECT_EQ(readFile(onCard("DCIM/101CANON/IMG_1" + std::to_string(i) + ".JPG")),
                  pictureBytes(30000, static_cast<unsigned>('1' * 10 + i)));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(readFile(onCard("DCIM/102CANON/IMG_2" + std::to_string(i) + ".JPG")),
                  pictureBytes(30000, static_cast<unsigned>('2' * 10 + i)));
    // The abandoned copy must not be left in the archive under the picture's name.
    EXPECT_FALSE(exists(day(2012, 3, 5) + "IMG_12.JPG"));
    ASSERT_FALSE(host.notices.empty());
    // Even the last picture, in a folder the run never came to, has its own line.
    EXPECT_NE(host.notices.back().find("\nDCIM/102CANON/IMG_23.JPG: "), std::string::npos) << host.notices.back();
}

TEST_F(CardRunTest, ACardFolderThatGoesAwayCostsOnlyItsOwnPicturesEachNamed)
{
    for (const char* folder : {"100CANON", "101CANON", "102CANON"})
        for (int i = 1; i <= 2; ++i)
            put(std::string("DCIM/") + folder + "/IMG_" + folder[2] + std::to_string(i) + ".JPG",
                      pictureBytes(30000, static_cast<unsigned>(folder[2] * 10 + i)), kMarch5);
    // Taken out while the run is in the second folder: another program
    // copied it away, or the user deleted it.
    bool removed = false;
    host.onProgress = [&](const MoveProgress& p) {
        if (p.currentName != "IMG_11.JPG" || removed)
            return;
        // Set before the deletion, since progress can be reported more than once for a picture and
        // a second rmdir() would fail.
        removed = true;
        // rmdir() removes only an empty folder, so its two pictures go first.
        for (int i = 1; i <= 2; ++i)
            ::unlink(onCard("DCIM/102CANON/IMG_2" + std::to_string(i) + ".JPG").c_str());
        ASSERT_EQ(::rmdir(onCard("DCIM/102CANON").c_str()), 0);
    };

    const MoveReport report = run(onCard("DCIM"));
    // Proves the folder was really taken away during the run; otherwise the checks below would be
    // about an undisturbed card.
    ASSERT_TRUE(removed);
    EXPECT_EQ(report.moved, 4u) << closingNoticeText(report);
    // Both pictures were found before their folder went, so they are still accounted for: 4 moved
    // and 2 stayed make the 6 laid out.
    ASSERT_EQ(report.stayed.size(), 2u) << closingNoticeText(report);
    for (const StayedEntry& entry : report.stayed) {
        EXPECT_EQ(entry.folder, "102CANON");
        // Its folder went with it: said as a folder no longer there, not as
        // a picture that vanished from a folder still in place.
        EXPECT_EQ(entry.reason, StayReason::CardUnreachable) << stayReasonText(entry.reason);
    }
    EXPECT_EQ(readFile(day(2012, 3, 5) + "IMG_11.JPG"), pictureBytes(30000, '1' * 10 + 1));
    EXPECT_EQ(readFile(day(2012, 3, 5) + "IMG_12.JPG"), pictureBytes(30000, '1' * 10 + 2));
    EXPECT_TRUE(exists(onCard("DCIM/101CANON")));
}

TEST_F(CardRunTest, TheRouteCheckNamesTheCameraFoldersAMoveWouldTake)
{
    layOutCamera();
    put("IMG_0000.JPG", "x", kMarch5);
    makeFolder(onCard("DCIM/CANONMSC"));
    put("DCIM/.thumbnails/a.jpg", "x", kMarch5);

    host.source = card.path();
    host.archive = archive.path();
    runRouteCheck(host);
    ASSERT_EQ(host.notices.size(), 1u);
    EXPECT_EQ(host.notices[0], routeText(card.path(), archive.path())
                                   + "\nPřesouvání vezme snímky z těchto složek karty:"
                                     "\nvybraná složka: 1 snímek\nDCIM/100CANON: 2 snímky\nDCIM/101CANON: 1 snímek"
                                     "\nDCIM/CANONMSC: 0 snímků"
                                     "\nKartu po tomto přesunu neformátujte: zůstanou na ní snímky nebo videa (3× CR2, "
                                     "1× MOV, 1× MP4).");
    EXPECT_EQ(listTree(archive.path()), std::vector<std::string>{});

    // With all media: the kinds that move, and the video folders beside
    // DCIM; nothing left behind to warn of.
    host.notices.clear();
    RunOptions allMedia;
    allMedia.allMedia = true;
    runRouteCheck(host, allMedia);
    ASSERT_EQ(host.notices.size(), 1u);
    EXPECT_EQ(host.notices[0], routeText(card.path(), archive.path())
                                   + "\nPřesunou se JPEG, RAW, HEIC a videa."
                                     "\nPřesouvání vezme snímky z těchto složek karty:"
                                     "\nvybraná složka: 1 snímek\nDCIM/100CANON: 4 snímky\nDCIM/101CANON: 3 snímky"
                                     "\nDCIM/CANONMSC: 0 snímků\nPRIVATE/M4ROOT/CLIP: 1 soubor");
    EXPECT_EQ(listTree(archive.path()), std::vector<std::string>{});
}

}  // namespace
