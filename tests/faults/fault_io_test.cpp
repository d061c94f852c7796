// SPDX-License-Identifier: GPL-3.0-or-later
// Every file-system call of a small run fails in turn: for each kind of call
// and a realistic error, the Nth call fails, for every N the run makes. After
// each run the promise must hold, the run must have finished with its
// closing notice, and that notice must name the entry that stayed, with a
// reason that fits the error. A second, clean run then moves the rest.
// Across volumes the sweep runs twice: with the pictures read ahead on the
// run's thread, where the Nth call is the same call in every run, and with
// the reader threads the program uses, where it is not: there a fault that
// hits a reader must cost nothing but time, and one that hits the run is
// judged as before.

#include "FaultShim.h"
#include "FaultSupport.h"
#include "EnglishMonthNames.h"

#include "archive/RunControl.h"
#include "archive/StayReason.h"
#include "archive/card/DirectorySearch.h"
#include "archive/card/PageCacheWarming.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace faults {
namespace {

using snimkovna::MoveReport;
using snimkovna::StayReason;

struct Volume {
    const char* name;
    bool crossVolume;
    ReadAheadOn readAhead = ReadAheadOn::RunThread;
    const char* figures = "every call fails in turn";
};

std::vector<Picture> smallRun()
{
    std::vector<Picture> pictures;
    auto add = [&](std::string name, std::size_t size, std::time_t when, unsigned seed) {
        pictures.push_back(makePicture(std::move(name), size, when, seed, 123456789));
    };
    add("a.jpg", 300 << 10, localTime(2012, 3, 5), 1);
    add("B.JPG", (3 << 20) / 2, localTime(2012, 3, 5, 11), 2);  // more than one read buffer
    add("c.jpg", 10 << 10, localTime(2012, 3, 6), 3);
    add("same.jpg", 20 << 10, localTime(2012, 3, 6, 12), 4);
    pictures.back().clash = true;  // archived before, byte for byte the same
    pictures.back().clashBytes = pictures.back().bytes;
    add("other.jpg", 20 << 10, localTime(2012, 3, 7), 5);
    pictures.back().clash = true;  // a different file under its name
    pictures.back().clashBytes = randomBytes(20 << 10, 6);
    return pictures;
}

// The reasons that fit an injected error, for the entry it hit.
std::set<StayReason> fitting(int error)
{
    switch (error) {
    case EIO:
        return {StayReason::IoError, StayReason::VerifyFailed, StayReason::CopiedButNotDeleted};
    case ENOSPC:
        return {StayReason::NoSpace, StayReason::CopiedButNotDeleted};
    case EACCES:
        return {StayReason::AccessDenied, StayReason::CopiedButNotDeleted};
    case ENOENT:
        return {StayReason::Vanished, StayReason::IoError, StayReason::CopiedButNotDeleted};
    case EFBIG:
        return {StayReason::FileTooLargeForArchive};
    default:
        return {};
    }
}

StayReason clashReason(const Picture& p)
{
    return p.clashBytes == p.bytes ? StayReason::SameFileAlreadyArchived : StayReason::DifferentFileUnderName;
}

// Notes which entry was being handled when the planned fault happened.
class WatchingHost : public FaultHost {
public:
    using FaultHost::FaultHost;
    void progress(const snimkovna::MoveProgress& p) override
    {
        noteFault();
        FaultHost::progress(p);
        // A picture published and decided later, with others of its day
        // folder, is at hand again then: it counts where it was first taken.
        if (!current.empty() && std::find(handled.begin(), handled.end(), current) == handled.end())
            handled.push_back(current);
    }
    void showNotice(const std::string& text) override
    {
        noteFault();
        FaultHost::showNotice(text);
    }
    void noteFault()
    {
        if (!faultSeen && fault_fired()) {
            faultSeen = true;
            faultEntry = current;
        }
    }
    bool faultSeen = false;
    std::string faultEntry;  // empty: before the first entry (folders, listing)
    std::vector<std::string> handled;  // the entries in the order the run first took them
};

struct Trial {
    std::unique_ptr<Scratch> scratch;
    std::unique_ptr<Tmpfs> tmpfs;
    std::string source, archive;
    std::vector<Picture> pictures;
};

Trial prepare(bool crossVolume, std::vector<Picture> pictures = smallRun())
{
    Trial t;
    t.scratch = std::make_unique<Scratch>();
    t.source = *t.scratch / "card";
    ::mkdir(t.source.c_str(), 0755);
    t.archive = *t.scratch / "archive";
    t.tmpfs = makeArchive(t.archive, crossVolume);
    t.pictures = std::move(pictures);
    writePictures(t.source, t.archive, t.pictures, libraryMonthFolder);
    return t;
}

std::string reasonLine(const std::string& name, StayReason reason)
{
    return "\n" + name + ": " + snimkovna::stayReasonText(reason);
}

// The folders a picture's way into the archive passes through, relative to
// the archive folder ("" is the archive folder itself).
std::vector<std::string> chainOf(const Picture& p)
{
    const std::string year = yearFolderOf(p.mtime);
    const std::string month = year + "/" + libraryMonthFolder(p.mtime);
    return {"", year, month, month + "/" + dayFolderOf(p.mtime)};
}

// Where the descriptor's folder is, relative to the archive folder; empty
// optional for a descriptor that is no folder of the archive.
std::optional<std::string> archiveFolderOf(int fd, const std::string& archive)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    char path[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    char* root = ::realpath(archive.c_str(), nullptr);
    if (n <= 0 || root == nullptr) {
        std::free(root);
        return std::nullopt;
    }
    const std::string folder(path, static_cast<std::size_t>(n));
    const std::string base(root);
    std::free(root);
    if (folder == base)
        return std::string();
    if (folder.compare(0, base.size() + 1, base + "/") != 0)
        return std::nullopt;
    return folder.substr(base.size() + 1);
}

// Whether the descriptor is of a file or folder in the archive (an unnamed
// copy included).
bool inArchive(int fd, const std::string& archive)
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    char* root = ::realpath(archive.c_str(), nullptr);
    const bool inside = n > 0 && root != nullptr
                     && std::string(path, static_cast<std::size_t>(n)).rfind(std::string(root) + "/", 0) == 0;
    std::free(root);
    return inside;
}

