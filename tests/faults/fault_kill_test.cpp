// SPDX-License-Identifier: GPL-3.0-or-later
// The process dies at any moment. Two ways: the run in a child process is
// killed at every single file-system call it makes, one trial per call, and
// the real snimkovna-move program is killed with SIGKILL at a random moment
// of a cross-volume run of pictures of a few MiB, many times. After each
// kill the promise must hold; a second run must move the rest and report
// what the kill left in both places as already archived. The kill at every
// call runs with the pictures read ahead on the run's thread, where the Nth
// call is the same call in every run, and again with the reader threads the
// program uses, where the calls of the readers and of the run interleave
// differently each time.

#include "FaultShim.h"
#include "ChildProgram.h"
#include "FaultSupport.h"

#include "archive/StayReason.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

namespace faults {
namespace {

using snimkovna::MoveReport;
using snimkovna::test::ChildProgram;
using snimkovna::StayReason;

// An unset or empty variable gives the fallback. Text that is not a number gives 0 from strtoul,
// not the fallback.
unsigned long envNumber(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

// Where the two folders lie: the card on the disk and the archive on a
// tmpfs, or the card on a tmpfs and the archive on the disk.
struct Route {
    const char* name;
    bool sourceOnTmpfs;
    ReadAheadOn readAhead = ReadAheadOn::RunThread;
};

// The order of the members matters: tmpfs takes its mount path from scratch, so scratch is built
// before it and destroyed after it. When the mount fails, source and archive stay empty strings,
// so a caller must check tmpfs.ok() before it calls reset().
struct Site {
    Scratch scratch;
    Tmpfs tmpfs{scratch / "mnt", 256ull << 20};
    std::string source, archive;
    explicit Site(const Route& route)
    {
        if (!tmpfs.ok())
            return;
        source = route.sourceOnTmpfs ? tmpfs.path() + "/card" : scratch / "card";
        archive = route.sourceOnTmpfs ? scratch / "archive" : tmpfs.path() + "/archive";
    }
    // Empties both sides, so that nothing a killed run left behind reaches the next trial.
    void reset() const
    {
        std::filesystem::remove_all(source);
        std::filesystem::remove_all(archive);
        ::mkdir(source.c_str(), 0755);
        ::mkdir(archive.c_str(), 0755);
    }
};

// Violations are reported with ADD_FAILURE, which does not leave the test, so the caller goes on
// to its rerun and looks at HasFailure() at the end of the trial. Each trial comes here twice,
// after the kill and after the rerun, so a picture counts twice in picturesChecked.
void expectPromise(const PromiseResult& promise, Figures& f, std::size_t pictures)
{
    f.picturesChecked += pictures;
    f.picturesLost += promise.lost;
    for (const std::string& v : promise.violations)
        ADD_FAILURE() << v;
}

// ---- killed at every call, in a child process --------------------------

std::vector<Picture> killRun()
{
    std::vector<Picture> pictures;
    auto add = [&](std::string name, std::size_t size, std::time_t when, unsigned seed) {
        pictures.push_back(makePicture(std::move(name), size, when, seed, 5000));
    };
    // The order is fixed: the test reads places[0] and places[1] as the two pictures that share
    // the day folder of 5.3.2012.
    add("IMG_0001.JPG", (3 << 20) / 2, localTime(2012, 3, 5), 11);
    add("IMG_0002.JPG", 64 << 10, localTime(2012, 3, 5, 12), 12);
    add("IMG_0003.JPG", 200 << 10, localTime(2013, 12, 31, 23, 59, 58), 13);
    add("again.jpg", 30 << 10, localTime(2013, 12, 31, 8), 14);
    // The clash bytes equal the picture's own, so every rerun is expected to name again.jpg as
    // already archived, wherever the kill fell.
    pictures.back().clash = true;
    pictures.back().clashBytes = pictures.back().bytes;
    return pictures;
}

class KilledAtEveryCall : public ::testing::TestWithParam<Route> {};

TEST_P(KilledAtEveryCall, PromiseHoldsAndARerunMovesTheRest)
{
    Site site(GetParam());
    if (!site.tmpfs.ok())
        GTEST_SKIP() << site.tmpfs.whyNot();
    const ReadAheadOn readAhead = GetParam().readAhead;
    Figures& f = figures(readAhead == ReadAheadOn::Readers ? "killed at every call, four readers"
                                                           : "killed at every call");
    // Kills that found both pictures of 5.3.2012 published and still on the
    // card, waiting for their day folder's one fsync.
    int killedWithTwoPublished = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(GetParam().name) + ": killed at call " + std::to_string(n));
        site.reset();
        std::vector<Picture> pictures = killRun();
        writePictures(site.source, site.archive, pictures, libraryMonthFolder);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FaultHost host(site.source, site.archive);
            fault_arm(FAULT_ANY, n, 0, 1);
            runInProcess(host, readAhead);
            fault_disarm();
            ::_exit(fault_calls(FAULT_ANY) >= n ? 3 : 0);  // 3: not killed though it should have been
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "child status " << status;
        ++f.trials;
        f.faults += killed ? 1 : 0;

        const PromiseResult promise = checkPromise(site.source, site.archive, pictures);
        expectPromise(promise, f, pictures.size());
        killedWithTwoPublished += promise.places[0] == Place::Both && promise.places[1] == Place::Both ? 1 : 0;

        FaultHost host(site.source, site.archive);
        const MoveReport report = runInProcess(host, readAhead);
        const std::map<std::string, StayReason> stayed = stayedOf(report);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const bool both = promise.places[i] == Place::Both;
            f.bothPlaces += both ? 1 : 0;
            const auto it = stayed.find(pictures[i].name);
            if (both || pictures[i].clash) {
                if (it == stayed.end())
                    ADD_FAILURE() << pictures[i].name << " was in both places but is not named";
                else
                    EXPECT_EQ(it->second, StayReason::SameFileAlreadyArchived) << pictures[i].name;
            } else if (it != stayed.end()) {
                ADD_FAILURE() << pictures[i].name << " stayed on the rerun: "
                              << snimkovna::stayReasonText(it->second);
            }
        }
        const PromiseResult after = checkPromise(site.source, site.archive, pictures);
        expectPromise(after, f, pictures.size());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (!pictures[i].clash && promise.places[i] != Place::Both) {
                EXPECT_EQ(after.places[i], Place::Archive) << pictures[i].name;
            }
        }
        if (!killed || HasFailure())
            break;
    }
    std::printf("kills while two pictures waited for their folder's fsync: %d\n", killedWithTwoPublished);
    EXPECT_GT(killedWithTwoPublished, 0) << "no kill landed while two pictures waited for their folder's fsync";
}

