// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move on cards laid out as cameras and phones lay them out, on
// FAT (fusefat) and exFAT (exfat-fuse) images: what moves with and without
// --all-media, where each file lands (a pair in one day folder across
// midnight), what stays and how the summary counts it, the exit status
// (0, 1 or 3), the JSON fields, -q, and a dry run that says line for line
// what the run then does.

#include "Mounts.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace snimkovna::test;

namespace {

std::string g_program;

struct Result {
    int status = -1;
    std::string out;
};

// English messages and month names (LC_ALL=C): the JSON and the folders do
// not depend on the language.
Result runProgram(const std::string& arguments)
{
    Result result;
    FILE* pipe = ::popen(("LC_ALL=C LANGUAGE= " + shellQuoted(g_program) + " " + arguments + " 2>/dev/null").c_str(),
                         "r");
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// A card image of one file system, mounted through FUSE.
class Card {
public:
    explicit Card(const std::string& type)
    {
        if (type == "fat")
            fat_ = std::make_unique<FatCardMount>();
        else
            image_ = std::make_unique<ImageMount>(type, 32ull << 20);
    }
    bool ok() const { return fat_ ? fat_->ok() : image_->ok(); }
    std::string whyNot() const { return fat_ ? fat_->whyNot() : image_->whyNot(); }
    std::string path() const { return fat_ ? fat_->path() : image_->path(); }

private:
    std::unique_ptr<FatCardMount> fat_;
    std::unique_ptr<ImageMount> image_;
};

struct CardFile {
    std::string path;  // below the card's root
    std::time_t mtime;
};

// Even seconds: FAT keeps two-second steps.
const std::time_t kMarch5 = localTime(2012, 3, 5, 10, 0, 0);
const std::time_t kMarch5Late = localTime(2012, 3, 5, 23, 59, 58);
const std::time_t kMarch6Early = localTime(2012, 3, 6, 0, 0, 2);
const std::time_t kMarch6 = localTime(2012, 3, 6, 10, 0, 0);
const std::time_t kMarch8 = localTime(2012, 3, 8, 10, 0, 0);

const std::string kDay5 = "Rok 2012/March 2012/05.3.2012/";
const std::string kDay6 = "Rok 2012/March 2012/06.3.2012/";

// What one run of a layout must do.
struct Outcome {
    int status;
    std::vector<std::string> archived;  // files below the archive, sorted
    // The summary's left_on_card entries, "folder kind count media" each.
    std::vector<std::string> left;
    std::size_t mediaLeft;
};

struct Layout {
    const char* name;
    std::vector<CardFile> files;
    std::vector<std::string> archivedBefore;  // files already in the archive (different bytes)
    Outcome jpegOnly;
    Outcome allMedia;
};

const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> table = {
        {"a camera writing RAW beside each JPEG, and a video",
         {{"DCIM/100NIKON/DSC_0001.JPG", kMarch5Late},
          // Written two seconds later, past midnight: the pair stays together.
          {"DCIM/100NIKON/DSC_0001.NEF", kMarch6Early},
          {"DCIM/100NIKON/DSC_0002.MOV", kMarch6},
          // A sidecar edited later goes where its video goes.
          {"DCIM/100NIKON/DSC_0002.THM", kMarch8},
          // A sidecar without its picture is housekeeping.
          {"DCIM/100NIKON/DSC_0009.XMP", kMarch6},
          {"DCIM/100NIKON/._DSC_0001.JPG", kMarch6},
          {"NIKON001.DSC", kMarch6}},
         {},
         {3,
          {kDay5 + "DSC_0001.JPG"},
          {" DSC 1 false", "DCIM/100NIKON MOV 1 true", "DCIM/100NIKON NEF 1 true", "DCIM/100NIKON THM 1 false",
           "DCIM/100NIKON XMP 1 false"},
          2},
         {0,
          {kDay5 + "DSC_0001.JPG", kDay5 + "DSC_0001.NEF", kDay6 + "DSC_0002.MOV", kDay6 + "DSC_0002.THM"},
          {" DSC 1 false", "DCIM/100NIKON XMP 1 false"},
          0}},
        {"a Sony camera with its videos in PRIVATE/M4ROOT",
         {{"DCIM/100MSDCF/DSC00001.JPG", kMarch5},
          {"DCIM/100MSDCF/DSC00001.ARW", kMarch5},
          {"PRIVATE/M4ROOT/CLIP/C0001.MP4", kMarch6},
          {"PRIVATE/M4ROOT/CLIP/C0001M01.XML", kMarch6},
          {"PRIVATE/M4ROOT/MEDIAPRO.XML", kMarch6},
          {"PRIVATE/M4ROOT/STATUS.BIN", kMarch6}},
         {},
         {3,
          {kDay5 + "DSC00001.JPG"},
          {"DCIM/100MSDCF ARW 1 true", "PRIVATE/M4ROOT BIN 1 false", "PRIVATE/M4ROOT XML 1 false",
           "PRIVATE/M4ROOT/CLIP MP4 1 true", "PRIVATE/M4ROOT/CLIP XML 1 false"},
          2},
         {0,
          {kDay5 + "DSC00001.ARW", kDay5 + "DSC00001.JPG", kDay6 + "C0001.MP4"},
          {"PRIVATE/M4ROOT BIN 1 false", "PRIVATE/M4ROOT XML 1 false", "PRIVATE/M4ROOT/CLIP XML 1 false"},
          0}},
        {"a phone's HEIC with its live video and its edits, a Mac's and Android's hidden files",
         {{"DCIM/100APPLE/IMG_0001.HEIC", kMarch5},
          {"DCIM/100APPLE/IMG_0001.MOV", kMarch5},
          {"DCIM/100APPLE/IMG_0001.AAE", kMarch8},
          {"DCIM/100APPLE/IMG_0002.JPG", kMarch6},
          {"DCIM/100APPLE/._IMG_0001.HEIC", kMarch6},
          {"DCIM/100APPLE/.trashed-1706000000-IMG_0003.jpg", kMarch6}},
         {},
         {3,
          {kDay6 + "IMG_0002.JPG"},
          {"DCIM/100APPLE AAE 1 false", "DCIM/100APPLE HEIC 1 true", "DCIM/100APPLE MOV 1 true"},
          2},
         {0,
          {kDay5 + "IMG_0001.AAE", kDay5 + "IMG_0001.HEIC", kDay5 + "IMG_0001.MOV", kDay6 + "IMG_0002.JPG"},
          {},
          0}},
        {"JPEGs outside the camera folders",
         {{"DCIM/100CANON/IMG_0001.JPG", kMarch5},
          {"DCIM/100CANON/EXTRA/IMG_0003.JPEG", kMarch5},
          {"MISC/IMG_0002.JPG", kMarch5},
          {"MISC/AUTPRINT.MRK", kMarch5}},
         {},
         {3,
          {kDay5 + "IMG_0001.JPG"},
          {"DCIM/100CANON/EXTRA JPEG 1 true", "MISC JPG 1 true", "MISC MRK 1 false"},
          2},
         {3,
          {kDay5 + "IMG_0001.JPG"},
          {"DCIM/100CANON/EXTRA JPEG 1 true", "MISC JPG 1 true", "MISC MRK 1 false"},
          2}},
        {"a RAW whose name is taken in the archive",
         {{"DCIM/100CANON/IMG_0001.JPG", kMarch5}, {"DCIM/100CANON/IMG_0001.CR2", kMarch5}},
         {kDay5 + "IMG_0001.CR2"},
         {3, {kDay5 + "IMG_0001.CR2", kDay5 + "IMG_0001.JPG"}, {"DCIM/100CANON CR2 1 true"}, 1},
         // The RAW stays, with its reason; its JPEG moves all the same.
         {1, {kDay5 + "IMG_0001.CR2", kDay5 + "IMG_0001.JPG"}, {}, 0}},
    };
    return table;
}

std::vector<std::string> filesBelow(const std::string& root)
{
    std::vector<std::string> files;
    for (const std::string& entry : listTree(root))
        if (entry.back() != '/')
            files.push_back(entry);
    return files;
}

std::vector<std::string> linesOfType(const std::string& json, const std::string& type)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < json.size()) {
        const std::size_t end = json.find('\n', at);
        const std::string line = json.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find("{\"type\":\"" + type + "\"") == 0)
            lines.push_back(line);
        at = end == std::string::npos ? json.size() : end + 1;
    }
    return lines;
}