// Everything a finished faulty run must satisfy; returns what it found wrong.
// failedFolder: the archive folder whose fsync the fault made fail, if any.
// faultEntry: the entry the fault hit, empty for none (before the first
// entry, or in a reader, where it may cost only time).
void judgeRun(const Trial& t, const WatchingHost& host, const std::string& faultEntry, const MoveReport& report,
              int error, const std::string& label, const std::optional<std::string>& failedFolder, Figures& f)
{
    SCOPED_TRACE(label);
    const PromiseResult promise = checkPromise(t.source, t.archive, t.pictures);
    for (const std::string& v : promise.violations)
        ADD_FAILURE() << v;
    f.picturesChecked += t.pictures.size();
    f.picturesLost += promise.lost;

    if (report.outcome != MoveReport::Outcome::Finished) {
        // The fault hit the opening of a chosen folder: that is all it may do.
        EXPECT_TRUE(faultEntry.empty());
        EXPECT_EQ(report.moved, 0u);
        ASSERT_EQ(host.notices.size(), 1u);
        EXPECT_NE(host.notices[0].find("není dostupná"), std::string::npos) << host.notices[0];
        return;
    }
    ASSERT_EQ(host.notices.size(), 2u) << "the run must end with its closing notice";
    const std::string& closing = host.notices.back();
    EXPECT_EQ(closing, snimkovna::closingNoticeText(report));

    std::map<std::string, StayReason> stayed;
    for (const auto& s : report.stayed) {
        EXPECT_TRUE(stayed.emplace(s.name, s.reason).second) << "named twice: " << s.name;
        EXPECT_NE(closing.find(reasonLine(s.name, s.reason)), std::string::npos)
            << "closing notice does not name " << s.name << ":\n" << closing;
    }
    // A failed folder fsync is final for the run: every picture after the one
    // it hit whose way passes through that folder stays, with the I/O reason,
    // and the notice says the archive disk reported a write error.
    if (failedFolder) {
        EXPECT_TRUE(report.archiveWriteFailed);
        EXPECT_NE(closing.find(snimkovna::archiveWriteErrorNote()), std::string::npos) << closing;
    }
    const auto faultAt = std::find(host.handled.begin(), host.handled.end(), faultEntry);
    std::size_t listedPlaces = 0;
    for (std::size_t i = 0; i < t.pictures.size(); ++i) {
        const Picture& p = t.pictures[i];
        const Place place = promise.places[i];
        const auto it = stayed.find(p.name);
        if (report.listingBrokeOff && it == stayed.end() && place == Place::Source)
            continue;  // not listed before the listing broke off; the notice says so
        ++listedPlaces;
        const bool hitEntry = p.name == faultEntry;
        const std::vector<std::string> chain = chainOf(p);
        const auto at = std::find(host.handled.begin(), host.handled.end(), p.name);
        const bool afterTheFault = faultAt != host.handled.end() && at != host.handled.end() && at > faultAt;
        const bool reliesOnFailed =
            afterTheFault && failedFolder && std::count(chain.begin(), chain.end(), *failedFolder) > 0;
        if (reliesOnFailed) {
            EXPECT_EQ(place, Place::Source) << p.name << " left the card after its folder " << *failedFolder
                                            << " failed its fsync";
            // One fsync covers the pictures published in a day folder since
            // the last: each of them stays with the failed sync's reason; a
            // picture taken later stays for the folder's fault, one whose name
            // was taken meanwhile for that.
            if (it == stayed.end())
                ADD_FAILURE() << p.name << " must stay: its folder " << *failedFolder << " failed its fsync";
            else
                EXPECT_TRUE(it->second == StayReason::IoError || fitting(error).count(it->second) == 1
                            || (p.clash && it->second == clashReason(p)))
                    << p.name << ": " << snimkovna::stayReasonText(it->second);
            continue;
        }
        if (hitEntry && it != stayed.end() && !(p.clash && it->second == clashReason(p))) {
            EXPECT_EQ(fitting(error).count(it->second), 1u)
                << p.name << " stayed as \"" << snimkovna::stayReasonText(it->second) << "\" after "
                << std::strerror(error);
            continue;
        }
        if (p.clash) {
            if (it == stayed.end()) {
                ADD_FAILURE() << p.name << " must stay and be named: its name is taken";
                continue;
            }
            EXPECT_EQ(it->second, clashReason(p)) << p.name;
            continue;
        }
        if (it != stayed.end())
            ADD_FAILURE() << p.name << " stayed as \"" << snimkovna::stayReasonText(it->second)
                          << "\" although the fault hit " << describe(faultEntry);
        else
            EXPECT_EQ(place, Place::Archive) << p.name << " counted as moved";
    }
    if (report.listingBrokeOff) {
        EXPECT_NE(closing.find("Výpis složky fotoaparátu se přerušil"), std::string::npos) << closing;
    }
    (void)listedPlaces;
}

// A clean second run moves the rest; what the fault left in both places is
// reported as already archived, byte for byte.
void judgeRerun(const Trial& t, const std::vector<Place>& before, const std::string& label, ReadAheadOn readAhead)
{
    SCOPED_TRACE(label + ", run again");
    WatchingHost host(t.source, t.archive);
    const MoveReport report = runInProcess(host, readAhead);
    const PromiseResult promise = checkPromise(t.source, t.archive, t.pictures);
    for (const std::string& v : promise.violations)
        ADD_FAILURE() << v;
    const std::map<std::string, StayReason> stayed = stayedOf(report);
    EXPECT_FALSE(report.listingBrokeOff);
    for (std::size_t i = 0; i < t.pictures.size(); ++i) {
        const Picture& p = t.pictures[i];
        const auto it = stayed.find(p.name);
        if (p.clash || before[i] == Place::Both) {
            if (it == stayed.end()) {
                ADD_FAILURE() << p.name << " must stay and be named";
                continue;
            }
            EXPECT_EQ(it->second, p.clash ? clashReason(p) : StayReason::SameFileAlreadyArchived) << p.name;
        } else {
            EXPECT_EQ(it, stayed.end()) << p.name << " stayed again: "
                                        << snimkovna::stayReasonText(it->second);
            EXPECT_EQ(promise.places[i], Place::Archive) << p.name;
        }
    }
}

