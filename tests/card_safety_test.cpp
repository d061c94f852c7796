// SPDX-License-Identifier: GPL-3.0-or-later
// What a card that misbehaves must not cost: two runs on one card at once
// (a FAT card through fusefat gives wrong bytes to two readers), a card
// that gives other bytes on a second read, and a FUSE card whose inode
// numbers change under the run.

#include "EnglishMonthNames.h"
#include "archive/DatedFolder.h"
#include "archive/MoveRun.h"
#include "archive/StayReason.h"
#include "archive/base/CancelRequest.h"
#include "ChildProgram.h"
#include "Mounts.h"
#include "RecordingHost.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace snimkovna;
using namespace snimkovna::test;

namespace {

std::string g_program;  // snimkovna-move

// Even seconds: FAT keeps two-second steps.
const time_t kMarch5 = localTime(2012, 3, 5, 10, 0, 0);

// A host that lets the test step in while the run holds the card: at the
// start notice, and after each picture handled.
class SteppingHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;
    void showNotice(const std::string& text) override
    {
        RecordingHost::showNotice(text);
        if (handled == 0 && atStart)
            atStart();
    }
    void entryHandled(const EntryOutcome& outcome) override
    {
        ++handled;
        outcomes.push_back(outcome);
        if (afterEntry)
            afterEntry(handled);
    }
    std::size_t handled = 0;
    std::vector<EntryOutcome> outcomes;
    std::function<void()> atStart;
    std::function<void(std::size_t)> afterEntry;
};

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

CommandResult runProgram(const std::vector<std::string>& arguments)
{
    const TempTree scratch;
    std::string command = shellQuoted(g_program);
    for (const std::string& argument : arguments)
        command.append(1, ' ').append(shellQuoted(argument));
    CommandResult result;
    result.out = commandOutput(command + " 2>" + shellQuoted(scratch / "err"), &result.status);
    result.err = readFile(scratch / "err");
    return result;
}

// The names among pictures that are not in files with the same bytes, and
// those of files that are not among pictures: empty when the two agree.
std::vector<std::string> differences(const std::map<std::string, std::string>& files,
                                     const std::map<std::string, std::string>& pictures)
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : pictures) {
        const auto it = files.find(name);
        if (it == files.end())
            names.push_back(name + " missing");
        else if (it->second != bytes)
            names.push_back(name + " differs");
    }
    for (const auto& [name, bytes] : files)
        if (pictures.count(name) == 0)
            names.push_back(name + " not a picture of the card");
    return names;
}

// Every file below root with its bytes, relative paths as keys.
std::map<std::string, std::string> filesBelow(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const std::string& entry : listTree(root))
        if (entry.back() != '/')
            files[entry] = readFile(root + "/" + entry);
    return files;
}

// The file of each name below root, by its name alone.
std::map<std::string, std::string> filesByName(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& [path, bytes] : filesBelow(root))
        files[path.substr(path.rfind('/') + 1)] = bytes;
    return files;
}

// -- One run per card ---------------------------------------------------------

class OneRunPerCard : public ::testing::Test {
protected:
    static constexpr int kPictures = 81;

    void SetUp() override
    {
        useEnglishMonthNames();
        clearCancelRequest();
        freshCard();
        if (!card().ok())
            GTEST_SKIP() << card().whyNot();
    }

    // A new card for each trial: fusefat does not reuse the entries of
    // deleted files, so a folder filled and emptied again and again grows
    // past one cluster, and then fusefat loses another folder's files.
    void freshCard()
    {
        card_.reset();
        card_ = std::make_unique<FatCardMount>();
    }
    const FatCardMount& card() const { return *card_; }

    // 81 pictures as a camera leaves them: over DCIM, 100CANON and 101CANON.
    // (No more: fusefat loses the files of a folder when it makes another
    // folder's entries grow past one cluster.)
    std::map<std::string, std::string> layOutCard()
    {
        std::map<std::string, std::string> pictures;
        makeFolder(card().path() + "/DCIM");
        makeFolder(card().path() + "/DCIM/100CANON");
        makeFolder(card().path() + "/DCIM/101CANON");
        const char* folders[] = {"DCIM", "DCIM/100CANON", "DCIM/101CANON"};
        for (int i = 0; i < kPictures; ++i) {
            const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
            const std::string bytes = pictureBytes(12000 + 97 * static_cast<std::size_t>(i), static_cast<unsigned>(i));
            writeFile(card().path() + "/" + folders[i % 3] + "/" + name, bytes, kMarch5 + 2 * (i / 3));
            pictures[name] = bytes;
        }
        return pictures;
    }

