// SPDX-License-Identifier: GPL-3.0-or-later
// The surroundings fail: the archive disk fills up, the card vanishes in the
// middle of a run, and the card holds names and entries that a careless
// program would trip over. Each time the promise holds and the closing
// notice names what stayed.

#include "FaultSupport.h"

#include "archive/DatedFolder.h"
#include "archive/StayReason.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace faults {
namespace {

using snimkovna::MoveReport;
using snimkovna::StayReason;

void expectNamed(const FaultHost& host, const MoveReport& report)
{
    ASSERT_FALSE(host.notices.empty());
    const std::string& closing = host.notices.back();
    for (const auto& s : report.stayed)
        EXPECT_NE(closing.find("\n" + s.name + ": " + snimkovna::stayReasonText(s.reason)), std::string::npos)
            << describe(s.name) << " is not named in:\n" << closing;
}

void expectPromise(const PromiseResult& promise, const std::string& caseName, std::size_t pictures)
{
    Figures& f = figures(caseName);
    ++f.trials;
    f.picturesChecked += pictures;
    f.picturesLost += promise.lost;
    for (const std::string& v : promise.violations)
        ADD_FAILURE() << v;
}

std::vector<Picture> pictureSet(const std::vector<std::size_t>& sizes, std::time_t first)
{
    std::vector<Picture> pictures;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Picture p;
        p.name = "P" + std::to_string(100 + i) + ".jpg";
        p.bytes = randomBytes(sizes[i], 1000 + i);
        p.mtime = first + static_cast<std::time_t>(i) * 3600;
        p.mtimeNsec = 42;
        pictures.push_back(std::move(p));
    }
    return pictures;
}

// ---- full archive disk ----------------------------------------------------

TEST(FullArchiveDisk, WhatFitsMovesTheRestStaysAndNoCopyIsLeft)
{
    Scratch scratch;
    Tmpfs archive(scratch / "archive", 8ull << 20);
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    const std::string source = scratch / "card";
    ::mkdir(source.c_str(), 0755);
    constexpr std::size_t MiB = 1 << 20;
    std::vector<Picture> pictures = pictureSet({3 * MiB, 3 * MiB, 3 * MiB, MiB, MiB / 2, 3 * MiB}, 
                                               localTime(2012, 3, 5, 8));
    writePictures(source, archive.path(), pictures, libraryMonthFolder);

    FaultHost host(source, archive.path());
    const MoveReport report = runInProcess(host);
    const PromiseResult promise = checkPromise(source, archive.path(), pictures);
    expectPromise(promise, "full archive disk", pictures.size());
    expectNamed(host, report);

    const auto stayed = stayedOf(report);
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(archive.path().c_str(), &fs), 0);
    const auto freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    const auto usedBytes = static_cast<std::uint64_t>(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
    std::uint64_t movedBytes = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        const auto it = stayed.find(p.name);
        if (it == stayed.end()) {
            EXPECT_EQ(promise.places[i], Place::Archive) << p.name;
            movedBytes += p.bytes.size();
            continue;
        }
        EXPECT_EQ(it->second, StayReason::NoSpace) << p.name;
        EXPECT_EQ(promise.places[i], Place::Source) << p.name;
        // Space only shrinks during a run: one that fits in what is left
        // now would have fitted when its turn came.
        EXPECT_GT(p.bytes.size(), freeBytes) << p.name << " stayed although it fits";
    }
    EXPECT_GE(report.moved, 3u);
    EXPECT_GE(report.stayed.size(), 2u);
    figures("full archive disk").faults += report.stayed.size();  // each a write refused for want of space
    // No temporary copy holds on to space, named or not.
    EXPECT_LE(usedBytes, movedBytes + (256u << 10)) << "used " << usedBytes << ", moved " << movedBytes;
    EXPECT_NE(host.notices.back().find(snimkovna::stayReasonText(StayReason::NoSpace)), std::string::npos);
}

// ---- the card vanishes ------------------------------------------------------

class CardVanishes : public ::testing::TestWithParam<bool> {};