std::vector<int> errorsFor(fault_kind kind)
{
    switch (kind) {
    case FAULT_OPEN: return {EACCES, ENOENT, EIO};
    case FAULT_READ: return {EIO};
    case FAULT_WRITE: return {EIO, ENOSPC, EFBIG};  // EFBIG: 4 GiB and more onto FAT32
    case FAULT_FSYNC: return {EIO, ENOSPC};
    case FAULT_RENAME: return {EACCES, EIO};
    case FAULT_LINK: return {EACCES, EIO};
    case FAULT_UNLINK: return {EACCES, EIO};
    case FAULT_MKDIR: return {ENOSPC, EACCES};
    case FAULT_READDIR: return {EIO};
    // "No such file" from lstat means the entry really is gone; the run may
    // then pass it over, so it is not injected there.
    case FAULT_STAT: return {EIO, EACCES};
    case FAULT_TIMES: return {EACCES, EIO};
    case FAULT_ALLOCATE: return {ENOSPC, EIO, EFBIG};
    case FAULT_CHMOD: return {EIO};
    case FAULT_SEEK: return {EIO};
    case FAULT_ADVISE: return {EIO};
    default: return {};
    }
}

class EveryCallFails : public ::testing::TestWithParam<Volume> {};

TEST_P(EveryCallFails, PromiseHoldsAndTheEntryIsNamed)
{
    const Volume volume = GetParam();
    if (volume.crossVolume) {
        Scratch probe;
        Tmpfs tmpfs(probe / "m", 1 << 20);
        if (!tmpfs.ok())
            GTEST_SKIP() << tmpfs.whyNot();
    }
    // A clean run first, counting the calls of each kind it makes. Twice:
    // the first run in a runtime folder of its own makes the card's lock
    // file there (one open more), which every run after it finds.
    long counts[FAULT_KIND_COUNT] = {};
    for (int pass = 0; pass < 2; ++pass) {
        Trial t = prepare(volume.crossVolume);
        WatchingHost host(t.source, t.archive);
        fault_arm(FAULT_ANY, 0, 0, 0);
        const MoveReport report = runInProcess(host, volume.readAhead);
        fault_disarm();
        for (int k = 0; k < FAULT_KIND_COUNT; ++k)
            counts[k] = fault_calls(static_cast<fault_kind>(k));
        ASSERT_EQ(report.moved, 3u);
        ASSERT_EQ(report.stayed.size(), 2u);
    }
    EXPECT_GT(counts[FAULT_RENAME] + counts[FAULT_LINK], 0);
    if (volume.crossVolume) {
        EXPECT_GT(counts[FAULT_FSYNC], 0);
    }

    // Faults that hit a reader's call rather than the run's.
    long readerHits = 0;
    for (int k = 0; k < FAULT_KIND_COUNT; ++k) {
        const auto kind = static_cast<fault_kind>(k);
        for (const int error : errorsFor(kind)) {
            for (long n = 1; n <= counts[k]; ++n) {
                const std::string label = std::string(volume.name) + ": call " + std::to_string(n) + " of "
                                        + fault_kind_name(kind) + " fails with " + std::strerror(error);
                Trial t = prepare(volume.crossVolume);
                WatchingHost host(t.source, t.archive);
                // Which folder, if any, the failing fsync was meant for, and
                // whether the failing call was the run's or a reader's. The
                // hook is called on the thread of each call; only the failing
                // call writes here, and the readers are joined before the
                // run returns.
                struct Watch {
                    fault_kind kind;
                    long n;
                    const std::string& archive;
                    std::thread::id run;
                    std::optional<std::string> failedFolder;
                    bool hitTheRun = false;
                    bool hitTheFlusher = false;
                } watch{kind, n, t.archive, std::this_thread::get_id(), std::nullopt};
                fault_set_hook(
                    [](fault_kind called, long nth, int fd, void* arg) {
                        auto* w = static_cast<Watch*>(arg);
                        if (called != w->kind || nth != w->n)
                            return;
                        if (called == FAULT_FSYNC)
                            w->failedFolder = archiveFolderOf(fd, w->archive);
                        // The run's own: its thread's calls, the folders'
                        // fsyncs it makes at once from several threads, and
                        // the flusher's calls on a copy in the archive.
                        w->hitTheRun = std::this_thread::get_id() == w->run || w->failedFolder;
                        w->hitTheFlusher = !w->hitTheRun && inArchive(fd, w->archive);
                    },
                    &watch);
                fault_arm(kind, n, error, 0);
                MoveReport report;
                try {
                    report = runInProcess(host, volume.readAhead);
                } catch (const std::exception& e) {
                    fault_disarm();
                    fault_set_hook(nullptr, nullptr);
                    ADD_FAILURE() << label << ": the run did not finish: " << e.what();
                    continue;
                }
                fault_disarm();
                fault_set_hook(nullptr, nullptr);
                host.noteFault();
                Figures& f = figures(volume.figures);
                ++f.trials;
                // With the readers on, the calls of a kind differ in number
                // from run to run: a run that made fewer than N is judged as a
                // clean run.
                const bool fired = fault_fired() != 0;
                if (volume.readAhead == ReadAheadOn::RunThread) {
                    ASSERT_TRUE(fired) << label;
                }
                f.faults += fired ? 1 : 0;
                readerHits += fired && !watch.hitTheRun && !watch.hitTheFlusher ? 1 : 0;
                // A reader's failing call costs only time: no entry may stay
                // for it.
                std::string faultEntry = fired && watch.hitTheRun ? host.faultEntry : std::string();
                // The flusher's calls are those of the copy in flight, decided
                // while the next picture is at hand: the entry they hit is the
                // one that stayed for the fault, if any did.
                if (fired && watch.hitTheFlusher)
                    for (const snimkovna::StayedEntry& s : report.stayed)
                        if (fitting(error).count(s.reason) == 1) {
                            faultEntry = s.name;
                            break;
                        }
                judgeRun(t, host, faultEntry, report, fired ? error : 0, label, watch.failedFolder, f);
                const std::vector<Place> places = checkPromise(t.source, t.archive, t.pictures).places;
                for (const Place p : places)
                    f.bothPlaces += p == Place::Both ? 1 : 0;
                judgeRerun(t, places, label, volume.readAhead);
                if (HasFatalFailure())
                    return;
            }
        }
    }
    if (volume.readAhead == ReadAheadOn::Readers) {
        std::printf("faults that hit a reader rather than the run: %ld\n", readerHits);
        // Else the readers made no call the sweep could fail: it would prove
        // nothing of them.
        EXPECT_GT(readerHits, 0);
    } else {
        EXPECT_EQ(readerHits, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, EveryCallFails,
                         ::testing::Values(Volume{"same volume", false}, Volume{"across volumes", true},
                                           Volume{"across volumes, four readers", true, ReadAheadOn::Readers,
                                                  "every call fails in turn, four readers"}),
                         [](const auto& param) {
                             return !param.param.crossVolume                          ? "SameVolume"
                                    : param.param.readAhead == ReadAheadOn::Readers ? "AcrossVolumesFourReaders"
                                                                                      : "AcrossVolumes";
                         });

// A failed folder fsync is final for the run. On the FAT family a second
// fsync of that folder returns 0 over entries that never reached the disk,
// so a retry would let every later picture leave the card; none may.
struct FolderSyncCase {
    const char* name;
    bool crossVolume;
    long failingFolderSync;  // the Nth fsync of a folder in the run fails with EIO
    std::vector<Picture> (*pictures)();
};

// Five pictures of one day into a new archive: the folder fsyncs of the
// first are its day folder, then the parents of the new year, month and day.
std::vector<Picture> fiveOfOneDay()
{
    std::vector<Picture> pictures;
    for (int i = 0; i < 5; ++i)
        pictures.push_back(makePicture(std::string("p").append(std::to_string(i)).append(".jpg"), 50 << 10, localTime(2012, 3, 5, 10 + i),
                                       static_cast<unsigned>(i + 1), 0));
    return pictures;
}

// Forty pictures of forty years within one volume: no picture asks for a
// sync, so the parents of the new folders are synced only when 64 of them
// are remembered.
std::vector<Picture> fortyYears()
{
    std::vector<Picture> pictures;
    for (int i = 0; i < 40; ++i)
        pictures.push_back(makePicture(std::string("y").append(std::to_string(i)).append(".jpg"), 1000, localTime(1990 + i, 6, 1),
                                       static_cast<unsigned>(i + 1), 0));
    return pictures;
}

struct FsyncWatch {
    long calls = 0;
    long folderCalls = 0;
    long failingFolderSync = 0;
    long failingCall = 0;  // the fsync call that is the wanted folder fsync
    std::string handledAtFailure;
    const FaultHost* host = nullptr;
};

void watchFsyncs(fault_kind kind, long, int fd, void* arg)
{
    auto* w = static_cast<FsyncWatch*>(arg);
    if (kind != FAULT_FSYNC)
        return;
    ++w->calls;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && ++w->folderCalls == w->failingFolderSync) {
        w->failingCall = w->calls;
        w->handledAtFailure = w->host->current;
    }
}

class FolderSyncFailure : public ::testing::TestWithParam<FolderSyncCase> {};

TEST_P(FolderSyncFailure, IsFinalForTheRestOfTheRun)
{
    const FolderSyncCase c = GetParam();
    auto prepareRun = [&] {
        Trial t;
        t.scratch = std::make_unique<Scratch>();
        t.source = *t.scratch / "card";
        ::mkdir(t.source.c_str(), 0755);
        t.archive = *t.scratch / "archive";
        t.tmpfs = makeArchive(t.archive, c.crossVolume);
        t.pictures = c.pictures();
        writePictures(t.source, t.archive, t.pictures, libraryMonthFolder);
        return t;
    };
    if (c.crossVolume && !prepareRun().tmpfs->ok())
        GTEST_SKIP() << "mounting a tmpfs needs root";

    // A clean run finds out which fsync call that folder fsync is.
    FsyncWatch watch;
    watch.failingFolderSync = c.failingFolderSync;
    {
        Trial t = prepareRun();
        FaultHost host(t.source, t.archive);
        watch.host = &host;
        fault_set_hook(watchFsyncs, &watch);
        fault_arm(FAULT_ANY, 0, 0, 0);
        const MoveReport clean = runInProcess(host);
        fault_disarm();
        fault_set_hook(nullptr, nullptr);
        ASSERT_TRUE(clean.allMoved()) << snimkovna::closingNoticeText(clean);
        ASSERT_GT(watch.failingCall, 0) << "the run made fewer folder fsyncs";
    }

    Trial t = prepareRun();
    WatchingHost host(t.source, t.archive);
    fault_arm(FAULT_FSYNC, watch.failingCall, EIO, 0);
    const MoveReport report = runInProcess(host);
    fault_disarm();
    ASSERT_TRUE(fault_fired());

    const PromiseResult promise = checkPromise(t.source, t.archive, t.pictures);
    for (const std::string& v : promise.violations)
        ADD_FAILURE() << v;
    const std::map<std::string, StayReason> stayed = stayedOf(report);
    const auto failedAt = std::find(host.handled.begin(), host.handled.end(), watch.handledAtFailure);
    ASSERT_NE(failedAt, host.handled.end());
    for (std::size_t i = 0; i < t.pictures.size(); ++i) {
        const Picture& p = t.pictures[i];
        const auto at = std::find(host.handled.begin(), host.handled.end(), p.name);
        if (at < failedAt) {
            EXPECT_EQ(promise.places[i], Place::Archive) << p.name << " was handled before the failure";
            continue;
        }
        EXPECT_EQ(promise.places[i], Place::Source) << p.name << " left the card after a failed folder fsync";
        const auto it = stayed.find(p.name);
        ASSERT_NE(it, stayed.end()) << p.name;
        EXPECT_EQ(it->second, StayReason::IoError) << snimkovna::stayReasonText(it->second);
    }
    EXPECT_TRUE(report.archiveWriteFailed);
    EXPECT_NE(host.notices.back().find(snimkovna::archiveWriteErrorNote()), std::string::npos)
        << host.notices.back();

    // The next run trusts nothing of this one's failure and moves the rest.
    FaultHost again(t.source, t.archive);
    const MoveReport rerun = runInProcess(again);
    EXPECT_TRUE(rerun.allMoved()) << snimkovna::closingNoticeText(rerun);
    EXPECT_EQ(again.notices.back().find(snimkovna::archiveWriteErrorNote()), std::string::npos);
    for (const Place place : checkPromise(t.source, t.archive, t.pictures).places)
        EXPECT_EQ(place, Place::Archive);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderSyncFailure,
    ::testing::Values(FolderSyncCase{"DayFolder", true, 1, fiveOfOneDay},
                      FolderSyncCase{"ParentOfTheNewYear", true, 2, fiveOfOneDay},
                      FolderSyncCase{"ParentOfTheNewMonth", true, 3, fiveOfOneDay},
                      FolderSyncCase{"ParentOfTheNewDay", true, 4, fiveOfOneDay},
                      FolderSyncCase{"ArchiveFolderWhen64NewFoldersAreRemembered", false, 1, fortyYears}),
    [](const auto& param) { return std::string(param.param.name); });

// A failed folder fsync while the run goes as shipped: the readers read
// ahead, the card finisher re-checks and deletes on its own thread, and the
// folders of a batch are synced at once on several threads. The folder that
// fails is chosen by what it is, not by the order of the calls, so the same
// folder fails in every run whatever the threads do.
struct ThreadedFolderSyncCase {
    const char* name;
    // The folder whose first fsync fails, by name: "" for the archive
    // itself, else a year, month or day folder of the pictures below.
    std::string (*failingFolder)();
    int error;
};

// Four days over two years, two day folders per batch: 5. and 6. 3. 2012
// share a batch with their month, year and archive folders (all new, their
// parents synced with them); 2. 4. 2012 and 1. 6. 2013 come in the next.
std::vector<Picture> fourDaysOfTwoYears()
{
    const std::time_t days[] = {localTime(2012, 3, 5), localTime(2012, 3, 6), localTime(2012, 4, 2),
                                localTime(2013, 6, 1)};
    std::vector<Picture> pictures;
    for (int d = 0; d < 4; ++d)
        for (int i = 0; i < 6; ++i) {
            // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
            // "d" + std::to_string(...) in a Release build.
            std::string name = "d";
            name.append(std::to_string(d)).append("p").append(std::to_string(i)).append(".jpg");
            pictures.push_back(makePicture(name,
                                           (24u << 10) + static_cast<unsigned>(i * 4099), days[d] + i * 60,
                                           static_cast<unsigned>(d * 10 + i + 1), 0));
        }
    return pictures;
}

// Records every entry the run says, in the order said.
class SayingHost : public FaultHost {
public:
    using FaultHost::FaultHost;
    void entryHandled(const snimkovna::EntryOutcome& outcome) override { said.push_back(outcome); }
    std::vector<snimkovna::EntryOutcome> said;
};

class ThreadedFolderSyncFailure : public ::testing::TestWithParam<ThreadedFolderSyncCase> {};

TEST_P(ThreadedFolderSyncFailure, KeepsEveryPictureThatReliesOnTheFolder)
{
    const ThreadedFolderSyncCase c = GetParam();
    Trial t = prepare(true, fourDaysOfTwoYears());
    if (!t.tmpfs->ok())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    snimkovna::test::useEnglishMonthNames();
    const std::string named = c.failingFolder();
    const std::string failing = !named.empty() ? named : "archive";
    // Whether a picture's way into the archive passes through that folder.
    const auto reliesOnIt = [&](const Picture& p) {
        return named.empty() || failing == yearFolderOf(p.mtime) || failing == libraryMonthFolder(p.mtime)
            || failing == dayFolderOf(p.mtime);
    };

    SayingHost host(t.source, t.archive);
    fault_fail_folder_fsync(c.error, failing.c_str());
    const MoveReport report = runAsShipped(host);
    fault_fail_folder_fsync(0, nullptr);
    ASSERT_TRUE(fault_fired()) << "the run made no fsync of " << failing << ": " << snimkovna::closingNoticeText(report);

    const PromiseResult promise = checkPromise(t.source, t.archive, t.pictures);
    for (const std::string& v : promise.violations)
        ADD_FAILURE() << v;
    std::map<std::string, int> timesSaid;
    for (const snimkovna::EntryOutcome& outcome : host.said)
        ++timesSaid[outcome.name];
    const std::map<std::string, StayReason> stayed = stayedOf(report);
    std::size_t keptForTheFault = 0;
    std::size_t relying = 0;
    for (std::size_t i = 0; i < t.pictures.size(); ++i) {
        const Picture& p = t.pictures[i];
        EXPECT_EQ(timesSaid[p.name], 1) << p.name << " said that many times";
        if (!reliesOnIt(p)) {
            // Its own folders were all made durable: it moved.
            EXPECT_EQ(promise.places[i], Place::Archive) << p.name;
            EXPECT_EQ(stayed.count(p.name), 0u) << p.name;
            continue;
        }
        ++relying;
        // On the card unchanged, and its copy taken back from the archive.
        EXPECT_EQ(promise.places[i], Place::Source) << p.name << " left the card after its folder's fsync failed";
        const auto it = stayed.find(p.name);
        ASSERT_NE(it, stayed.end()) << p.name << " not said to stay";
        // Those the failed fsync covered stay with its reason; those after
        // it are not tried on a folder that is not to be trusted.
        if (it->second == snimkovna::reasonForFailedSync(c.error))
            ++keptForTheFault;
        else
            EXPECT_EQ(it->second, StayReason::IoError) << p.name << ": " << snimkovna::stayReasonText(it->second);
    }
    EXPECT_EQ(report.moved + report.stayed.size(), t.pictures.size());
    EXPECT_EQ(host.said.size(), t.pictures.size());
    EXPECT_GT(relying, 0u);
    EXPECT_GT(keptForTheFault, 0u) << "no picture stayed for the failed fsync itself";
    bool errorNamed = false;
    for (const snimkovna::StayedEntry& entry : report.stayed)
        errorNamed = errorNamed || entry.error == c.error;
    bool errorSaid = false;
    for (const snimkovna::EntryOutcome& outcome : host.said)
        errorSaid = errorSaid || (outcome.kind == snimkovna::EntryOutcome::Kind::Stayed && outcome.error == c.error);
    EXPECT_TRUE(errorSaid) << "no picture said to stay with " << std::strerror(c.error);
    EXPECT_TRUE(errorNamed) << "no picture stayed with " << std::strerror(c.error);
    EXPECT_TRUE(report.archiveWriteFailed);
    ASSERT_FALSE(host.notices.empty());
    EXPECT_NE(host.notices.back().find(snimkovna::archiveWriteErrorNote()), std::string::npos) << host.notices.back();
    // Why, in the program's words for that errno.
    const std::string why = snimkovna::stayReasonText(snimkovna::reasonForFailedSync(c.error));
    EXPECT_NE(host.notices.back().find(why), std::string::npos) << host.notices.back();

    // The next run trusts nothing of this one's failure and moves the rest.
    FaultHost again(t.source, t.archive);
    const MoveReport rerun = runAsShipped(again);
    EXPECT_TRUE(rerun.allMoved()) << snimkovna::closingNoticeText(rerun);
    for (const Place place : checkPromise(t.source, t.archive, t.pictures).places)
        EXPECT_EQ(place, Place::Archive);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadedFolderSyncFailure,
    ::testing::Values(
        ThreadedFolderSyncCase{"DayFolderEio", +[] { return dayFolderOf(localTime(2012, 3, 5)); }, EIO},
        ThreadedFolderSyncCase{"DayFolderNoSpace", +[] { return dayFolderOf(localTime(2012, 3, 6)); }, ENOSPC},
        ThreadedFolderSyncCase{"ParentOfNewDaysEio", +[] { return libraryMonthFolder(localTime(2012, 3, 5)); }, EIO},
        ThreadedFolderSyncCase{"ParentOfNewMonthsNoSpace", +[] { return yearFolderOf(localTime(2012, 3, 5)); },
                               ENOSPC},
        ThreadedFolderSyncCase{"ParentOfNewYearsQuota", +[] { return std::string(); }, EDQUOT}),
    [](const auto& param) { return std::string(param.param.name); });

// A stop asked for while a read hangs, of the card or of the copy read
// back, and the read then fails (FUSE answers an interrupted request with an
// error): the picture stayed for the stop, never for a read error. Each read
// of a run across volumes in turn.
TEST(StopDuringACardRead, IsTheStopNotAReadError)
{
    {
        Scratch probe;
        Tmpfs tmpfs(probe / "m", 1 << 20);
        if (!tmpfs.ok())
            GTEST_SKIP() << tmpfs.whyNot();
    }
    long reads = 0;
    {
        Trial t = prepare(true);
        WatchingHost host(t.source, t.archive);
        fault_arm(FAULT_ANY, 0, 0, 0);
        runInProcess(host);
        fault_disarm();
        reads = fault_calls(FAULT_READ);
    }
    struct Planned {
        long nth;
    };
    int interrupted = 0;
    for (long n = 1; n <= reads; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " fails with EIO after a stop was asked for");
        Trial t = prepare(true);
        WatchingHost host(t.source, t.archive);
        Planned planned{n};
        fault_set_hook(
            [](enum fault_kind kind, long nth, int, void* arg) {
                if (kind == FAULT_READ && nth == static_cast<Planned*>(arg)->nth)
                    snimkovna::requestCancel();
            },
            &planned);
        fault_arm(FAULT_READ, n, EIO, 0);
        const MoveReport report = runInProcess(host);
        fault_disarm();
        fault_set_hook(nullptr, nullptr);
        snimkovna::clearCancelRequest();
        for (const std::string& v : checkPromise(t.source, t.archive, t.pictures).violations)
            ADD_FAILURE() << v;
        for (const snimkovna::StayedEntry& s : report.stayed) {
            EXPECT_NE(s.reason, StayReason::IoError) << s.name << " (errno " << s.error << ")";
            interrupted += s.reason == StayReason::Interrupted ? 1 : 0;
        }
    }
    EXPECT_GE(interrupted, 1) << "no failed read was a read of the card's picture";
}

