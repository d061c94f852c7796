// SPDX-License-Identifier: GPL-3.0-or-later
// Runs after every test that mounts something (it cleans up their CTest
// fixture). A test killed at a timeout or by a crash runs no destructor, so
// its tmpfs, disk images and loop devices would stay until the machine
// restarts: whatever the tests left mounted or attached is taken away here,
// and this test fails, naming each.

#include "Mounts.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

using snimkovna::test::runCommand;
using snimkovna::test::shellQuoted;

namespace {

// The folders and images the tests make (mkdtemp names); the benchmarks'
// own ("snimkovna-bench-") are no business of the tests.
const std::regex ofTheTests(R"(/snimkovna-(test|ui|udisks|tmpfs|card|ext4|xfs|btrfs|ntfs)-[A-Za-z0-9]{6})");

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

}  // namespace

TEST(TestsLeaveNothingBehind, NoMountLoopDeviceOrFuseDaemonOfTheTestsRemains)
{
    for (const Mount& m : mountsOfTheTests()) {
        if (!mine(m))
            continue;
        const std::string failed = takeAway(m);
        ADD_FAILURE() << "left mounted by a test: " << m.point << " (" << m.type << ")"
                      << (failed.empty() ? ", unmounted now" : ", and it cannot be unmounted: " + failed);
    }

    std::string loops;
    if (::geteuid() == 0 && runCommand("losetup --list --noheadings --output NAME,BACK-FILE", &loops)) {
        std::istringstream lines(loops);
        for (std::string device, backing; lines >> device && std::getline(lines >> std::ws, backing);) {
            if (!std::regex_search(backing, ofTheTests))
                continue;
            std::string said;
            const bool detached = runCommand("losetup -d " + shellQuoted(device), &said);
            ADD_FAILURE() << "loop device left attached by a test: " << device << " on " << backing
                          << (detached ? ", detached now" : ", and it cannot be detached: " + said);
        }
    }

    // A FUSE daemon of a test that outlived its lazily detached mount.
    if (DIR* processes = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(processes)) {
            const std::string pid = e->d_name;
            struct stat st {};
            if (pid.find_first_not_of("0123456789") != std::string::npos
                || ::stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != ::geteuid())
                continue;
            std::ifstream file("/proc/" + pid + "/cmdline");
            const std::string commandLine((std::istreambuf_iterator<char>(file)), {});
            const std::string program = commandLine.substr(0, commandLine.find('\0'));
            const std::string name = program.substr(program.rfind('/') + 1);
            if ((name == "fusefat" || name == "ntfs-3g") && std::regex_search(commandLine, ofTheTests)) {
                ::kill(std::stoi(pid), SIGTERM);
                ADD_FAILURE() << name << " (process " << pid << ") of a test was still running; ended now";
            }
        }
        ::closedir(processes);
    }
}
