// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures that change while they move to another volume: a writer that
// still has the file open, a writer that opens it while the copy is held
// back, an edit in place during the copy or after the copy was published,
// an edit that puts the old last-write time back. A copy that may be torn is
// never published and a changed picture is never deleted. And the folder
// entries that a run makes are synced before a picture inside them leaves
// the card, once per new folder.

#include "EnglishMonthNames.h"
#include "FaultShim.h"
#include "FaultSupport.h"

#include "archive/MonthNames.h"
#include "archive/StayReason.h"
#include "archive/base/CancelRequest.h"
#include "archive/card/CardLock.h"
#include "archive/posix/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/sysmacros.h>
#include <set>
#include <utility>

namespace faults {
namespace {

using snimkovna::MoveReport;
using snimkovna::StayReason;
using snimkovna::test::exists;
using snimkovna::test::readFile;

using Hook = std::function<void(fault_kind kind, long nth, int fd)>;

void callHook(fault_kind kind, long nth, int fd, void* arg)
{
    (*static_cast<Hook*>(arg))(kind, nth, fd);
}

// Runs the move in this process with hook called at every file-system call.
MoveReport runWithHook(FaultHost& host, Hook hook)
{
    fault_set_hook(callHook, &hook);
    fault_arm(FAULT_ANY, 0, 0, 0);
    MoveReport report = runInProcess(host);
    fault_disarm();
    fault_set_hook(nullptr, nullptr);
    return report;
}

struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the descriptor is open on the file that was listed.
bool sameFile(int fd, const struct stat& listed)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_ino == listed.st_ino && st.st_dev == listed.st_dev;
}

// A card folder, and an archive folder on a tmpfs of its own.
class CardAndArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(card.c_str(), 0755);
        if (!archiveVolume->ok())
            GTEST_SKIP() << archiveVolume->whyNot();
    }

    Scratch scratch;
    const std::string card = scratch / "card";
    const std::unique_ptr<Tmpfs> archiveVolume = makeArchive(scratch / "archive", true);
    const std::string archive = archiveVolume->path();
};

// The day folder a picture of that time goes to. The month names are
// filled in English first: the table is the process's, and another test may
// have filled it otherwise.
std::string dayFolderFor(const std::string& archive, std::time_t when)
{
    snimkovna::test::useEnglishMonthNames();
    return archive + "/" + yearFolderOf(when) + "/" + libraryMonthFolder(when) + "/" + dayFolderOf(when);
}

// Without CAP_LEASE a root process can take no lease on a file of another
// owner, as a user's run cannot on a file that is not theirs. Capabilities
// belong to the thread, and the permitted set keeps it for the way back.
class WithoutLeaseRights {
public:
    WithoutLeaseRights() { ok_ = setLeaseRight(false); }
    ~WithoutLeaseRights()
    {
        if (ok_)
            setLeaseRight(true);
    }
    bool ok() const { return ok_; }

private:
    static bool setLeaseRight(bool on)
    {
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bit = 1u << (CAP_LEASE % 32);
        if (on)
            data[CAP_LEASE / 32].effective |= bit;
        else
            data[CAP_LEASE / 32].effective &= ~bit;
        return ::syscall(SYS_capset, &header, data) == 0;
    }
    bool ok_ = false;
};

// Whether the card's file system grants a read lease to this process.
bool leasesGranted(const std::string& folder)
{
    const std::string path = folder + "/lease-probe";
    snimkovna::test::writeFile(path, "x");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool granted = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0)
        ::close(fd);
    ::unlink(path.c_str());
    return granted;
}

enum class Moment { WriterHoldsItOpen, DuringTheCopy, WhileTheCopyIsSynced, AfterPublishing };
enum class Edit { Rewrite, RewriteKeepingTheTime };

struct ChangeCase {
    const char* name;
    Moment when;
    Edit edit;
    bool lease;  // the file system grants one (else: a file of another owner)
    StayReason reason;
    bool archiveHoldsTheEarlierVersion;
};

class ChangesDuringTheMove : public CardAndArchive, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangesDuringTheMove, NothingTornIsPublishedAndNothingChangedIsDeleted)
{
    const ChangeCase c = GetParam();
    if (c.lease && !leasesGranted(card))
        GTEST_SKIP() << "the card's file system grants no read lease";