// A run stopped for want of resources: the one entry that met the lack is
// named with it, every entry after it as not reached, and the closing notice
// says why the run stopped. The entry that met it, or none.
const snimkovna::StayedEntry* stoppedForResourcesAt(const MoveReport& report, const FaultHost& host)
{
    const auto hit = std::find_if(report.stayed.begin(), report.stayed.end(),
                                  [](const auto& s) { return s.reason == StayReason::OutOfResources; });
    if (hit == report.stayed.end()) {
        ADD_FAILURE() << "no entry met the lack of resources";
        return nullptr;
    }
    EXPECT_EQ(std::count_if(report.stayed.begin(), report.stayed.end(),
                            [](const auto& s) { return s.reason == StayReason::OutOfResources; }),
              1);
    for (auto later = hit + 1; later != report.stayed.end(); ++later)
        EXPECT_EQ(later->reason, StayReason::NotReached) << later->name;
    EXPECT_NE(host.notices.back().find(snimkovna::outOfResourcesNote()), std::string::npos);
    return &*hit;
}

// No memory (ENOMEM) at any open of a run across volumes: a lack of system
// resources is named once, at the entry that met it, and the run stops
// there; every later entry is named as not reached, and nothing is lost.
// (Running out of descriptors for real is in move_run_test; memory cannot
// be made to run out on demand beside the sanitizers.)
TEST(OutOfMemory, AtAnyOpenIsNamedOnceAndStopsTheRun)
{
    {
        Scratch probe;
        Tmpfs tmpfs(probe / "m", 1 << 20);
        if (!tmpfs.ok())
            GTEST_SKIP() << tmpfs.whyNot();
    }
    long opens = 0;
    {
        Trial t = prepare(true);
        WatchingHost host(t.source, t.archive);
        fault_arm(FAULT_ANY, 0, 0, 0);
        runInProcess(host);
        fault_disarm();
        opens = fault_calls(FAULT_OPEN);
    }
    int stopped = 0;
    for (long n = 1; n <= opens; ++n) {
        SCOPED_TRACE("open " + std::to_string(n) + " fails with ENOMEM");
        Trial t = prepare(true);
        WatchingHost host(t.source, t.archive);
        fault_arm(FAULT_OPEN, n, ENOMEM, 0);
        const MoveReport report = runInProcess(host);
        fault_disarm();
        host.noteFault();
        for (const std::string& v : checkPromise(t.source, t.archive, t.pictures).violations)
            ADD_FAILURE() << v;
        if (report.outcome != MoveReport::Outcome::Finished || !report.stoppedForResources)
            continue;  // a chosen folder could not be opened, or the open was one whose failure costs nothing
        if (!report.unreadFolders.empty()) {
            // The lack met the listing of a folder: that folder is named with
            // it, the run stops, and whatever was listed is not reached.
            EXPECT_EQ(report.unreadFolders.back().error, ENOMEM);
            EXPECT_NE(host.notices.back().find(snimkovna::outOfResourcesNote()), std::string::npos);
            for (const auto& s : report.stayed)
                EXPECT_EQ(s.reason, StayReason::NotReached) << s.name;
            continue;
        }
        ++stopped;
        const snimkovna::StayedEntry* hit = stoppedForResourcesAt(report, host);
        ASSERT_NE(hit, nullptr);
        const auto at = std::find(host.handled.begin(), host.handled.end(), hit->name);
        EXPECT_EQ(std::distance(at, host.handled.end()), 1) << "the run went on after " << hit->name;
    }
    EXPECT_GE(stopped, 3) << "the sources, the day folders and the copies are all opened";
}

