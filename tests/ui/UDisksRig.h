// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// udisksd on a system bus of a test's own, and the small process helpers
// the tests that start it share (folder_choice_test, eject_test).

#include <string>
#include <sys/types.h>
#include <vector>

namespace uitest {

// What command prints on standard output, its last newlines cut; empty
// when it fails.
std::string commandOutput(const std::string& command);

// Writes text into a new file at path (replacing one there).
void writeText(const std::string& path, const std::string& text);

// Starts arguments (looked up in PATH) with standard input from /dev/null
// and standard error appended to log; standard output to log as well, or,
// when output is given, into a pipe whose read end it gets. Returns the
// pid, 0 when it cannot be started.
pid_t spawnQuiet(const std::vector<std::string>& arguments, const std::string& log, int* output = nullptr);

// Makes a 16 MiB ext4 image at image, labelled label, holding what the
// folder content holds (nothing when it is empty), and attaches it to a
// free loop device: sets loop (its path, empty when there is none) and
// device. Returns why not, empty when done.
std::string attachExt4Image(const std::string& image, const std::string& label, const std::string& content,
                            std::string& loop, dev_t& device);

// Ends pid (SIGTERM, then reaps it) and clears it; nothing when it is 0.
void endProcess(pid_t& pid);

// A dbus-daemon serving as the system bus, and udisksd on it, in a folder
// of the test's own. Without udevd (a container) udisksd knows a device
// only by its udev record: start() writes it, the destructor removes it.
class PrivateUDisks {
public:
    PrivateUDisks() = default;
    ~PrivateUDisks();
    PrivateUDisks(const PrivateUDisks&) = delete;
    PrivateUDisks& operator=(const PrivateUDisks&) = delete;

    // Starts the bus in folder, points DBUS_SYSTEM_BUS_ADDRESS at it (before
    // anything in this process asks for the system bus; children inherit it)
    // and waits for udisksd to take its name. device is the block device the
    // udev record (udevRecord: its lines, as udevd's blkid step writes them)
    // is for; the daemons' output goes to log. Returns why it cannot be had,
    // empty when it is up.
    std::string start(const std::string& folder, dev_t device, const std::string& udevRecord,
                      const std::string& log);

    // Ends udisksd and the bus (the destructor does it too).
    void stop();

private:
    std::string udevRecord_;
    std::vector<std::string> madeDirs_;
    pid_t bus_ = 0;
    int busOutput_ = -1;
    pid_t udisks_ = 0;
};

}  // namespace uitest