INSTANTIATE_TEST_SUITE_P(Routes, KilledAtEveryCall,
                         ::testing::Values(Route{"card on disk, archive on tmpfs", false},
                                           Route{"card on tmpfs, archive on disk", true},
                                           Route{"four readers, card on disk, archive on tmpfs", false,
                                                 ReadAheadOn::Readers},
                                           Route{"four readers, card on tmpfs, archive on disk", true,
                                                 ReadAheadOn::Readers}),
                         [](const auto& param) {
                             return std::string(param.param.sourceOnTmpfs ? "FromTmpfs" : "ToTmpfs")
                                    + (param.param.readAhead == ReadAheadOn::Readers ? "FourReaders" : "");
                         });

// ---- the real program, SIGKILL at a random moment -----------------------

struct Outcome {
    // The raw status from waitpid, to be read with WIFEXITED, WIFSIGNALED and their kin.
    int status = 0;
    std::string output;
};

// Starts snimkovna-move; once it has said that the move begins, waits the
// given time and kills it (a negative time: lets it finish).
Outcome runProgram(const std::string& source, const std::string& archive, std::chrono::microseconds killAfter,
                   std::chrono::microseconds* moveTime = nullptr)
{
    ChildProgram program({SNIMKOVNA_MOVE_BINARY, "--", source, archive});
    // The clock starts only after this line has arrived, which keeps the program's start-up out of
    // both the delay and the measured time.
    program.readFirstLine();
    const auto started = std::chrono::steady_clock::now();
    if (killAfter.count() >= 0) {
        // The program may finish during the sleep. It has not been waited for yet, so its pid
        // cannot have passed to another process; the signal then does nothing and the status shows
        // a normal exit.
        std::this_thread::sleep_for(killAfter);
        ::kill(program.pid(), SIGKILL);
    }
    // Output is drained before waitpid, since a program blocked on writing could never exit.
    program.readToEnd();
    Outcome outcome;
    outcome.output = program.output();
    ::waitpid(program.pid(), &outcome.status, 0);
    if (moveTime != nullptr)
        *moveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    return outcome;
}

std::vector<Picture> bigRun(std::mt19937_64& random)
{
    std::vector<Picture> pictures;
    // Five pictures of 2 to 4 MiB make 10 to 20 MiB a run, well within the 256 MiB tmpfs.
    std::uniform_int_distribution<std::size_t> size(2u << 20, 4u << 20);
    for (int i = 0; i < 5; ++i) {
        Picture p;
        p.name = "DSC_" + std::to_string(1000 + i) + (i % 2 ? ".JPG" : ".jpg");
        p.bytes = randomBytes(size(random), random());
        // With i / 2 the days come out as 5, 5, 6, 6, 7, so two day folders receive two pictures
        // each and one receives a single picture.
        p.mtime = localTime(2012, 3, 5 + i / 2, 9 + i);
        p.mtimeNsec = static_cast<long>(random() % 1000000000);
        pictures.push_back(std::move(p));
    }
    return pictures;
}