// No memory at any allocation of the move's own (the copy's buffers, the
// read-back's, the read-ahead's, the mapping that looks for a copy's pages
// in the cache where O_DIRECT is refused): the entry that met it stays for a
// lack of resources, the run stops there, and an allocation made before a
// copy costs no copy: nothing is written for that entry.
class OutOfMemoryAtAnyAllocation : public ::testing::TestWithParam<bool> {};

TEST_P(OutOfMemoryAtAnyAllocation, IsNamedOnceAndStopsTheRunBeforeTheNextCopy)
{
    const bool directRefused = GetParam();
    {
        Scratch probe;
        Tmpfs tmpfs(probe / "m", 1 << 20);
        if (!tmpfs.ok())
            GTEST_SKIP() << tmpfs.whyNot();
    }
    // The archive on a tmpfs is read back through its cache (the cache is
    // the medium there): on the disk of the scratch folder the read-back
    // goes around the cache, or, refused that, looks at the cached pages.
    const auto prepareOnDisk = [] {
        Trial t;
        t.scratch = std::make_unique<Scratch>();
        t.source = *t.scratch / "card";
        t.tmpfs = std::make_unique<Tmpfs>(*t.scratch / "card", 64ull << 20);
        t.archive = *t.scratch / "archive";
        ::mkdir(t.archive.c_str(), 0755);
        t.pictures = smallRun();
        writePictures(t.source, t.archive, t.pictures, libraryMonthFolder);
        return t;
    };
    fault_refuse_direct_io(directRefused ? FAULT_DIRECT_AT_SWITCH : 0);
    long allocations = 0;
    {
        Trial t = prepareOnDisk();
        ASSERT_TRUE(t.tmpfs->ok()) << t.tmpfs->whyNot();
        WatchingHost host(t.source, t.archive);
        fault_arm(FAULT_ANY, 0, 0, 0);
        runInProcess(host);
        fault_disarm();
        allocations = fault_calls(FAULT_MEMORY);
    }
    // The copy's two buffers, the read-back's, the read-ahead's, and where
    // O_DIRECT is refused one mapping per copy.
    EXPECT_GE(allocations, 4);
    std::printf("%ld allocations of the move's own in a clean run\n", allocations);
    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        Trial t = prepareOnDisk();
        ASSERT_TRUE(t.tmpfs->ok()) << t.tmpfs->whyNot();
        WatchingHost host(t.source, t.archive);
        struct Watch {
            WatchingHost& host;
            long n;
            bool mapping = false;  // the failing call mapped a copy (after it was made)
            std::map<std::string, long> writes;  // per entry
        } watch{host, n, false, {}};
        fault_set_hook(
            [](fault_kind kind, long nth, int fd, void* arg) {
                auto* w = static_cast<Watch*>(arg);
                if (kind == FAULT_MEMORY && nth == w->n)
                    w->mapping = fd >= 0;
                if (kind == FAULT_WRITE)
                    ++w->writes[w->host.current];
            },
            &watch);
        fault_arm(FAULT_MEMORY, n, ENOMEM, 0);
        MoveReport report;
        try {
            report = runInProcess(host);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the run did not finish: " << e.what();
        }
        fault_disarm();
        fault_set_hook(nullptr, nullptr);
        host.noteFault();
        ASSERT_TRUE(fault_fired());
        for (const std::string& v : checkPromise(t.source, t.archive, t.pictures).violations)
            ADD_FAILURE() << v;
        ASSERT_TRUE(report.stoppedForResources) << snimkovna::closingNoticeText(report);
        const snimkovna::StayedEntry* hit = stoppedForResourcesAt(report, host);
        ASSERT_NE(hit, nullptr);
        if (!watch.mapping) {
            EXPECT_EQ(watch.writes[hit->name], 0) << hit->name << " was copied in vain";
        }
    }
    fault_refuse_direct_io(0);
}