// The card's folder disappears after two pictures: the rest are taken away
// (to where the test can still check them) and the folder is removed, or
// put away with another folder made in its place. The pictures the run then
// does not find are said to be on a card no longer there, not to have
// vanished one by one. Those two may still wait on the card for their day
// folder's fsync when it goes: taken away with the rest, each is then said to
// be safe in the archive with the card's copy gone.
TEST_P(CardVanishes, SourceFolderRemovedMidRun)
{
    const bool crossVolume = GetParam();
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another folder in its place" : "removed");
        Scratch scratch;
        std::string archive = scratch / "archive";
        const std::unique_ptr<Tmpfs> tmpfs = makeArchive(archive, crossVolume);
        if (tmpfs && !tmpfs->ok())
            GTEST_SKIP() << tmpfs->whyNot();
        const std::string source = scratch / "card";
        const std::string pulled = scratch / "pulled";
        ::mkdir(source.c_str(), 0755);
        ::mkdir(pulled.c_str(), 0755);
        std::vector<Picture> pictures = pictureSet({400 << 10, 300 << 10, 2 << 20, 100 << 10, 50 << 10},
                                                   localTime(2012, 3, 5, 8));
        writePictures(source, archive, pictures, libraryMonthFolder);

        FaultHost host(source, archive);
        bool gone = false;
        host.onEntry = [&](std::size_t index, const std::string&) {
            if (index != 2 || gone)
                return;
            gone = true;
            for (const Picture& p : pictures)
                if (::access((source + "/" + p.name).c_str(), F_OK) == 0)
                    std::filesystem::rename(source + "/" + p.name, pulled + "/" + p.name);
            if (replaced) {
                std::filesystem::rename(source, scratch / "away");
                std::filesystem::create_directory(source);
            } else {
                std::filesystem::remove(source);
            }
        };
        const MoveReport report = runInProcess(host);
        ++figures("card vanishes").faults;
        const PromiseResult promise = checkPromise(pulled, archive, pictures);
        expectPromise(promise, "card vanishes", pictures.size());
        expectNamed(host, report);
        const auto stayed = stayedOf(report);
        std::size_t archivedBeforeItWent = report.moved;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const auto it = stayed.find(pictures[i].name);
            if (promise.places[i] == Place::Archive) {
                EXPECT_EQ(it, stayed.end()) << pictures[i].name;
            } else if (it == stayed.end()) {
                ADD_FAILURE() << pictures[i].name << " is not named";
            } else if (promise.places[i] == Place::Both) {
                EXPECT_EQ(it->second, StayReason::ArchivedCardCopyGone)
                    << pictures[i].name << ": " << snimkovna::stayReasonText(it->second);
                ++archivedBeforeItWent;
            } else if (it == stayed.end()) {
                ADD_FAILURE() << pictures[i].name << " vanished with the card but is not named";
            } else {
                EXPECT_TRUE(it->second == StayReason::CardUnreachable || it->second == StayReason::IoError)
                    << pictures[i].name << ": " << snimkovna::stayReasonText(it->second);
            }
        }
        // The first two were copied before it went: the first is
        // published; the second is too, or its copy is still being read
        // back, and its check before publishing finds the card gone.
        EXPECT_GE(archivedBeforeItWent, 1u);
        EXPECT_LE(archivedBeforeItWent, 2u);
    }
}

// The card's file system is unmounted lazily after two pictures. The run
// still holds the folder open; what it does then must keep the promise,
// checked through a descriptor the test keeps on the detached card.
TEST_P(CardVanishes, CardUnmountedLazilyMidRun)
{
    const bool crossVolume = GetParam();
    Scratch scratch;
    Tmpfs card(scratch / "card", 64ull << 20);
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    std::unique_ptr<Tmpfs> tmpfs;
    std::string archive = card.path() + "/archive";
    if (crossVolume) {
        archive = scratch / "archive";
        tmpfs = std::make_unique<Tmpfs>(archive, 64ull << 20);
        if (!tmpfs->ok())
            GTEST_SKIP() << tmpfs->whyNot();
    }
    ::mkdir(archive.c_str(), 0755);
    const std::string source = card.path() + "/DCIM";
    ::mkdir(source.c_str(), 0755);
    std::vector<Picture> pictures = pictureSet({400 << 10, 300 << 10, 2 << 20, 100 << 10, 50 << 10},
                                               localTime(2013, 1, 1, 8));
    writePictures(source, archive, pictures, libraryMonthFolder);
    const int keep = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    const int keepArchive = ::open(archive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(keepArchive, 0);

    FaultHost host(source, archive);
    host.onEntry = [&](std::size_t index, const std::string&) {
        if (index == 2)
            card.detach();
    };
    const MoveReport report = runInProcess(host);
    ++figures("card vanishes").faults;
    const std::string sourceNow = "/proc/self/fd/" + std::to_string(keep);
    const std::string archiveNow = "/proc/self/fd/" + std::to_string(keepArchive);
    const PromiseResult promise = checkPromise(sourceNow, archiveNow, pictures);
    expectPromise(promise, "card vanishes", pictures.size());
    expectNamed(host, report);
    const auto stayed = stayedOf(report);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (stayed.count(pictures[i].name) == 0) {
            EXPECT_EQ(promise.places[i], Place::Archive) << pictures[i].name << " counted as moved";
        }
    }
    ::close(keep);
    ::close(keepArchive);
}

