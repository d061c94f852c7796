// SPDX-License-Identifier: GPL-3.0-or-later
// Every file-system call of a small run fails in turn: for each kind of call
// and a realistic error, the Nth call fails, for every N the run makes. After
// each run the promise must hold, the run must have finished with its
// closing notice, and that notice must name the entry that stayed, with a
// reason that fits the error. A second, clean run then moves the rest.

#include "FaultShim.h"
#include "FaultSupport.h"

#include "archive/StayReason.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace faults {
namespace {

using snimkovna::MoveReport;
using snimkovna::StayReason;

struct Volume {
    const char* name;
    bool crossVolume;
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
    }
    void ShowNotice(const std::string& text) override
    {
        noteFault();
        FaultHost::ShowNotice(text);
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
};

struct Trial {
    std::unique_ptr<Scratch> scratch;
    std::unique_ptr<Tmpfs> tmpfs;
    std::string source, archive;
    std::vector<Picture> pictures;
};

Trial prepare(bool crossVolume)
{
    Trial t;
    t.scratch = std::make_unique<Scratch>();
    t.source = *t.scratch / "card";
    ::mkdir(t.source.c_str(), 0755);
    t.archive = *t.scratch / "archive";
    t.tmpfs = makeArchive(t.archive, crossVolume);
    t.pictures = smallRun();
    writePictures(t.source, t.archive, t.pictures, libraryMonthFolder);
    return t;
}

std::string reasonLine(const std::string& name, StayReason reason)
{
    return "\n" + name + ": " + snimkovna::stayReasonText(reason);
}

// Everything a finished faulty run must satisfy; returns what it found wrong.
void judgeRun(const Trial& t, const WatchingHost& host, const MoveReport& report, int error,
              const std::string& label)
{
    SCOPED_TRACE(label);
    const PromiseResult promise = checkPromise(t.source, t.archive, t.pictures);
    for (const std::string& v : promise.violations)
        ADD_FAILURE() << v;
    Figures& f = figures("every call fails in turn");
    f.picturesChecked += t.pictures.size();
    f.picturesLost += promise.lost;

    if (report.outcome != MoveReport::Outcome::Finished) {
        // The fault hit the opening of a chosen folder: that is all it may do.
        EXPECT_TRUE(host.faultEntry.empty());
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
    std::size_t listedPlaces = 0;
    for (std::size_t i = 0; i < t.pictures.size(); ++i) {
        const Picture& p = t.pictures[i];
        const Place place = promise.places[i];
        const auto it = stayed.find(p.name);
        if (report.listingBrokeOff && it == stayed.end() && place == Place::Source)
            continue;  // not listed before the listing broke off; the notice says so
        ++listedPlaces;
        if (p.name == host.faultEntry && it != stayed.end() && !(p.clash && it->second == clashReason(p))) {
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
                          << "\" although the fault hit " << describe(host.faultEntry);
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
void judgeRerun(const Trial& t, const std::vector<Place>& before, const std::string& label)
{
    SCOPED_TRACE(label + ", run again");
    WatchingHost host(t.source, t.archive);
    const MoveReport report = runInProcess(host);
    const PromiseResult promise = checkPromise(t.source, t.archive, t.pictures);
    for (const std::string& v : promise.violations)
        ADD_FAILURE() << v;
    std::map<std::string, StayReason> stayed;
    for (const auto& s : report.stayed)
        stayed.emplace(s.name, s.reason);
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
    // A clean run first, counting the calls of each kind it makes.
    long counts[FAULT_KIND_COUNT] = {};
    {
        Trial t = prepare(volume.crossVolume);
        WatchingHost host(t.source, t.archive);
        fault_arm(FAULT_ANY, 0, 0, 0);
        const MoveReport report = runInProcess(host);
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

    for (int k = 0; k < FAULT_KIND_COUNT; ++k) {
        const auto kind = static_cast<fault_kind>(k);
        for (const int error : errorsFor(kind)) {
            for (long n = 1; n <= counts[k]; ++n) {
                const std::string label = std::string(volume.name) + ": call " + std::to_string(n) + " of "
                                        + fault_kind_name(kind) + " fails with " + std::strerror(error);
                Trial t = prepare(volume.crossVolume);
                WatchingHost host(t.source, t.archive);
                fault_arm(kind, n, error, 0);
                MoveReport report;
                try {
                    report = runInProcess(host);
                } catch (const std::exception& e) {
                    fault_disarm();
                    ADD_FAILURE() << label << ": the run did not finish: " << e.what();
                    continue;
                }
                fault_disarm();
                host.noteFault();
                ASSERT_TRUE(fault_fired()) << label;
                Figures& f = figures("every call fails in turn");
                ++f.trials;
                ++f.faults;
                judgeRun(t, host, report, error, label);
                const std::vector<Place> places = checkPromise(t.source, t.archive, t.pictures).places;
                for (const Place p : places)
                    f.bothPlaces += p == Place::Both ? 1 : 0;
                judgeRerun(t, places, label);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, EveryCallFails,
                         ::testing::Values(Volume{"same volume", false}, Volume{"across volumes", true}),
                         [](const auto& param) { return param.param.crossVolume ? "AcrossVolumes" : "SameVolume"; });

}  // namespace
}  // namespace faults