INSTANTIATE_TEST_SUITE_P(ReadBack, OutOfMemoryAtAnyAllocation, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "DirectRefused" : "AroundTheCache"; });

// ---- the pictures read into the page cache while a folder is listed -------

// What a search reports, entry by entry, in its order.
std::vector<std::string> searched(int folderFd, snimkovna::PageCacheWarming* warming, int* result)
{
    std::vector<std::string> seen;
    snimkovna::DirectoryEntry rec;
    const auto all = [](const std::vector<snimkovna::UnmatchedName>& names) {
        return std::vector<bool>(names.size(), true);
    };
    int r = snimkovna::beginSearch(folderFd, all, rec, nullptr, warming);
    for (; r == 0; r = snimkovna::nextEntry(rec))
        seen.push_back(rec.name + " " + std::to_string(rec.st.st_ino) + " " + std::to_string(rec.st.st_size) + " "
                       + std::to_string(rec.packedTime));
    *result = r;
    return seen;
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds) != nullptr)
            ++count;
        ::closedir(fds);
    }
    return count;
}

struct WarmingCase {
    const char* what;
    fault_kind kind;  // FAULT_KIND_COUNT: nothing fails
    int error;
};

struct Waiting {
    std::thread::id listing;
    long lookups = 0;  // the listing's own, so far
    long lastLookup = 0;
    snimkovna::PageCacheWarming* warming = nullptr;
};