    std::unique_ptr<FatCardMount> card_;
};

// A second run, by the command line, started while the first one holds the
// card at each stage of its run in turn (before its first picture, after
// some, after the last), from the card's root or from one of its camera
// folders: it is refused before it touches anything, says why and exits 2,
// and the first run moves every picture intact.
TEST_F(OneRunPerCard, ASecondRunOnTheSameCardIsRefusedAndNothingIsLost)
{
    constexpr int kTrials = 24;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        if (trial > 0)
            freshCard();
        ASSERT_TRUE(card().ok()) << card().whyNot();
        const TempTree archive;
        const std::map<std::string, std::string> pictures = layOutCard();
        const std::size_t secondAfter = static_cast<std::size_t>(trial) * kPictures / (kTrials - 1);
        const std::string secondSource = trial % 2 == 0 ? card().path() : card().path() + "/DCIM/101CANON";
        SteppingHost host(card().path(), archive.path());
        int seconds = 0;
        const auto second = [&] {
            ++seconds;
            const auto cardBefore = listTree(card().path());
            const auto archiveBefore = listTree(archive.path());
            const CommandResult refused = runProgram({"--json", secondSource, archive.path()});
            EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
            EXPECT_EQ(refused.out, "{\"type\":\"refused\",\"reason\":\"card-in-use\",\"reason_text\":\""
                                       + std::string(cardInUseText()) + "\"}\n");
            EXPECT_EQ(refused.err, "snimkovna-move: " + std::string(cardInUseText()) + "\n");
            EXPECT_EQ(listTree(card().path()), cardBefore);
            EXPECT_EQ(listTree(archive.path()), archiveBefore);
        };
        if (secondAfter == 0)
            host.atStart = second;
        else
            host.afterEntry = [&](std::size_t handled) {
                if (handled == secondAfter)
                    second();
            };

        const MoveReport report = runMove(host);
        EXPECT_EQ(seconds, 1);
        EXPECT_TRUE(report.allMoved()) << closingNoticeText(report);
        EXPECT_EQ(report.moved, pictures.size());
        EXPECT_EQ(differences(filesByName(archive.path()), pictures), std::vector<std::string>{});
        EXPECT_EQ(filesBelow(card().path()).size(), 0u);
        // Once the first run is over, the card is free again.
        const CommandResult after = runProgram({"--json", card().path(), archive.path()});
        EXPECT_EQ(after.status, 0) << after.out << after.err;
        if (HasFailure())
            break;
    }
}

// Two runs started together, as a user who clicks twice or a script and a
// window do: one of them moves, the other is refused or finds less to do.
// Whatever the card driver makes of it (fusefat answers some reads with
// errors after many files were made and deleted), no picture is lost:
// each is on the card or intact in an archive.
TEST_F(OneRunPerCard, TwoRunsStartedTogetherLoseNothing)
{
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        if (trial > 0)
            freshCard();
        ASSERT_TRUE(card().ok()) << card().whyNot();
        const TempTree archives;
        const std::map<std::string, std::string> pictures = layOutCard();
        // Into one archive in some trials, into two in the others.
        const std::string first = archives / "a";
        const std::string other = archives / (trial % 2 == 0 ? "a" : "b");
        makeFolder(first);
        makeFolder(other);
        const std::string command = shellQuoted(g_program) + " -q " + shellQuoted(card().path()) + " "
                                  + shellQuoted(first) + " 2>/dev/null & " + shellQuoted(g_program) + " -q "
                                  + shellQuoted(card().path() + "/DCIM") + " " + shellQuoted(other)
                                  + " 2>/dev/null; second=$?; wait $!; echo $? $second";
        const std::string statuses = commandOutput(command);
        EXPECT_TRUE(statuses.size() == 4 && statuses[0] >= '0' && statuses[0] <= '2' && statuses[2] >= '0'
                    && statuses[2] <= '2')
            << statuses;
        std::map<std::string, std::string> kept = filesByName(card().path());
        const std::vector<std::string> archivesUsed =
            first == other ? std::vector<std::string>{first} : std::vector<std::string>{first, other};
        for (const std::string& archive : archivesUsed)
            for (const auto& [name, bytes] : filesByName(archive))
                EXPECT_TRUE(kept.emplace(name, bytes).second) << name << " twice";
        EXPECT_EQ(differences(kept, pictures), std::vector<std::string>{});
        if (HasFailure())
            break;
    }
}