// A FAT memory card image through FUSE, lazily unmounted mid-run. Once the
// run lets go of it, the image is mounted again and the promise checked on
// what the card really holds.
class FatCard {
public:
    FatCard(std::string image, std::string dir) : image_(std::move(image)), dir_(std::move(dir)) {}
    // Whatever the test did, nothing of the card stays mounted and its
    // daemon has ended; what could not be undone fails the test.
    ~FatCard()
    {
        if (daemon_ <= 0)
            return;
        std::string said;
        if (snimkovna::test::isMountPoint(dir_) && !snimkovna::test::unmountFusePatiently(dir_, said)) {
            ADD_FAILURE() << "the FAT card at " << dir_ << " cannot be unmounted: " << said;
            lazyUnmount();
        }
        if (!waitForDaemon())
            ADD_FAILURE() << "fusefat for " << dir_ << " did not end and was killed";
    }
    static std::string missing()
    {
        if (::geteuid() != 0 && ::access("/dev/fuse", R_OK | W_OK) != 0)
            return "no access to /dev/fuse";
        for (const char* tool : {"/usr/bin/fusefat", "/usr/sbin/mkfs.vfat", "/usr/bin/fusermount"})
            if (::access(tool, X_OK) != 0)
                return std::string(tool) + " is not installed";
        return {};
    }
    bool format() const { return run({"/usr/sbin/mkfs.vfat", "-C", image_, "32768"}) == 0; }
    bool mount()
    {
        ::mkdir(dir_.c_str(), 0755);
        const pid_t test = ::getpid();
        std::fflush(nullptr);
        daemon_ = ::fork();
        if (daemon_ == 0) {
            // Should the test die without its destructors, fusefat ends
            // and takes its mount with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != test)
                ::_exit(1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execl("/usr/bin/fusefat", "fusefat", "-f", "-o", "rw+", image_.c_str(), dir_.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 1000; ++i) {  // up to ten seconds for the daemon to come up
            std::ifstream mounts("/proc/self/mounts");
            for (std::string line; std::getline(mounts, line);)
                if (line.find(" " + dir_ + " fuse") != std::string::npos)
                    return true;
            int status = 0;
            if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = -1;
                return false;
            }
            ::usleep(10000);
        }
        // It may yet come up: it must not stay behind.
        ::kill(daemon_, SIGTERM);
        waitForDaemon();
        return false;
    }
    void lazyUnmount() const
    {
        if (run({"/usr/bin/fusermount", "-u", "-z", dir_}) != 0)
            ADD_FAILURE() << "the FAT card at " << dir_ << " cannot be detached";
    }
    // The daemon ends once the last descriptor on the detached card closes;
    // false when it had to be killed.
    bool waitForDaemon()
    {
        for (int i = 0; i < 1000 && daemon_ > 0; ++i) {
            int status = 0;
            if (::waitpid(daemon_, &status, WNOHANG) == daemon_)
                daemon_ = -1;
            else
                ::usleep(10000);
        }
        if (daemon_ > 0) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
            return false;
        }
        return true;
    }
    const std::string& path() const { return dir_; }

private:
    static int run(const std::vector<std::string>& argv)
    {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string image_;
    std::string dir_;
    pid_t daemon_ = -1;
};

TEST(CardVanishesFat, FuseCardUnmountedLazilyMidRun)
{
    if (const std::string why = FatCard::missing(); !why.empty()) {
        snimkovna::test::failWhenRequiredAsRoot("a FAT card through fusefat", why);
        GTEST_SKIP() << why;
    }
    Scratch scratch;
    FatCard card(scratch / "card.img", scratch / "card");
    ASSERT_TRUE(card.format());
    if (!card.mount()) {
        snimkovna::test::failWhenRequiredAsRoot("a FAT card through fusefat", "fusefat could not mount the card image");
        GTEST_SKIP() << "fusefat could not mount the card image";
    }
    const std::string archive = scratch / "archive";
    ::mkdir(archive.c_str(), 0755);
    const std::string source = card.path() + "/DCIM";
    ::mkdir(source.c_str(), 0755);
    // Even seconds: FAT keeps last-write times in two-second steps.
    std::vector<Picture> pictures = pictureSet({400 << 10, 300 << 10, 2 << 20, 100 << 10, 50 << 10},
                                               localTime(2012, 3, 5, 8));
    for (Picture& p : pictures)
        p.mtimeNsec = 0;
    writePictures(source, archive, pictures, libraryMonthFolder);

    FaultHost host(source, archive);
    bool pulled = false;  // the run may come back to an entry it is deciding
    host.onEntry = [&](std::size_t index, const std::string&) {
        if (index == 2 && !pulled) {
            pulled = true;
            card.lazyUnmount();
        }
    };
    const MoveReport report = runInProcess(host);
    ++figures("card vanishes").faults;
    expectNamed(host, report);
    EXPECT_TRUE(card.waitForDaemon()) << "the run still holds the pulled card";
    ASSERT_TRUE(card.mount()) << "the card image cannot be mounted again";
    const PromiseResult promise = checkPromise(source, archive, pictures, PromiseOptions{true, {}, {}});
    expectPromise(promise, "card vanishes", pictures.size());
    const auto stayed = stayedOf(report);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (stayed.count(pictures[i].name) == 0) {
            EXPECT_EQ(promise.places[i], Place::Archive) << pictures[i].name << " counted as moved";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, CardVanishes, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "AcrossVolumes" : "SameVolume"; });

// ---- hostile names and odd entries ----------------------------------------

// Every entry below root with its type, size, time and bytes, to see that
// nothing there was created or changed.
std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " "
                          + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(it->path(), std::ios::binary);
            state += " " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        entries[std::filesystem::relative(it->path(), root).string()] = state;
    }
    return entries;
}