// While a folder's names are looked up, the pictures already looked up are
// read on threads beside the lookups. That reading decides nothing: the
// listing is the one made without it, name for name and in the same order,
// every descriptor it opened is closed when the search returns, and a call
// failing there (the card's I/O error, a lack of memory) ends the reading
// and costs the listing nothing. The last lookup waits until the reading
// has read a picture or given up, so that each case meets the reading.
TEST(PageCacheWarming, AFailureWhileReadingAheadCostsTheListingNothing)
{
    Scratch scratch;
    const std::string folder = scratch / "card";
    ::mkdir(folder.c_str(), 0755);
    std::vector<Picture> pictures;
    for (int i = 0; i < 40; ++i)
        pictures.push_back(makePicture("IMG_" + std::to_string(i) + ".JPG", 64 << 10,
                                       localTime(2012, 3, 1 + (i * 7) % 28), static_cast<unsigned>(i), 0));
    writePictures(folder, scratch / "archive", pictures, libraryMonthFolder);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);

    int expectedResult = 0;
    fault_arm(FAULT_OPEN, 0, 0, 0);  // only counts
    const std::vector<std::string> expected = searched(folderFd, nullptr, &expectedResult);
    const long listingOpens = fault_calls(FAULT_OPEN);
    fault_disarm();
    ASSERT_EQ(expected.size(), pictures.size());
    ASSERT_EQ(expectedResult, snimkovna::kNoMoreFiles);

    const WarmingCase cases[] = {
        {"nothing fails", FAULT_KIND_COUNT, 0},
        {"the open of the first picture read fails", FAULT_OPEN, EIO},
        {"its first read fails", FAULT_READ, EIO},
        {"its first read lacks memory", FAULT_READ, ENOMEM},
    };
    for (const WarmingCase& c : cases) {
        SCOPED_TRACE(c.what);
        snimkovna::PageCacheWarming warming(64ull << 20);
        Waiting waiting{std::this_thread::get_id(), 0, static_cast<long>(pictures.size()), &warming};
        fault_set_hook(
            [](fault_kind kind, long, int, void* arg) {
                auto* w = static_cast<Waiting*>(arg);
                if (kind != FAULT_STAT || std::this_thread::get_id() != w->listing || ++w->lookups != w->lastLookup)
                    return;
                while (w->warming->bytesRead() == 0 && !w->warming->stopped())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            &waiting);
        const long nth = c.kind == FAULT_OPEN ? listingOpens + 1 : 1;
        fault_arm(c.kind == FAULT_KIND_COUNT ? FAULT_OPEN : c.kind, c.kind == FAULT_KIND_COUNT ? 0 : nth, c.error, 0);
        const std::size_t descriptors = openDescriptors();
        int result = 0;
        const std::vector<std::string> seen = searched(folderFd, &warming, &result);
        EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor of the reading outlived the search";
        const bool fired = fault_fired() != 0;
        fault_disarm();
        fault_set_hook(nullptr, nullptr);

        EXPECT_EQ(seen, expected);
        EXPECT_EQ(result, expectedResult);
        EXPECT_EQ(waiting.lookups, waiting.lastLookup);
        if (c.kind == FAULT_KIND_COUNT) {
            EXPECT_GT(warming.bytesRead(), 0u);
            EXPECT_FALSE(warming.stopped()) << "the page cache of this folder keeps what was read";
        } else {
            EXPECT_TRUE(fired);
            EXPECT_TRUE(warming.stopped()) << "the reading goes on after a failure";
        }
    }
    ::close(folderFd);
}

}  // namespace
}  // namespace faults