    // Several copy chunks, so that the copy can be caught half done.
    const std::time_t when = localTime(2012, 3, 5);
    const std::string earlier = randomBytes(600 << 10, 1);
    const std::string later = c.when == Moment::WriterHoldsItOpen ? earlier + randomBytes(400 << 10, 2)
                                                                  : randomBytes(600 << 10, 3);
    const std::string path = card + "/p.jpg";
    int writer = -1;  // a writer paused between the two halves of the picture
    if (c.when == Moment::WriterHoldsItOpen) {
        writer = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::futimens(writer, times), 0);
    } else {
        snimkovna::test::writeFile(path, earlier, when);
    }
    if (!c.lease) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const struct stat listed = statOf(path);

    // The edit a writer makes. Where the card holds a lease for the run, the
    // writer's open fails at once (as it would wait in a blocking open) and
    // breaks the lease: the writer makes its edit after the run.
    bool edited = false;
    bool editWaited = false;
    auto edit = [&](bool mayWait) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (mayWait ? 0 : O_NONBLOCK));
        if (fd < 0 && errno == EWOULDBLOCK) {
            editWaited = true;
            return;
        }
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::pwrite(fd, later.data(), later.size(), 0), static_cast<ssize_t>(later.size()));
        ::close(fd);
        if (c.edit == Edit::RewriteKeepingTheTime) {
            // Each setting of the times moves the status-change time; the
            // clock may need a tick to show it.
            struct stat now {};
            do {
                const struct timespec times[2] = {listed.st_atim, listed.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                ASSERT_EQ(::stat(path.c_str(), &now), 0);
            } while (sameTime(now.st_ctim, listed.st_ctim));
            ASSERT_TRUE(sameTime(now.st_mtim, listed.st_mtim));
        }
        edited = true;
    };

    const std::string day = dayFolderFor(archive, when);
    const dev_t archiveDevice = statOf(archive).st_dev;
    FaultHost host(card, archive);
    MoveReport report;
    {
        WithoutLeaseRights noLease;
        if (!c.lease) {
            ASSERT_TRUE(noLease.ok());
        }
        report = runWithHook(host, [&](fault_kind kind, long, int fd) {
            if (edited || editWaited)
                return;
            if (c.when == Moment::DuringTheCopy && kind == FAULT_WRITE) {
                // The copy's first piece written into the archive: the copy
                // is half done, whether its bytes were read ahead or not.
                struct stat written {};
                if (::fstat(fd, &written) == 0 && S_ISREG(written.st_mode) && written.st_dev == archiveDevice)
                    edit(false);
            }
            if (c.when == Moment::WhileTheCopyIsSynced && kind == FAULT_FSYNC) {
                struct stat st {};
                if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                    edit(false);
            }
            if (c.when == Moment::AfterPublishing && exists(day + "/p.jpg"))
                edit(false);
        });
    }
    if (writer >= 0) {
        ASSERT_EQ(::write(writer, later.data() + earlier.size(), later.size() - earlier.size()),
                  static_cast<ssize_t>(later.size() - earlier.size()));
        ::close(writer);
    } else {
        ASSERT_TRUE(edited || editWaited) << "the edit was never made";
        if (editWaited)
            edit(true);
    }

    EXPECT_EQ(report.moved, 0u);
    ASSERT_EQ(report.stayed.size(), 1u) << snimkovna::closingNoticeText(report);
    EXPECT_EQ(report.stayed[0].reason, c.reason) << snimkovna::stayReasonText(report.stayed[0].reason);
    EXPECT_NE(host.notices.back().find(snimkovna::stayReasonText(c.reason)), std::string::npos);
    EXPECT_EQ(readFile(path), later) << "the card must keep the picture as its writer left it";
    if (c.archiveHoldsTheEarlierVersion) {
        EXPECT_EQ(readFile(day + "/p.jpg"), earlier);
        EXPECT_TRUE(sameTime(statOf(day + "/p.jpg").st_mtim, listed.st_mtim));
    } else {
        EXPECT_FALSE(exists(day + "/p.jpg")) << "a copy that may be torn was published";
    }
    for (const std::string& entry : snimkovna::test::listTree(archive))
        EXPECT_EQ(entry.find(".snimkovna-"), std::string::npos) << "left behind: " << entry;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangesDuringTheMove,
    ::testing::Values(
        ChangeCase{"WriterPausedBetweenTwoHalves", Moment::WriterHoldsItOpen, Edit::Rewrite, true,
                   StayReason::StillBeingWritten, false},
        ChangeCase{"WriterOpensItDuringTheCopy", Moment::DuringTheCopy, Edit::Rewrite, true,
                   StayReason::StillBeingWritten, false},
        ChangeCase{"WriterOpensItWhileTheCopyIsSynced", Moment::WhileTheCopyIsSynced, Edit::Rewrite, true,
                   StayReason::StillBeingWritten, false},
        ChangeCase{"RewrittenDuringTheCopyWithoutLease", Moment::DuringTheCopy, Edit::Rewrite, false,
                   StayReason::SourceChanged, false},
        ChangeCase{"RewrittenDuringTheCopyKeepingTheTime", Moment::DuringTheCopy, Edit::RewriteKeepingTheTime, false,
                   StayReason::SourceChanged, false},
        ChangeCase{"WriterOpensItAfterPublishing", Moment::AfterPublishing, Edit::Rewrite, true,
                   StayReason::ChangedAfterArchiving, true},
        ChangeCase{"RewrittenAfterPublishingWithoutLease", Moment::AfterPublishing, Edit::Rewrite, false,
                   StayReason::ChangedAfterArchiving, true},
        ChangeCase{"RewrittenAfterPublishingKeepingTheTime", Moment::AfterPublishing, Edit::RewriteKeepingTheTime,
                   false, StayReason::ChangedAfterArchiving, true}),
    [](const auto& param) { return std::string(param.param.name); });