TEST(KilledAtRandom, ProgramKilledMidRunLosesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const unsigned long trials = envNumber("SNIMKOVNA_KILL_TRIALS", 200);
    const unsigned long seed = envNumber("SNIMKOVNA_FAULT_SEED", 20120305);
    // Pictures and delays are drawn from this one generator, so their order of use matters for
    // repeating a run. The seed does not fix the exact moment of a kill, because the delay is
    // scaled by the time measured below.
    std::mt19937_64 random(seed);
    const Route routes[] = {{"card on disk, archive on tmpfs", false}, {"card on tmpfs, archive on disk", true}};
    Site sites[] = {Site(routes[0]), Site(routes[1])};
    for (const Site& s : sites)
        if (!s.tmpfs.ok())
            GTEST_SKIP() << s.tmpfs.whyNot();

    // How long the move takes here, so that the kills spread over all of it.
    std::chrono::microseconds moveTime[2];
    for (int r = 0; r < 2; ++r) {
        sites[r].reset();
        std::vector<Picture> pictures = bigRun(random);
        writePictures(sites[r].source, sites[r].archive, pictures, libraryMonthFolder);
        const Outcome clean = runProgram(sites[r].source, sites[r].archive, std::chrono::microseconds(-1), &moveTime[r]);
        ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0) << clean.output;
    }

    Figures& f = figures("SIGKILL at a random moment");
    unsigned long midRun = 0;
    for (unsigned long trial = 0; trial < trials; ++trial) {
        // Even trials take the first route, odd trials the second; routes, sites and moveTime
        // share this index.
        const int r = static_cast<int>(trial % 2);
        const Site& site = sites[r];
        SCOPED_TRACE(std::string(routes[r].name) + ", trial " + std::to_string(trial) + ", seed "
                     + std::to_string(seed));
        site.reset();
        std::vector<Picture> pictures = bigRun(random);
        writePictures(site.source, site.archive, pictures, libraryMonthFolder);
        // The delay reaches past the measured time: for a move of 50000 microseconds it lies
        // between 0 and 60000. Some runs may therefore finish first; they count as trials but not
        // as faults.
        const auto delay = std::chrono::microseconds(static_cast<long>(
            std::uniform_real_distribution<double>(0.0, 1.2)(random) * static_cast<double>(moveTime[r].count())));
        const Outcome killedRun = runProgram(site.source, site.archive, delay);
        const bool killed = WIFSIGNALED(killedRun.status) && WTERMSIG(killedRun.status) == SIGKILL;
        ASSERT_TRUE(killed || WIFEXITED(killedRun.status)) << killedRun.status;
        ++f.trials;
        f.faults += killed ? 1 : 0;

        const PromiseResult promise = checkPromise(site.source, site.archive, pictures);
        expectPromise(promise, f, pictures.size());
        std::size_t archived = 0;
        std::size_t both = 0;
        for (const Place p : promise.places) {
            archived += p == Place::Archive ? 1 : 0;
            both += p == Place::Both ? 1 : 0;
        }
        f.bothPlaces += both;
        // Counts a kill only if something had reached the archive and something was still on the
        // card. Two archived, one in both places and two on the card count; none or all five
        // archived do not. With 200 trials, more than 20 must count.
        midRun += killed && (archived + both > 0) && archived < pictures.size() ? 1 : 0;

        const Outcome rerun = runProgram(site.source, site.archive, std::chrono::microseconds(-1));
        ASSERT_TRUE(WIFEXITED(rerun.status)) << rerun.status;
        // These runs contain no clash, so a picture left in both places is the only expected
        // reason for exit status 1.
        EXPECT_EQ(WEXITSTATUS(rerun.status), both > 0 ? 1 : 0) << rerun.output;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (promise.places[i] == Place::Both) {
                // The leading line break ties the name to the start of a line of output.
                EXPECT_NE(rerun.output.find("\n" + pictures[i].name + ": "
                                            + snimkovna::stayReasonText(StayReason::SameFileAlreadyArchived)),
                          std::string::npos)
                    << pictures[i].name << " was left in both places:\n" << rerun.output;
            }
        }
        const PromiseResult after = checkPromise(site.source, site.archive, pictures);
        expectPromise(after, f, pictures.size());
        // The rerun leaves a picture that was in both places where it is, and every other one must
        // now be in the archive alone.
        for (std::size_t i = 0; i < pictures.size(); ++i)
            EXPECT_EQ(after.places[i], promise.places[i] == Place::Both ? Place::Both : Place::Archive)
                << pictures[i].name;
        if (HasFailure())
            break;
    }
    std::printf("kills that landed while pictures were half moved: %lu of %lu trials\n", midRun, trials);
    // Kills must land inside the move, or the trials prove little.
    EXPECT_GT(midRun, trials / 10);
}

}  // namespace
}  // namespace faults