// A dry run changes nothing and takes no lock: it goes on beside a run.
TEST_F(OneRunPerCard, ADryRunBesideARunIsNotRefused)
{
    const TempTree archive;
    const std::map<std::string, std::string> pictures = layOutCard();
    SteppingHost host(card().path(), archive.path());
    CommandResult dry;
    host.atStart = [&] { dry = runProgram({"-n", "--json", card().path(), archive.path()}); };
    const MoveReport report = runMove(host);
    EXPECT_EQ(report.moved, pictures.size()) << closingNoticeText(report);
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("\"would_move\":81"), std::string::npos) << dry.out;
}

// -- The card read a second time ---------------------------------------------

// A card that gives other bytes at every read: without --verify-card the
// archive gets the wrong bytes and the card's picture goes (the fault the
// second read is there for); with it every picture stays, with its reason,
// and nothing is published.
TEST(SecondCardRead, APictureThatReadsDifferentlyTwiceStaysOnTheCard)
{
    useEnglishMonthNames();
    TestCardMount card({"--corrupt-reads"});
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    const std::map<std::string, std::string> pictures = {{"IMG_0001.JPG", pictureBytes(300000, 1)},
                                                         {"IMG_0002.JPG", pictureBytes(5000, 2)}};
    for (const bool verifyCard : {true, false}) {
        SCOPED_TRACE(verifyCard ? "--verify-card" : "without --verify-card");
        for (const auto& [name, bytes] : pictures)
            writeFile(card.backing() + "/" + name, bytes, kMarch5);
        const TempTree archive;
        std::vector<std::string> arguments = {"--json", card.path(), archive.path()};
        if (verifyCard)
            arguments.insert(arguments.begin(), "--verify-card");
        const CommandResult run = runProgram(arguments);
        if (verifyCard) {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_EQ(differences(filesByName(card.backing()), pictures), std::vector<std::string>{});
            EXPECT_TRUE(listTree(archive.path()).empty()) << run.out;
            for (const auto& [name, bytes] : pictures)
                EXPECT_NE(run.out.find("\"name\":\"" + name + "\""), std::string::npos) << run.out;
            std::size_t unstable = 0;
            for (std::size_t at = 0; (at = run.out.find("\"reason\":\"card-unstable\"", at)) != std::string::npos; ++at)
                ++unstable;
            EXPECT_EQ(unstable, pictures.size()) << run.out;
        } else {
            // What the second read guards against: the card's pictures
            // gone, the archive's copies wrong.
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(filesByName(card.backing()).empty());
            const auto archived = filesByName(archive.path());
            ASSERT_EQ(archived.size(), pictures.size());
            for (const auto& [name, bytes] : pictures)
                EXPECT_NE(archived.at(name), bytes) << name;
        }
    }
}