// Before a picture leaves the card, everything its archive copy relies on is
// durable: the copy's bytes, times and mode, its name in the day folder, and
// the entry of every folder the run made in that folder's parent, synced
// at most once per new folder, not once per picture. Every copy that has a
// name in the archive is synced by then; the next picture's copy, still
// unnamed while it is written and flushed, relies on nothing yet.
class Durability : public CardAndArchive {};

TEST_F(Durability, EverythingACopyReliesOnIsSyncedBeforeThePictureLeaves)
{
    // Two pictures of one new day, a new day of the same month, a new year.
    snimkovna::test::writeFile(card + "/a.jpg", randomBytes(300 << 10, 1), localTime(2012, 3, 5, 10));
    snimkovna::test::writeFile(card + "/b.jpg", randomBytes(1000, 2), localTime(2012, 3, 5, 11));
    snimkovna::test::writeFile(card + "/c.jpg", randomBytes(1000, 3), localTime(2012, 3, 6));
    snimkovna::test::writeFile(card + "/d.jpg", randomBytes(1000, 4), localTime(2013, 1, 1));
    const struct stat cardFolder = statOf(card);

    using Node = std::pair<dev_t, ino_t>;
    std::map<Node, int> newFolders;  // folders made in each folder
    std::map<Node, int> syncs;
    std::set<Node> unsyncedFiles, unsyncedFolders;
    int deletions = 0;
    FaultHost host(card, archive);
    const MoveReport report = runWithHook(host, [&](fault_kind kind, long, int fd) {
        struct stat st {};
        if (fd <= STDERR_FILENO || ::fstat(fd, &st) != 0)
            return;
        const Node node{st.st_dev, st.st_ino};
        const bool folder = S_ISDIR(st.st_mode);
        switch (kind) {
        case FAULT_WRITE:
        case FAULT_ALLOCATE:
        case FAULT_TIMES:
        case FAULT_CHMOD:
            if (!folder)
                unsyncedFiles.insert(node);
            break;
        case FAULT_MKDIR:
            ++newFolders[node];
            unsyncedFolders.insert(node);
            break;
        case FAULT_LINK:
        case FAULT_RENAME:
            unsyncedFolders.insert(node);
            break;
        case FAULT_FSYNC:
            ++syncs[node];
            unsyncedFiles.erase(node);
            unsyncedFolders.erase(node);
            break;
        case FAULT_UNLINK:
            if (node == Node{cardFolder.st_dev, cardFolder.st_ino}) {
                ++deletions;
                std::set<Node> named;  // the files with a name in the archive
                for (const auto& e : std::filesystem::recursive_directory_iterator(archive)) {
                    struct stat file {};
                    if (::lstat(e.path().c_str(), &file) == 0 && S_ISREG(file.st_mode))
                        named.insert(Node{file.st_dev, file.st_ino});
                }
                std::size_t unsyncedNamed = 0;
                for (const Node& file : unsyncedFiles)
                    unsyncedNamed += named.count(file);
                EXPECT_EQ(unsyncedNamed, 0u)
                    << "picture " << deletions << " left the card before its copy was synced";
                EXPECT_TRUE(unsyncedFolders.empty())
                    << unsyncedFolders.size() << " folders with new entries not synced before picture " << deletions
                    << " left the card";
            }
            break;
        default:
            break;
        }
    });
    EXPECT_TRUE(report.allMoved()) << snimkovna::closingNoticeText(report);
    EXPECT_EQ(deletions, 4);
    // The archive folder got two years, the 2012 folder one month, March
    // two days, 2013 one month, January one day.
    ASSERT_EQ(newFolders.size(), 5u);
    // Synced once for the pictures that rely on it, or once per new folder
    // in it where those pictures are decided one day after another; never
    // more often.
    for (const auto& [parent, made] : newFolders) {
        EXPECT_GE(syncs[parent], 1) << "a parent folder never synced";
        EXPECT_LE(syncs[parent], made) << "a parent folder synced more often than once per new folder in it";
    }
}

// A name taken in the day folder while the copy runs is not replaced when
// the copy is published.
class Publishing : public CardAndArchive {};

TEST_F(Publishing, ANameTakenWhileTheCopyRunsIsNotReplaced)
{
    const std::time_t when = localTime(2012, 3, 5);
    const std::string picture = randomBytes(600 << 10, 1);
    snimkovna::test::writeFile(card + "/p.jpg", picture, when);
    const struct stat listed = statOf(card + "/p.jpg");
    const std::string day = dayFolderFor(archive, when);

    long sourceReads = 0;
    FaultHost host(card, archive);
    const MoveReport report = runWithHook(host, [&](fault_kind kind, long, int fd) {
        if (kind == FAULT_READ && sameFile(fd, listed) && ++sourceReads == 2)
            snimkovna::test::writeFile(day + "/p.jpg", "another program's picture");
    });
    ASSERT_EQ(report.stayed.size(), 1u);
    EXPECT_EQ(report.stayed[0].reason, StayReason::DifferentFileUnderName);
    EXPECT_EQ(readFile(day + "/p.jpg"), "another program's picture");
    EXPECT_EQ(readFile(card + "/p.jpg"), picture);
}