std::string leftOnCardJson(const std::vector<std::string>& left)
{
    std::string json = "\"left_on_card\":[";
    for (std::size_t i = 0; i < left.size(); ++i) {
        char folder[128], kind[16], media[8];
        unsigned count = 0;
        folder[0] = '\0';
        const std::string& entry = left[i];
        if (entry.front() == ' ')
            std::sscanf(entry.c_str(), " %15s %u %7s", kind, &count, media);
        else
            std::sscanf(entry.c_str(), "%127s %15s %u %7s", folder, kind, &count, media);
        json += i == 0 ? "{" : ",{";
        json += std::string("\"folder\":\"") + folder + "\",\"kind\":\"" + kind + "\",\"count\":"
              + std::to_string(count) + ",\"media\":" + media + "}";
    }
    return json + "]";
}

class CardLayouts : public ::testing::TestWithParam<const char*> {};

TEST_P(CardLayouts, MoveWhatTheyShouldAndSayWhatStays)
{
    for (const Layout& layout : layouts()) {
        for (const bool allMedia : {false, true}) {
            SCOPED_TRACE(std::string(layout.name) + (allMedia ? ", --all-media" : ", *.jpg only"));
            const Outcome& expected = allMedia ? layout.allMedia : layout.jpegOnly;
            Card card(GetParam());
            if (!card.ok())
                GTEST_SKIP() << GetParam() << " card: " << card.whyNot();
            TempTree archive;
            for (const CardFile& file : layout.files) {
                for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
                     slash = file.path.find('/', slash + 1))
                    makeFolder(card.path() + "/" + file.path.substr(0, slash));
                writeFile(card.path() + "/" + file.path, "bytes of " + file.path, file.mtime);
            }
            for (const std::string& file : layout.archivedBefore) {
                for (std::size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
                    makeFolder(archive / file.substr(0, slash));
                writeFile(archive / file, "another picture of this name");
            }
            const std::string folders = shellQuoted(card.path()) + " " + shellQuoted(archive.path());
            const std::string option = allMedia ? "--all-media " : "";

            const Result foreseen = runProgram(option + "--dry-run --json " + folders);
            const Result run = runProgram(option + "--json " + folders);
            EXPECT_EQ(run.status, expected.status) << run.out;
            EXPECT_EQ(foreseen.status, expected.status) << foreseen.out;
            EXPECT_EQ(filesBelow(archive.path()), expected.archived);

            // The dry run says what the run then did, picture by picture.
            std::vector<std::string> foretold = linesOfType(foreseen.out, "picture");
            for (std::string& line : foretold) {
                const std::size_t at = line.find("\"result\":\"would-move\"");
                if (at != std::string::npos)
                    line.replace(at, 21, "\"result\":\"moved\"");
            }
            // (A run reports a picture once it is deleted from the card,
            // after its day folder's sync: in another order.)
            std::vector<std::string> done = linesOfType(run.out, "picture");
            std::sort(foretold.begin(), foretold.end());
            std::sort(done.begin(), done.end());
            EXPECT_EQ(foretold, done);

            const std::vector<std::string> summary = linesOfType(run.out, "summary");
            ASSERT_EQ(summary.size(), 1u) << run.out;
            EXPECT_NE(summary[0].find(leftOnCardJson(expected.left)), std::string::npos) << summary[0];
            EXPECT_NE(summary[0].find("\"media_left\":" + std::to_string(expected.mediaLeft) + ","),
                      std::string::npos)
                << summary[0];
            // Hidden files are neither taken nor counted.
            EXPECT_EQ(run.out.find("._"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find(".trashed"), std::string::npos) << run.out;

            // Once more, quietly: what stays is the same, and -q is silent
            // only when nothing stays.
            const Result again = runProgram(option + "-q " + folders);
            EXPECT_EQ(again.status, expected.status) << again.out;
            EXPECT_EQ(again.out.empty(), expected.status == 0) << again.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CardLayouts, ::testing::Values("fat", "exfat"));

// A video past 4 GiB, sparse on a tmpfs card: into ext4 it moves like a
// picture, every byte read back, in bounded memory; FAT cannot hold it, and
// both the dry run and the run say so before a byte is copied.
TEST(LargeVideo, MovesIntoExt4AndIsRefusedByFatForItsSize)
{
    TmpfsMount card(64ull << 20);
    if (!card.ok())
        GTEST_SKIP() << "tmpfs card: " << card.whyNot();
    const std::uint64_t size = (4ull << 30) + 4096;
    const std::string video = card.path() + "/DCIM/100CANON/MVI_0001.MOV";
    makeFolder(card.path() + "/DCIM");
    makeFolder(card.path() + "/DCIM/100CANON");
    writeFile(video, "", kMarch5);
    // A few bytes at its start, past 4 GiB and at its end; holes between.
    {
        FILE* f = std::fopen(video.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{4ull << 30}, size - 5})
            ASSERT_EQ(::fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fwrite("video", 1, 5, f) == 5, true);
        std::fclose(f);
    }
    setMtime(video, kMarch5);
    const std::string folders = shellQuoted(card.path()) + " ";

    {
        FatCardMount fat;
        if (!fat.ok())
            GTEST_SKIP() << "FAT archive: " << fat.whyNot();
        const std::string reason = "\"reason\":\"too-large-for-archive\"";
        for (const char* dry : {"--dry-run ", ""}) {
            SCOPED_TRACE(dry);
            const Result run = runProgram(std::string("-a --json ") + dry + folders + shellQuoted(fat.path()));
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_NE(run.out.find(reason), std::string::npos) << run.out;
        }
        EXPECT_EQ(filesBelow(fat.path()), std::vector<std::string>{});
        struct stat st {};
        ASSERT_EQ(::stat(video.c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
    }

    ImageMount ext4("ext4", 5ull << 30);
    if (!ext4.ok())
        GTEST_SKIP() << "ext4 archive: " << ext4.whyNot();
    const Result run = runProgram("-a " + folders + shellQuoted(ext4.path()));
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string moved = ext4.path() + "/" + kDay5 + "MVI_0001.MOV";
    struct stat st {};
    ASSERT_EQ(::stat(moved.c_str(), &st), 0) << run.out;
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
    EXPECT_FALSE(exists(video));
    FILE* f = std::fopen(moved.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{4ull << 30}, size - 5}) {
        char bytes[5] = {};
        ASSERT_EQ(::fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
        EXPECT_EQ(std::fread(bytes, 1, 5, f), 5u);
        EXPECT_EQ(std::string(bytes, 5), "video") << at;
    }
    std::fclose(f);
    // Bounded memory: the program's largest resident size (of every child
    // this test waited for) stays far below the video's.
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "KiB";
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: card_media_test PATH_TO_SNIMKOVNA_MOVE\n");
        return 2;
    }
    g_program = argv[1];
    return RUN_ALL_TESTS();
}
