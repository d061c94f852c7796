// SPDX-License-Identifier: GPL-3.0-or-later
// Runs after every test that mounts something (it cleans up their CTest
// fixture). A test killed at a timeout or by a crash runs no destructor, so
// its tmpfs, disk images and loop devices would stay until the machine
// restarts: whatever the tests left mounted or attached is taken away here,
// and this test fails, naming each. Only what this build's tests made counts:
// their folders, images and mount points carry this build folder's tag
// (TestNames.h), and another checkout's suite running on the machine at the
// same time, with its own tag, is left alone, its mounts and its FUSE
// daemons. What of this build's own kind was there before the suite began
// (recorded by the fixture's setup, the first case below) is some earlier
// run's and is left alone too.

#include "Mounts.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <regex>
#include <sstream>
#include <vector>

using snimkovna::test::runCommand;
using snimkovna::test::shellQuoted;

namespace {

// The command line of a process, or "" once it is gone: a process that ends
// while it is read makes the read fail with ESRCH, which a stream would
// throw as an exception.
std::string commandLineOf(const std::string& pid)
{
    std::string text;
    const int fd = ::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The folders and images this build's tests make (mkdtemp names with the
// build's tag); the benchmarks' own ("snimkovna-bench-") and every other
// checkout's are no business of these tests.
const std::regex ofTheTests(std::string("/snimkovna-") + snimkovna::test::kTestTag
                            + R"(-(test|ui|udisks|tmpfs|card|ext4|xfs|btrfs|ntfs)-[A-Za-z0-9]{6})");

// The mount table writes a blank, a tab, a newline and a backslash as
// three octal digits after a backslash.
std::string unescaped(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct Mount {
    std::string point;
    std::string type;
    std::string superOptions;
};

std::vector<Mount> mountsOfTheTests()
{
    std::vector<Mount> found;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        // id parent major:minor root point options [optional...] - type source super
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options, field;
        fields >> id >> parent >> device >> root >> point >> options;
        while (fields >> field && field != "-") {
        }
        Mount m;
        std::string source;
        fields >> m.type >> source >> m.superOptions;
        m.point = unescaped(point);
        if (std::regex_search(m.point, ofTheTests))
            found.push_back(m);
    }
    // Innermost first: a mount inside another must go before it.
    std::sort(found.begin(), found.end(),
              [](const Mount& a, const Mount& b) { return a.point.size() > b.point.size(); });
    return found;
}

// A normal user can take away only the FUSE mounts made as that user.
bool mine(const Mount& m)
{
    const std::string options = "," + m.superOptions + ",";
    return ::geteuid() == 0 || options.find(",user_id=" + std::to_string(::geteuid()) + ",") != std::string::npos;
}

std::string takeAway(const Mount& m)
{
    std::string said;
    if (m.type.rfind("fuse", 0) == 0)
        return runCommand("fusermount -u -z " + shellQuoted(m.point), &said) ? "" : said;
    return ::umount2(m.point.c_str(), MNT_DETACH) == 0 ? "" : std::strerror(errno);
}

// Where the fixture's setup writes down what of the tests' kind was
// mounted, attached or running before the suite began.
std::string recordOfEarlierOnes()
{
    const char* path = std::getenv("SNIMKOVNA_MOUNTS_BEFORE");
    return path != nullptr ? path : "";
}

std::vector<std::string> loopBackings()
{
    std::vector<std::string> found;
    std::string loops;
    if (::geteuid() == 0 && runCommand("losetup --list --noheadings --output NAME,BACK-FILE", &loops)) {
        std::istringstream lines(loops);
        for (std::string device, backing; lines >> device && std::getline(lines >> std::ws, backing);)
            if (std::regex_search(backing, ofTheTests))
                found.push_back(backing);
    }
    return found;
}

std::set<std::string> earlierOnes()
{
    std::set<std::string> earlier;
    if (const std::string path = recordOfEarlierOnes(); !path.empty()) {
        std::ifstream record(path);
        for (std::string line; std::getline(record, line);)
            earlier.insert(line);
    }
    return earlier;
}

}  // namespace

TEST(TestsLeaveNothingBehind, RecordWhatWasThereBefore)
{
    const std::string path = recordOfEarlierOnes();
    if (path.empty())
        GTEST_SKIP() << "SNIMKOVNA_MOUNTS_BEFORE names no record";
    std::ofstream record(path, std::ios::trunc);
    for (const Mount& m : mountsOfTheTests())
        record << m.point << '\n';
    for (const std::string& backing : loopBackings())
        record << backing << '\n';
    ASSERT_TRUE(record.flush()) << "cannot write " << path;
}

TEST(TestsLeaveNothingBehind, NoMountLoopDeviceOrFuseDaemonOfTheTestsRemains)
{
    const std::set<std::string> earlier = earlierOnes();
    for (const Mount& m : mountsOfTheTests()) {
        if (!mine(m) || earlier.count(m.point) != 0)
            continue;
        const std::string failed = takeAway(m);
        ADD_FAILURE() << "left mounted by a test: " << m.point << " (" << m.type << ")"
                      << (failed.empty() ? ", unmounted now" : ", and it cannot be unmounted: " + failed);
    }

    std::string loops;
    if (::geteuid() == 0 && runCommand("losetup --list --noheadings --output NAME,BACK-FILE", &loops)) {
        std::istringstream lines(loops);
        for (std::string device, backing; lines >> device && std::getline(lines >> std::ws, backing);) {
            if (!std::regex_search(backing, ofTheTests) || earlier.count(backing) != 0)
                continue;
            std::string said;
            const bool detached = runCommand("losetup -d " + shellQuoted(device), &said);
            ADD_FAILURE() << "loop device left attached by a test: " << device << " on " << backing
                          << (detached ? ", detached now" : ", and it cannot be detached: " + said);
        }
    }

    // A FUSE daemon of a test that outlived its lazily detached mount: one
    // of this user's, serving a mount point or an image of this build's.
    if (DIR* processes = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(processes)) {
            const std::string pid = e->d_name;
            struct stat st {};
            if (pid.find_first_not_of("0123456789") != std::string::npos
                || ::stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != ::geteuid())
                continue;
            const std::string commandLine = commandLineOf(pid);
            const std::string program = commandLine.substr(0, commandLine.find('\0'));
            const std::string name = program.substr(program.rfind('/') + 1);
            const bool ofAnEarlierMount = std::any_of(earlier.begin(), earlier.end(), [&](const std::string& point) {
                return commandLine.find(point) != std::string::npos;
            });
            if ((name == "fusefat" || name == "ntfs-3g") && !ofAnEarlierMount
                && std::regex_search(commandLine, ofTheTests)) {
                ::kill(std::stoi(pid), SIGTERM);
                ADD_FAILURE() << name << " (process " << pid << ") of a test was still running; ended now";
            }
        }
        ::closedir(processes);
    }
}