// Two runs on one card at once, into one archive or into two: the other run
// moves the picture whole at a chosen moment of this one. (Runs of one
// session exclude each other by the card's lock; the other run here is one
// of another session, with a runtime folder of its own, whose lock this run
// does not see, or any other program that moves pictures.) What this run says
// must match what happened: a picture that went to this archive by the other
// run's hand, or whose card copy the other run deleted after this run's
// verified copy was published, is archived and is said to be.
enum class OtherRunAt { BeforeThisRunLooks, AfterThisRunOpenedIt, WhileTheCopyIsSynced, AfterPublishing };

struct TwoRunsCase {
    const char* name;
    OtherRunAt when;
    bool sameArchive;
    StayReason thisRun;
    bool thisRunMovedIt;  // instead of a reason
    StayReason otherRun;
    bool otherRunMovedIt;
};

class TwoRunsOnOneCard : public CardAndArchive, public ::testing::WithParamInterface<TwoRunsCase> {};

TEST_P(TwoRunsOnOneCard, EachSaysWhatHappened)
{
    const TwoRunsCase c = GetParam();
    const std::unique_ptr<Tmpfs> secondVolume = c.sameArchive ? nullptr : makeArchive(scratch / "second", true);
    if (secondVolume && !secondVolume->ok())
        GTEST_SKIP() << secondVolume->whyNot();
    const std::string otherArchive = c.sameArchive ? archive : secondVolume->path();

    const std::time_t when = localTime(2012, 3, 5);
    const std::string bytes = randomBytes(600 << 10, 1);
    snimkovna::test::writeFile(card + "/p.jpg", bytes, when);
    const struct stat listed = statOf(card + "/p.jpg");
    const std::string day = dayFolderFor(archive, when);

    FaultHost other(card, otherArchive);
    MoveReport otherReport;
    bool otherRan = false;
    const std::string ownRuntime = std::getenv("XDG_RUNTIME_DIR") != nullptr ? std::getenv("XDG_RUNTIME_DIR") : "";
    const std::string otherRuntime = scratch / "other-session";
    ::mkdir(otherRuntime.c_str(), 0700);
    auto runTheOther = [&] {
        otherRan = true;
        ::setenv("XDG_RUNTIME_DIR", otherRuntime.c_str(), 1);
        otherReport = runInProcess(other);
        if (ownRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", ownRuntime.c_str(), 1);
    };
    FaultHost host(card, archive);
    if (c.when == OtherRunAt::BeforeThisRunLooks)
        host.onEntry = [&](std::size_t, const std::string&) {
            if (!otherRan)
                runTheOther();
        };
    const MoveReport report = runWithHook(host, [&](fault_kind kind, long, int fd) {
        if (otherRan)
            return;
        struct stat st {};
        const bool regularFile = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if ((c.when == OtherRunAt::AfterThisRunOpenedIt && kind == FAULT_STAT && sameFile(fd, listed))
            || (c.when == OtherRunAt::WhileTheCopyIsSynced && kind == FAULT_FSYNC && regularFile)
            || (c.when == OtherRunAt::AfterPublishing && exists(day + "/p.jpg")))
            runTheOther();
    });
    ASSERT_TRUE(otherRan);

    auto judge = [](const char* who, const MoveReport& r, bool moved, StayReason reason) {
        if (moved) {
            EXPECT_TRUE(r.allMoved()) << who << ":\n" << snimkovna::closingNoticeText(r);
            return;
        }
        ASSERT_EQ(r.stayed.size(), 1u) << who << ":\n" << snimkovna::closingNoticeText(r);
        EXPECT_EQ(r.stayed[0].reason, reason)
            << who << " said \"" << snimkovna::stayReasonText(r.stayed[0].reason) << "\"";
    };
    judge("this run", report, c.thisRunMovedIt, c.thisRun);
    judge("the other run", otherReport, c.otherRunMovedIt, c.otherRun);

    // Gone from the card, whole in the archive (or both).
    EXPECT_FALSE(exists(card + "/p.jpg"));
    EXPECT_EQ(readFile(dayFolderFor(otherArchive, when) + "/p.jpg"), bytes);
    if (!c.sameArchive && (report.stayed.empty() || report.stayed[0].reason == StayReason::ArchivedCardCopyGone)) {
        EXPECT_EQ(readFile(day + "/p.jpg"), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoRunsOnOneCard,
    ::testing::Values(
        TwoRunsCase{"OneArchiveBeforeThisRunLooks", OtherRunAt::BeforeThisRunLooks, true,
                    StayReason::MovedByAnotherProgram, false, {}, true},
        TwoRunsCase{"TwoArchivesBeforeThisRunLooks", OtherRunAt::BeforeThisRunLooks, false, StayReason::Vanished,
                    false, {}, true},
        TwoRunsCase{"OneArchiveAfterThisRunOpenedIt", OtherRunAt::AfterThisRunOpenedIt, true,
                    StayReason::MovedByAnotherProgram, false, {}, true},
        TwoRunsCase{"TwoArchivesAfterThisRunOpenedIt", OtherRunAt::AfterThisRunOpenedIt, false, StayReason::Vanished,
                    false, {}, true},
        TwoRunsCase{"OneArchiveWhileTheCopyIsSynced", OtherRunAt::WhileTheCopyIsSynced, true,
                    StayReason::MovedByAnotherProgram, false, {}, true},
        TwoRunsCase{"TwoArchivesWhileTheCopyIsSynced", OtherRunAt::WhileTheCopyIsSynced, false,
                    StayReason::Vanished, false, {}, true},
        TwoRunsCase{"OneArchiveAfterPublishing", OtherRunAt::AfterPublishing, true, {}, true,
                    StayReason::SameFileAlreadyArchived, false},
        TwoRunsCase{"TwoArchivesAfterPublishing", OtherRunAt::AfterPublishing, false,
                    StayReason::ArchivedCardCopyGone, false, {}, true}),
    [](const auto& param) { return std::string(param.param.name); });

// Whether /proc/locks shows a lease on the file.
bool leaseHeldOn(const struct stat& file)
{
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(file.st_dev), ::minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, state, mode, pid, where;
        fields >> number >> kind >> state >> mode >> pid >> where;
        if (kind == "LEASE" && where == id)
            return true;
    }
    return false;
}

// What the close hook looks at: the abandoned copy is a file of the archive's
// volume with no name left, the card's picture the one that must be free.
struct AbandonedCopyWatch {
    dev_t archiveDevice = 0;
    struct stat picture {};
    int copiesFreed = 0;
    int freedUnderLease = 0;
};
AbandonedCopyWatch* abandonedCopyWatch = nullptr;

void beforeClose(int fd)
{
    struct stat st {};
    AbandonedCopyWatch* w = abandonedCopyWatch;
    if (w == nullptr || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != w->archiveDevice
        || st.st_nlink != 0)
        return;
    ++w->copiesFreed;
    if (leaseHeldOn(w->picture))
        ++w->freedUnderLease;
}

// A writer that waits on the lease of a picture whose copy is abandoned
// waits for the lease alone, not for a large copy to be unlinked and freed
// (0.7 s for 400 MB): the lease is released first, for an unnamed copy and
// for one under a hidden name.
class Leases : public CardAndArchive, public ::testing::WithParamInterface<bool> {};

TEST_P(Leases, GoBeforeTheAbandonedCopyIsFreed)
{
    const bool hiddenName = GetParam();
    if (!leasesGranted(card))
        GTEST_SKIP() << "the card's file system grants no read lease";
    const std::time_t when = localTime(2012, 3, 5);
    snimkovna::test::writeFile(card + "/p.jpg", randomBytes(600 << 10, 1), when);
    const std::string day = dayFolderFor(archive, when);

    // Where the unnamed copy would be made, the day folder refuses it once,
    // as FAT and NTFS do: the copy then goes under a hidden name.
    long temporaryOpen = 0;  // the open of the day folder for the copy
    if (hiddenName) {
        // The card's lock file made before the counting run, so that both
        // runs open it the same way (the first one to lock a card makes it:
        // one open more), and the nth open counted is the one armed.
        {
            const snimkovna::UniqueFd cardFd(::open(card.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(cardFd);
            ASSERT_EQ(snimkovna::CardLock::take(cardFd.get()).outcome(), snimkovna::CardLock::Outcome::Held);
        }
        FaultHost counting(card, archive);
        const MoveReport clean = runWithHook(counting, [&](fault_kind kind, long nth, int fd) {
            struct stat dayFolder {};
            if (kind == FAULT_OPEN && temporaryOpen == 0 && ::lstat(day.c_str(), &dayFolder) == 0
                && sameFile(fd, dayFolder))
                temporaryOpen = nth;
        });
        ASSERT_TRUE(clean.allMoved());
        ASSERT_GT(temporaryOpen, 0);
        // The same run again, from an archive as empty as before.
        std::filesystem::remove_all(archive + "/" + yearFolderOf(when));
        snimkovna::test::writeFile(card + "/p.jpg", randomBytes(600 << 10, 1), when);
    }
    const struct stat picture = statOf(card + "/p.jpg");

    AbandonedCopyWatch watch;
    watch.archiveDevice = statOf(archive).st_dev;
    watch.picture = picture;
    bool leaseSeen = false;
    int unlinksUnderLease = 0;
    Hook hook = [&](fault_kind kind, long, int fd) {
        // Stopped halfway through the copy, at its first write (the card's
        // bytes read ahead of it): the copy is abandoned.
        struct stat written {};
        if (kind == FAULT_WRITE && ::fstat(fd, &written) == 0 && S_ISREG(written.st_mode)
            && written.st_dev == watch.archiveDevice && !snimkovna::cancelRequested()) {
            leaseSeen = leaseHeldOn(picture);
            snimkovna::requestCancel();
        }
        if (kind == FAULT_UNLINK && snimkovna::cancelRequested() && leaseHeldOn(picture))
            ++unlinksUnderLease;
    };
    fault_set_hook(callHook, &hook);
    fault_arm(FAULT_OPEN, temporaryOpen, EOPNOTSUPP, 0);
    abandonedCopyWatch = &watch;
    fault_before_close(beforeClose);
    FaultHost host(card, archive);
    const MoveReport report = runInProcess(host);
    fault_before_close(nullptr);
    abandonedCopyWatch = nullptr;
    fault_disarm();
    fault_set_hook(nullptr, nullptr);
    snimkovna::clearCancelRequest();

    ASSERT_EQ(report.stayed.size(), 1u) << snimkovna::closingNoticeText(report);
    EXPECT_EQ(report.stayed[0].reason, StayReason::Interrupted);
    ASSERT_TRUE(leaseSeen) << "no lease was held during the copy: the case proves nothing";
    EXPECT_EQ(watch.copiesFreed, 1);
    EXPECT_EQ(watch.freedUnderLease, 0) << "the abandoned copy was freed while the lease was still held";
    EXPECT_EQ(unlinksUnderLease, 0) << "the hidden copy was unlinked while the lease was still held";
    EXPECT_EQ(snimkovna::test::readFile(card + "/p.jpg").size(), 600u << 10);
}

INSTANTIATE_TEST_SUITE_P(Copies, Leases, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "HiddenName" : "Unnamed"; });

// "The same picture is in the day folder, the card's copy may be deleted" is
// said only of a card copy that held still while the two were compared: not
// while a writer has it open.
class Comparing : public CardAndArchive {};

TEST_F(Comparing, ASameNamedPictureIsNotCalledTheSameWhileAWriterHasItOpen)
{
    if (!leasesGranted(card))
        GTEST_SKIP() << "the card's file system grants no read lease";
    const std::time_t when = localTime(2012, 3, 5);
    const std::string bytes = randomBytes(300 << 10, 1);
    snimkovna::test::writeFile(card + "/p.jpg", bytes, when);
    const std::string day = dayFolderFor(archive, when);
    std::filesystem::create_directories(day);
    snimkovna::test::writeFile(day + "/p.jpg", bytes, when);
    const int writer = ::open((card + "/p.jpg").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    FaultHost host(card, archive);
    const MoveReport open = runInProcess(host);
    ::close(writer);
    ASSERT_EQ(open.stayed.size(), 1u) << snimkovna::closingNoticeText(open);
    EXPECT_EQ(open.stayed[0].reason, StayReason::StillBeingWritten)
        << snimkovna::stayReasonText(open.stayed[0].reason);
    FaultHost again(card, archive);
    const MoveReport closed = runInProcess(again);
    ASSERT_EQ(closed.stayed.size(), 1u) << snimkovna::closingNoticeText(closed);
    EXPECT_EQ(closed.stayed[0].reason, StayReason::SameFileAlreadyArchived);
}

// ---- pictures read ahead ---------------------------------------------------

// A writer in a process of its own that rewrites the file in place, same
// size, and syncs it: its open waits on a read lease as any writer's would.
// Raw system calls, so that the fault shim it was forked with stays out.
pid_t startRewriter(const std::string& path, const std::string& bytes)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const long fd = ::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        ::_exit(2);
    for (std::size_t done = 0; done < bytes.size();) {
        const long n = ::syscall(SYS_pwrite64, fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0)
            ::_exit(3);
        done += static_cast<std::size_t>(n);
    }
    ::_exit(::syscall(SYS_fsync, fd) == 0 && ::syscall(SYS_close, fd) == 0 ? 0 : 4);
}

// Up to ten seconds for the writer to be done (no lease held it back) or to
// wait on the lease held on leaseFd; true once it is done.
bool awaitRewriter(pid_t writer, int leaseFd, int& status)
{
    for (int i = 0; i < 10000; ++i) {
        if (::waitpid(writer, &status, WNOHANG) == writer)
            return true;
        if (leaseFd >= 0 && ::fcntl(leaseFd, F_GETLEASE) != F_RDLCK)
            return false;
        ::usleep(1000);
    }
    ADD_FAILURE() << "the writer neither finished nor waited on the lease";
    return false;
}

// A card whose times do not show a rewrite of the same size: ext4 with
// 128-byte inodes (times in whole seconds, so a rewrite within the second
// of the picture's writing changes nothing), FAT through fusefat (which
// keeps the times a same-size write leaves).
enum class CoarseCard { Ext4OneSecondTimes, FatThroughFuse };

class RewrittenRightAfterItsFirstRead : public ::testing::TestWithParam<CoarseCard> {};

// The read-ahead reads a picture before its copy begins: a writer that
// rewrites it in place right after that first read must not leave the
// archive with the old bytes and the card without the new ones. Each trial
// rewrites one picture of four (the first, second or third read ahead, in turn),
// between the read-ahead's first and second read of it: the new bytes must
// be on the card or in the archive, and a picture kept on the card must say
// it changed. Across trials the writer and the run meet in every order the
// machine happens to give them.
TEST_P(RewrittenRightAfterItsFirstRead, NewBytesAreOnTheCardOrInTheArchive)
{
    const CoarseCard kind = GetParam();
    std::unique_ptr<snimkovna::test::ImageMount> ext4;
    std::unique_ptr<snimkovna::test::FatCardMount> fat;
    std::string card;
    if (kind == CoarseCard::Ext4OneSecondTimes) {
        ext4 = std::make_unique<snimkovna::test::ImageMount>("ext4", 64ull << 20, "", "-I 128");
        if (!ext4->ok())
            GTEST_SKIP() << ext4->whyNot();
        card = ext4->path();
    } else {
        fat = std::make_unique<snimkovna::test::FatCardMount>(64ull << 20);
        if (!fat->ok())
            GTEST_SKIP() << fat->whyNot();
        card = fat->path();
    }
    if (!leasesGranted(card))
        GTEST_SKIP() << "the card's file system grants no read lease: there a same-size rewrite within the second "
                        "shows in nothing a run can see";
    Scratch scratch;
    const std::unique_ptr<Tmpfs> archiveVolume = makeArchive(scratch / "archive", true);
    if (!archiveVolume->ok())
        GTEST_SKIP() << archiveVolume->whyNot();
    const std::string archive = archiveVolume->path();

    const char* const asked = std::getenv("SNIMKOVNA_REWRITE_TRIALS");
    const int trials = asked != nullptr ? std::atoi(asked) : 12;
    // Past one read of the read-ahead (1 MiB), so that the rewrite falls
    // between two of its reads.
    constexpr std::size_t kSize = (3 << 20) / 2;
    int keptOnCard = 0;
    // A run that reaches each picture before a reader has begun on enough
    // of them (the readers take what the card has to spare, and a busy
    // machine may give them little) rewrites nothing: that trial is made
    // again, a few times at most.
    int trialsAgain = 0;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        if (kind == CoarseCard::Ext4OneSecondTimes) {
            // The pictures are written and rewritten within one second:
            // begun early in a second, a trial takes a fraction of it.
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const auto intoSecond = now - std::chrono::duration_cast<std::chrono::seconds>(now);
            if (intoSecond > std::chrono::milliseconds(300))
                ::usleep(static_cast<useconds_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(1) - intoSecond).count()));
        }
        std::vector<std::string> names, later;
        std::vector<struct stat> listed;
        for (int i = 1; i <= 4; ++i) {
            names.push_back(snimkovna::test::numberedPicture(i));
            later.push_back(randomBytes(kSize, 1000u + static_cast<unsigned>(trial * 10 + i)));
            const std::string path = card + "/" + names.back();
            const std::string earlier = randomBytes(kSize, static_cast<unsigned>(trial * 10 + i));
            if (kind == CoarseCard::Ext4OneSecondTimes)
                snimkovna::test::writeFile(path, earlier);  // times of now, in whole seconds
            else
                snimkovna::test::writeFile(path, earlier, localTime(2012, 3, i, 10));
            listed.push_back(statOf(path));
        }

        // The picture rewritten: the first, second or third one read ahead
        // (read while the run is still at another picture), whichever the
        // listing's order makes them.
        const int wanted = trial % 3;
        int readAhead = 0;
        std::vector<int> readsOf(4, 0);
        int target = -1;
        int leaseFd = -1;
        pid_t writer = -1;
        int writerStatus = 0;
        bool writerDone = false;
        FaultHost host(card, archive);
        const MoveReport report = runWithHook(host, [&](fault_kind k, long, int fd) {
            if (target >= 0 && writer < 0) {
                // Right after the first read of the picture returned.
                writer = startRewriter(card + "/" + names[static_cast<std::size_t>(target)],
                                       later[static_cast<std::size_t>(target)]);
                writerDone = awaitRewriter(writer, leaseFd, writerStatus);
            }
            if (k != FAULT_READ || target >= 0)
                return;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!sameFile(fd, listed[i]) || readsOf[i]++ > 0 || host.current == names[i])
                    continue;
                if (readAhead++ == wanted) {
                    target = static_cast<int>(i);
                    leaseFd = ::fcntl(fd, F_GETLEASE) == F_RDLCK ? fd : -1;
                }
            }
        });
        const auto clearTrial = [&] {
            for (const std::string& name : names)
                ::unlink((card + "/" + name).c_str());
            for (const std::string& top : snimkovna::test::listTree(archive))
                if (top.find('/') == top.size() - 1)
                    std::filesystem::remove_all(archive + "/" + top);
        };
        if (target < 0 && trialsAgain < 5 && !HasFailure()) {
            ++trialsAgain;
            clearTrial();
            --trial;
            continue;
        }
        ASSERT_GE(target, 0) << "fewer than " << wanted + 1 << " pictures were read ahead, " << trialsAgain
                             << " trials made again";
        ASSERT_GT(writer, 0) << "the run ended at the first read of the picture";
        if (!writerDone) {
            ASSERT_EQ(::waitpid(writer, &writerStatus, 0), writer);
        }
        ASSERT_TRUE(WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 0)
            << "the writer could not rewrite the picture";

        const auto stayed = stayedOf(report);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            if (static_cast<int>(i) != target) {
                EXPECT_EQ(stayed.count(name), 0u) << name << ": " << snimkovna::stayReasonText(stayed.at(name));
                continue;
            }
            const std::string onCard = card + "/" + name;
            const std::string inArchive = dayFolderFor(archive, listed[i].st_mtim.tv_sec) + "/" + name;
            if (exists(onCard)) {
                ++keptOnCard;
                EXPECT_TRUE(readFile(onCard) == later[i]) << name << " on the card is not as its writer left it";
                ASSERT_EQ(stayed.count(name), 1u) << name << " is on the card but counted as moved";
                const StayReason why = stayed.at(name);
                EXPECT_TRUE(why == StayReason::StillBeingWritten || why == StayReason::SourceChanged
                            || why == StayReason::ChangedAfterArchiving)
                    << name << ": " << snimkovna::stayReasonText(why);
            } else {
                ASSERT_TRUE(exists(inArchive)) << name << " is nowhere";
                EXPECT_TRUE(readFile(inArchive) == later[i])
                    << name << ": the archive holds bytes other than the new ones, and the card has none";
            }
        }
        for (const std::string& entry : snimkovna::test::listTree(archive))
            EXPECT_EQ(entry.find(".snimkovna-"), std::string::npos) << "left behind: " << entry;
        if (HasFailure())
            return;
        clearTrial();
    }
    std::printf("rewritten right after the first read: %d trials, %d kept on the card, %d moved with the new bytes"
                " (%d made again)\n",
                trials, keptOnCard, trials - keptOnCard, trialsAgain);
}