// A card that reads alike twice moves as without the option, and the
// second read changes nothing else: the same archive, nothing left.
TEST(SecondCardRead, ACardThatReadsAlikeMovesEverything)
{
    useEnglishMonthNames();
    TestCardMount card;
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    std::map<std::string, std::string> pictures;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        pictures[name] = pictureBytes(4096 * static_cast<std::size_t>(i) + 1000, static_cast<unsigned>(i));
        writeFile(card.backing() + "/" + name, pictures[name], kMarch5);
    }
    const TempTree archive;
    const CommandResult run = runProgram({"--verify-card", "--json", card.path(), archive.path()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(differences(filesByName(archive.path()), pictures), std::vector<std::string>{});
    EXPECT_TRUE(filesBelow(card.backing()).empty());
}

// -- Inode numbers that change --------------------------------------------------

// A card that gives a picture a new inode number at every lookup of its
// name (fusefat once the kernel has forgotten the inode), laid out as a
// camera does, each picture a size of its own.
std::map<std::string, std::string> layOutChangingCard(const TestCardMount& card)
{
    std::map<std::string, std::string> pictures;
    makeFolder(card.backing() + "/DCIM");
    makeFolder(card.backing() + "/DCIM/100CANON");
    for (int i = 0; i < 12; ++i) {
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        pictures[name] = pictureBytes(3000 + 40000 * static_cast<std::size_t>(i % 4), static_cast<unsigned>(i));
        writeFile(card.backing() + "/" + (i < 4 ? "DCIM/" : "DCIM/100CANON/") + name, pictures[name],
                  kMarch5 + 2 * i);
    }
    return pictures;
}

// Every picture moves, intact, and none is called vanished: a new number
// under the name is no sign of a picture gone.
TEST(ChangingInodeNumbers, EveryPictureMovesAndNoneVanishes)
{
    useEnglishMonthNames();
    TestCardMount card({"--new-inode-per-lookup"});
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    const std::map<std::string, std::string> pictures = layOutChangingCard(card);
    struct stat first {}, second {};
    ASSERT_EQ(::stat((card.path() + "/DCIM/IMG_0000.JPG").c_str(), &first), 0);
    ASSERT_EQ(::stat((card.path() + "/DCIM/IMG_0000.JPG").c_str(), &second), 0);
    ASSERT_NE(first.st_ino, second.st_ino) << "the card keeps its inode numbers";
    const TempTree archive;
    const CommandResult run = runProgram({"--json", card.path(), archive.path()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("\"result\":\"stayed\""), std::string::npos) << run.out;
    EXPECT_EQ(differences(filesByName(archive.path()), pictures), std::vector<std::string>{});
    EXPECT_TRUE(filesBelow(card.backing()).empty());
}

// A picture rewritten in place on the card after it was copied, of the same
// size and times and under a new number, is not the picture copied: its
// content tells, and it stays on the card as changed, the archive keeping
// the verified copy of what it was. The other pictures move.
TEST(ChangingInodeNumbers, APictureRewrittenInPlaceStaysAsChanged)
{
    useEnglishMonthNames();
    TestCardMount card({"--new-inode-per-lookup", "--rewrite-after-read=IMG_0005.JPG"});
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    std::map<std::string, std::string> pictures = layOutChangingCard(card);
    const TempTree archive;
    const CommandResult run = runProgram({"--json", card.path(), archive.path()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::string rewritten = pictures.at("IMG_0005.JPG");
    for (char& byte : rewritten)
        byte = static_cast<char>(~byte);
    // The card keeps the picture as it is now, the archive has it as it was.
    EXPECT_EQ(readFile(card.backing() + "/DCIM/100CANON/IMG_0005.JPG"), rewritten);
    EXPECT_EQ(filesBelow(card.backing()).size(), 1u);
    EXPECT_EQ(differences(filesByName(archive.path()), pictures), std::vector<std::string>{});
    EXPECT_NE(run.out.find("\"name\":\"IMG_0005.JPG\",\"folder\":\"DCIM/100CANON\""), std::string::npos) << run.out;
    std::size_t stayed = 0;
    for (std::size_t at = 0; (at = run.out.find("\"result\":\"stayed\"", at)) != std::string::npos; ++at)
        ++stayed;
    EXPECT_EQ(stayed, 1u) << run.out;
    EXPECT_NE(run.out.find("\"reason\":\"changed-after-archiving\""), std::string::npos) << run.out;
}

}  // namespace

int main(int argc, char** argv)
{
    // The texts compared in the language the program under test speaks.
    std::setlocale(LC_MESSAGES, "");
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: card_safety_test SNIMKOVNA_MOVE\n");
        return 2;
    }
    g_program = argv[1];
    return RUN_ALL_TESTS();
}
