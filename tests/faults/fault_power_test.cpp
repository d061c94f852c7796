// SPDX-License-Identifier: GPL-3.0-or-later
// The power goes at any instant. The archive is a disk image (ext4, xfs,
// btrfs) on a loop device, with the kernel's writeback held back so that
// only what the program made durable is on the "disk". The real
// snimkovna-move is frozen with SIGSTOP at a random instant of its run, the
// card's state is noted and the image file is copied as it stands: that is
// what the disk holds when the power goes. The frozen run is then killed.
// The copy, brought up the way the disk would come up again (repair tool,
// log replay), must hold every picture that is gone from the card, whole
// (bytes and last-write time), and no name anywhere may hold a partial one.

#include "ChildProgram.h"
#include "FaultSupport.h"
#include "SystemSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace faults {
namespace {

using snimkovna::test::ChildProgram;
using snimkovna::test::ImageMount;

unsigned long envNumber(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

// ---- writeback held back, and put back afterwards --------------------------

// The kernel's periodic writeback would put on the disk, a few seconds
// later, what the program never made durable. Held back, the image shows
// only what fsync and the journals' own commits wrote. A guardian process
// puts the old values back when the test ends, also when it is killed.
struct Tunable {
    const char* path;
    const char* heldBack;
};
const Tunable tunables[] = {
    {"/proc/sys/vm/dirty_expire_centisecs", "360000"},
    {"/proc/sys/vm/dirty_writeback_centisecs", "0"},
    {"/proc/sys/fs/xfs/xfssyncd_centisecs", "720000"},
};

class WritebackHeldBack {
public:
    WritebackHeldBack()
    {
        if (!settings_.ok())
            whyNot_ = settings_.whyNot();
        for (const Tunable& t : tunables) {
            if (!whyNot_.empty())
                break;
            if (::access(t.path, F_OK) != 0)
                continue;  // xfs not loaded yet: nothing of it to hold back
            if (!settings_.set(t.path, t.heldBack))
                whyNot_ = settings_.whyNot();
        }
    }
    const std::string& whyNot() const { return whyNot_; }

private:
    SystemSettings settings_;
    std::string whyNot_;
};

// ---- the run, frozen ---------------------------------------------------------

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

struct Frozen {
    bool stillRunning = false;  // frozen before it ended
    int status = 0;             // when it had ended
    std::string output;
    // A run let finish: when the first picture had left the card, from the
    // same start as the run's time.
    std::optional<std::chrono::microseconds> firstGone;
};

// Starts snimkovna-move; once it has said that the move begins, waits the
// given time and freezes it with SIGSTOP, then calls atTheCut, then kills it.
// A negative time lets it finish, the card looked at meanwhile for when the
// first picture leaves it.
Frozen runAndFreeze(const std::string& source, const std::string& archive, std::chrono::microseconds after,
                    const std::function<void()>& atTheCut, std::chrono::microseconds* runTime = nullptr)
{
    const std::size_t onTheCard = namesIn(source).size();
    ChildProgram program({SNIMKOVNA_MOVE_BINARY, "--", source, archive});
    const pid_t child = program.pid();
    program.readFirstLine();
    Frozen frozen;
    const auto started = std::chrono::steady_clock::now();
    if (after.count() >= 0) {
        std::this_thread::sleep_for(after);
        ::kill(child, SIGSTOP);
        int status = 0;
        const pid_t got = ::waitpid(child, &status, WUNTRACED);
        frozen.stillRunning = got == child && WIFSTOPPED(status);
        if (!frozen.stillRunning)
            frozen.status = status;
        atTheCut();
        if (frozen.stillRunning) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &frozen.status, 0);
        }
    } else {
        while (::waitpid(child, &frozen.status, WNOHANG) == 0) {
            if (!frozen.firstGone && namesIn(source).size() < onTheCard)
                frozen.firstGone = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    if (runTime != nullptr)
        *runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    program.readToEnd();
    frozen.output = program.output();
    return frozen;
}

// Copies the image file as the kernel has it now, holes left as holes.
void copyImage(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0)
        throw std::runtime_error("cannot copy the image");
    struct stat st {};
    ::fstat(in, &st);
    if (::ftruncate(out, st.st_size) != 0)
        throw std::runtime_error("cannot size the image copy");
    std::string buffer(1 << 20, '\0');
    for (off_t at = ::lseek(in, 0, SEEK_DATA); at >= 0 && at < st.st_size;) {
        const off_t hole = ::lseek(in, at, SEEK_HOLE);
        while (at < hole) {
            const auto want = static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
            const ssize_t got = ::pread(in, buffer.data(), want, at);
            if (got <= 0 || ::pwrite(out, buffer.data(), static_cast<std::size_t>(got), at) != got)
                throw std::runtime_error("cannot copy the image");
            at += got;
        }
        at = ::lseek(in, at, SEEK_DATA);
    }
    ::close(in);
    ::close(out);
}

// Dated so that the run makes new year, month and day folders as it goes:
// the last night of 2011, two days of January 2012, a leap day, 2013.
std::vector<Picture> powerRun(std::mt19937_64& random)
{
    const std::time_t dates[] = {
        localTime(2011, 12, 31, 23, 59, 58), localTime(2012, 1, 1, 0, 0, 0), localTime(2012, 1, 1, 10),
        localTime(2012, 1, 2, 8),            localTime(2012, 2, 29, 12),     localTime(2012, 3, 1, 9),
        localTime(2013, 3, 1, 9),            localTime(2013, 3, 2, 18),
    };
    std::uniform_int_distribution<std::size_t> size(512u << 10, 2u << 20);
    std::vector<Picture> pictures;
    int i = 0;
    for (const std::time_t when : dates) {
        // Appended: GCC 12 warns (-Wrestrict, a false positive) about
        // "P" + std::to_string(...) once it is inlined at -O3.
        std::string name = "P";
        name += std::to_string(1000 + i++);
        name += ".JPG";
        Picture p = makePicture(name, size(random), when, random(),
                                static_cast<long>(random() % 1000000000));
        pictures.push_back(std::move(p));
    }
    return pictures;
}

struct Disk {
    const char* type;
    std::uint64_t size;
    const char* options;  // commit=600: the journal commits only when asked
};

// The archive folder existed long before the run, as it does for the user.
std::string makeDurableFolder(const std::string& path)
{
    ::mkdir(path.c_str(), 0755);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::close(fd);
    return path;
}

std::string settingNow(const char* path)
{
    std::ifstream in(path);
    std::string value;
    in >> value;
    return value;
}

// The test that holds writeback back is killed with SIGKILL, as CTest's
// timeout does: no destructor, no handler runs, and the machine's settings
// must still come back.
TEST(PowerCut, WritebackComesBackWhenTheTestIsKilled)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the writeback settings need root";
    std::vector<std::pair<const Tunable*, std::string>> before;
    for (const Tunable& t : tunables)
        if (::access(t.path, F_OK) == 0)
            before.emplace_back(&t, settingNow(t.path));
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t test = ::fork();
    if (test == 0) {
        const WritebackHeldBack heldBack;
        const char said = heldBack.whyNot().empty() ? 'y' : 'n';
        (void)::write(ready[1], &said, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    const bool heard = ::read(ready[0], &said, 1) == 1;
    ::close(ready[0]);
    for (const auto& [t, old] : before)
        EXPECT_EQ(settingNow(t->path), t->heldBack) << t->path << " is not held back while the test runs";
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    ASSERT_TRUE(heard && said == 'y') << "the writeback could not be held back";

    // The guardian puts them back once it sees the test gone: up to ten
    // seconds for that, on a busy machine.
    bool allBack = false;
    for (int i = 0; i < 1000 && !allBack; ++i) {
        allBack = true;
        for (const auto& [t, old] : before)
            allBack = allBack && settingNow(t->path) == old;
        if (!allBack)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& [t, old] : before)
        EXPECT_EQ(settingNow(t->path), old) << t->path << " was not put back after the test was killed";
}

TEST(PowerCut, AtAnyInstantNothingGoneFromTheCardIsMissingOrPartialOnTheDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root";
    const Disk disks[] = {{"ext4", 64ull << 20, "commit=600"}, {"xfs", 300ull << 20, ""},
                          {"btrfs", 256ull << 20, "commit=600"}};
    {
        ImageMount probe("ext4", 64ull << 20);
        if (!probe.ok())
            GTEST_SKIP() << probe.whyNot();
    }
    const unsigned long trials = envNumber("SNIMKOVNA_POWER_TRIALS", 24);
    const unsigned long seed = envNumber("SNIMKOVNA_FAULT_SEED", 20120305);
    std::mt19937_64 random(seed);
    Scratch scratch;
    Tmpfs card(scratch / "card", 64ull << 20);
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    const std::string source = card.path() + "/DCIM";
    Figures& f = figures("power cut at a random instant");
    unsigned long midRun = 0;
    unsigned long allTrials = 0;

    for (const Disk& d : disks) {
        SCOPED_TRACE(d.type);
        {
            ImageMount probe(d.type, d.size, d.options);
            if (!probe.ok()) {
                std::printf("power cut on %s left out: %s\n", d.type, probe.whyNot().c_str());
                continue;
            }
        }
        WritebackHeldBack heldBack;  // after the first mount, so that xfs's own timer is there
        if (!heldBack.whyNot().empty()) {
            snimkovna::test::failWhenRequiredAsRoot("the writeback held back", heldBack.whyNot());
            GTEST_SKIP() << heldBack.whyNot();
        }

        // How long a clean run takes on this disk, so the cuts fall inside it:
        // the shortest of three, as a busy machine only makes runs longer;
        // and when its first picture leaves the card. The pictures leave in
        // the last part of a run (after each batch's folder fsync), so two
        // cuts of three fall in that part: spread over the whole run, too
        // few found pictures half moved.
        std::chrono::microseconds runTime = std::chrono::hours(1);
        std::chrono::microseconds firstGone = std::chrono::hours(1);
        {
            ImageMount disk(d.type, d.size, d.options);
            ASSERT_TRUE(disk.ok()) << disk.whyNot();
            for (int round = 0; round < 3; ++round) {
                std::filesystem::remove_all(source);
                std::filesystem::remove_all(disk.path() + "/archive");
                ::mkdir(source.c_str(), 0755);
                const std::string archive = makeDurableFolder(disk.path() + "/archive");
                std::vector<Picture> pictures = powerRun(random);
                writePictures(source, archive, pictures, libraryMonthFolder);
                std::chrono::microseconds took {};
                const Frozen clean = runAndFreeze(source, archive, std::chrono::microseconds(-1), [] {}, &took);
                ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0) << clean.output;
                runTime = std::min(runTime, took);
                firstGone = std::min(firstGone, clean.firstGone.value_or(took));
            }
        }

        for (unsigned long trial = 0; trial < trials; ++trial) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", seed " + std::to_string(seed));
            ImageMount disk(d.type, d.size, d.options);
            ASSERT_TRUE(disk.ok()) << disk.whyNot();
            std::filesystem::remove_all(source);
            ::mkdir(source.c_str(), 0755);
            const std::string archive = makeDurableFolder(disk.path() + "/archive");
            std::vector<Picture> pictures = powerRun(random);
            writePictures(source, archive, pictures, libraryMonthFolder);

            // Those in the last part reach a little past the end: the run
            // has ended, and what it left must be durable as it is.
            const double run = static_cast<double>(runTime.count());
            const bool anywhere = trial % 3 == 0;
            const double from = anywhere ? 0.02 * run : 0.9 * static_cast<double>(std::min(firstGone, runTime).count());
            const double to = anywhere ? 0.9 * run : 1.05 * run;
            const auto cut = std::chrono::microseconds(
                static_cast<long>(std::uniform_real_distribution<double>(from, std::max(from, to))(random)));
            std::set<std::string> onCardAtTheCut;
            const std::string imageCopy = disk.image() + ".cut";
            const Frozen frozen = runAndFreeze(source, archive, cut, [&] {
                onCardAtTheCut = namesIn(source);
                copyImage(disk.image(), imageCopy);
            });
            ++f.trials;
            ++allTrials;
            f.faults += frozen.stillRunning ? 1 : 0;
            // A frozen process does nothing more: the card is as it was noted.
            EXPECT_EQ(namesIn(source), onCardAtTheCut);
            disk.unmount();

            std::string log;
            const auto recovered = ImageMount::recover(d.type, imageCopy, log);
            ASSERT_TRUE(recovered->ok()) << recovered->whyNot() << "\n" << log;
            const std::string archiveAfter = recovered->path() + "/archive";
            ASSERT_TRUE(std::filesystem::is_directory(archiveAfter)) << log;
            const PromiseResult promise = checkPromise(source, archiveAfter, pictures);
            f.picturesChecked += pictures.size();
            f.picturesLost += promise.lost;
            for (const std::string& v : promise.violations)
                ADD_FAILURE() << v << "\n(cut after " << cut.count() << " µs of " << runTime.count() << ")";
            std::size_t gone = 0;
            for (const Picture& p : pictures)
                gone += onCardAtTheCut.count(p.name) == 0 ? 1 : 0;
            midRun += frozen.stillRunning && gone > 0 && gone < pictures.size() ? 1 : 0;
            std::printf("%s: cut after %ld of %ld µs, %zu of %zu pictures gone from the card%s\n", d.type,
                        static_cast<long>(cut.count()), static_cast<long>(runTime.count()), gone, pictures.size(),
                        frozen.stillRunning ? "" : ", the run had ended");
            if (HasFailure())
                return;
        }
    }
    std::printf("power cuts that fell while pictures were half moved: %lu of %lu\n", midRun, allTrials);
    // Cuts must fall inside the move, or the trials prove little.
    EXPECT_GT(midRun, allTrials / 4);
}

}  // namespace
}  // namespace faults