INSTANTIATE_TEST_SUITE_P(Cards, RewrittenRightAfterItsFirstRead,
                         ::testing::Values(CoarseCard::Ext4OneSecondTimes, CoarseCard::FatThroughFuse),
                         [](const auto& param) {
                             return param.param == CoarseCard::Ext4OneSecondTimes ? "Ext4OneSecondTimes"
                                                                                  : "FatThroughFuse";
                         });

// A picture is read ahead only under a lease: where none can be had (a file
// of another owner) or a writer has it open, the read-ahead leaves it alone
// and the copy reads it itself, meeting the writer there.
struct AheadCase {
    const char* name;
    bool writerHoldsItOpen;
    bool otherOwner;
    bool readAhead;  // read while the run was still at another picture
};

class ReadAheadUnderLease : public CardAndArchive, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(ReadAheadUnderLease, OnlyWhereOneIsHeld)
{
    const AheadCase c = GetParam();
    if (!leasesGranted(card))
        GTEST_SKIP() << "the card's file system grants no read lease";
    for (int i = 1; i <= 3; ++i)
        snimkovna::test::writeFile(card + "/p" + std::to_string(i) + ".jpg", randomBytes(300 << 10, static_cast<unsigned>(i)),
                                   localTime(2012, 3, 5, 10 + i));
    const std::string path = card + "/p2.jpg";
    if (c.otherOwner) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const int writer = c.writerHoldsItOpen ? ::open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    const struct stat listed = statOf(path);

    bool readAhead = false;
    FaultHost host(card, archive);
    MoveReport report;
    {
        WithoutLeaseRights noLease;
        ASSERT_TRUE(!c.otherOwner || noLease.ok());
        report = runWithHook(host, [&](fault_kind kind, long, int fd) {
            if (kind == FAULT_READ && host.current != "p2.jpg" && sameFile(fd, listed))
                readAhead = true;
        });
    }
    if (writer >= 0)
        ::close(writer);
    EXPECT_EQ(readAhead, c.readAhead);
    const auto stayed = stayedOf(report);
    if (c.writerHoldsItOpen) {
        ASSERT_EQ(stayed.size(), 1u) << snimkovna::closingNoticeText(report);
        EXPECT_EQ(stayed.count("p2.jpg"), 1u);
        EXPECT_EQ(stayed.begin()->second, StayReason::StillBeingWritten);
        EXPECT_TRUE(exists(path));
    } else {
        EXPECT_TRUE(report.allMoved()) << snimkovna::closingNoticeText(report);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAheadUnderLease,
                         ::testing::Values(AheadCase{"Leased", false, false, true},
                                           AheadCase{"WriterHoldsItOpen", true, false, false},
                                           AheadCase{"NoLeaseToBeHad", false, true, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace faults