class HostileNames : public ::testing::TestWithParam<bool> {};

TEST_P(HostileNames, EachMovesOrStaysNamedAndNothingOutsideChanges)
{
    const bool crossVolume = GetParam();
    Scratch scratch;
    const std::string archive = scratch / "archive";
    const std::unique_ptr<Tmpfs> tmpfs = makeArchive(archive, crossVolume);
    if (tmpfs && !tmpfs->ok())
        GTEST_SKIP() << tmpfs->whyNot();
    const std::string source = scratch / "card";
    const std::string outside = scratch / "outside";
    ::mkdir(source.c_str(), 0755);
    std::filesystem::create_directories(outside + "/trap");
    std::ofstream(outside + "/target.jpg") << "not a picture of the card";

    const std::time_t day = localTime(2012, 3, 5, 9);
    std::vector<Picture> pictures;
    const std::vector<std::string> names = {
        "new\nline.jpg", "quote\"and'.jpg", "a&b;$(x).jpg", "-rf.jpg", "--help.jpg", "  blanks  .jpg",
        std::string(251, 'x') + ".jpg", "\xff\xfe\xc3(.jpg", "back\\slash.jpg", "star*?.JPG", "~$lock.jpg",
        "tab\there.jpg", "%s%n.jpg"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        Picture p;
        p.name = names[i];
        p.bytes = randomBytes(5000 + i, 77 + i);
        p.mtime = day + static_cast<std::time_t>(i);
        pictures.push_back(std::move(p));
    }
    // Dated folders that are not folders: a year folder that is a link to a
    // folder outside, and one that is a file; a month folder that is a link.
    Picture toLinkedYear;
    toLinkedYear.name = "linked-year.jpg";
    toLinkedYear.bytes = randomBytes(3000, 5);
    toLinkedYear.mtime = localTime(2013, 6, 1, 9);
    Picture toFileYear = toLinkedYear;
    toFileYear.name = "file-year.jpg";
    toFileYear.mtime = localTime(2014, 6, 1, 9);
    Picture toLinkedMonth = toLinkedYear;
    toLinkedMonth.name = "linked-month.jpg";
    toLinkedMonth.mtime = localTime(2015, 6, 1, 9);
    pictures.push_back(toLinkedYear);
    pictures.push_back(toFileYear);
    pictures.push_back(toLinkedMonth);
    writePictures(source, archive, pictures, libraryMonthFolder);
    ASSERT_EQ(::symlink((outside + "/trap").c_str(), (archive + "/Rok 2013").c_str()), 0);
    std::ofstream(archive + "/Rok 2014") << "a file where the year folder belongs";
    ::mkdir((archive + "/Rok 2015").c_str(), 0755);
    const std::string linkedMonth = "Rok 2015/" + libraryMonthFolder(toLinkedMonth.mtime);
    ASSERT_EQ(::symlink((outside + "/trap").c_str(), (archive + "/" + linkedMonth).c_str()), 0);

    // Odd entries named like pictures.
    const struct timespec oddTimes[2] = {{day, 0}, {day, 0}};
    ASSERT_EQ(::symlink((outside + "/target.jpg").c_str(), (source + "/link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere/at/all.jpg", (source + "/dangling.jpg").c_str()), 0);
    ASSERT_EQ(::mkfifo((source + "/fifo.jpg").c_str(), 0644), 0);
    const bool device = ::mknod((source + "/device.jpg").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    std::filesystem::create_directories(source + "/folder.jpg/inner");
    std::ofstream(source + "/folder.jpg/inner/inside.jpg") << "inside";
    std::vector<std::string> odd = {"link.jpg", "dangling.jpg", "fifo.jpg", "folder.jpg"};
    if (device)
        odd.push_back("device.jpg");
    for (const std::string& name : odd)
        ::utimensat(AT_FDCWD, (source + "/" + name).c_str(), oddTimes, AT_SYMLINK_NOFOLLOW);
    std::map<std::string, struct stat> oddBefore;
    for (const std::string& name : odd)
        ::lstat((source + "/" + name).c_str(), &oddBefore[name]);

    const auto outsideBefore = snapshot(outside);
    FaultHost host(source, archive);
    const MoveReport report = runInProcess(host);
    EXPECT_EQ(snapshot(outside), outsideBefore) << "something outside the archive folder changed";
    expectNamed(host, report);

    PromiseOptions options;
    options.otherSourceEntries = odd;
    options.otherArchiveEntries = {"Rok 2013", "Rok 2014", linkedMonth};
    const std::string oddDay = yearFolderOf(day) + "/" + libraryMonthFolder(day) + "/" + dayFolderOf(day);
    for (const std::string& name : odd)
        options.otherArchiveEntries.push_back(oddDay + "/" + name);
    const PromiseResult promise = checkPromise(source, archive, pictures, options);
    expectPromise(promise, "hostile names and odd entries", pictures.size() + odd.size());

    const auto stayed = stayedOf(report);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(stayed.count(names[i]), 0u) << describe(names[i]) << " stayed";
        EXPECT_EQ(promise.places[i], Place::Archive) << describe(names[i]);
    }
    auto reasonOf = [&](const std::string& name) {
        const auto it = stayed.find(name);
        return it == stayed.end() ? std::string("moved") : snimkovna::stayReasonText(it->second);
    };
    EXPECT_EQ(reasonOf("linked-year.jpg"), snimkovna::stayReasonText(StayReason::DatedFolderIsLink));
    EXPECT_EQ(reasonOf("file-year.jpg"), snimkovna::stayReasonText(StayReason::FileWhereFolderBelongs));
    EXPECT_EQ(reasonOf("linked-month.jpg"), snimkovna::stayReasonText(StayReason::DatedFolderIsLink));

    // Odd entries: within one volume each is renamed as it is (a link stays
    // a link to the same place); across volumes each stays, named.
    for (const std::string& name : odd) {
        SCOPED_TRACE(name);
        const struct stat& before = oddBefore[name];
        struct stat inSource {};
        struct stat inArchive {};
        const bool leftInSource = ::lstat((source + "/" + name).c_str(), &inSource) == 0;
        const bool movedToArchive = ::lstat((archive + "/" + oddDay + "/" + name).c_str(), &inArchive) == 0;
        EXPECT_NE(leftInSource, movedToArchive) << "exactly one place";
        const struct stat& now = leftInSource ? inSource : inArchive;
        EXPECT_EQ(now.st_mode, before.st_mode);
        if (crossVolume) {
            EXPECT_TRUE(leftInSource);
            const StayReason expected =
                S_ISDIR(before.st_mode) ? StayReason::FolderAcrossVolumes : StayReason::NotARegularFile;
            EXPECT_EQ(reasonOf(name), snimkovna::stayReasonText(expected));
        } else {
            EXPECT_TRUE(movedToArchive) << reasonOf(name);
            EXPECT_EQ(now.st_ino, before.st_ino);
        }
    }
    if (!crossVolume) {
        EXPECT_TRUE(std::filesystem::exists(archive + "/" + oddDay + "/folder.jpg/inner/inside.jpg"));
    }
    if (!device)
        std::printf("no device node could be made here; that entry was left out\n");
}

INSTANTIATE_TEST_SUITE_P(Volumes, HostileNames, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "AcrossVolumes" : "SameVolume"; });

}  // namespace
}  // namespace faults
