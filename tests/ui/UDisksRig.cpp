// SPDX-License-Identifier: GPL-3.0-or-later
#include "UDisksRig.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// Sets up loop devices and daemons for tests through child processes and shell commands.
// PrivateUDisks::start() writes a udev record if needed, spawns dbus-daemon, reads the bus address
// from its output, exports it and then spawns udisksd, which finds the bus through that variable.
// The object keeps the pids, the pipe and the paths it made, so that stop() and the destructor can
// undo them in reverse.
extern char** environ;

namespace uitest {

std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        // Output printed before a failure is dropped too, so callers need only test for an empty
        // string.
        if (::pclose(pipe) != 0)
            out.clear();
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void writeText(const std::string& path, const std::string& text)
{
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

pid_t spawnQuiet(const std::vector<std::string>& arguments, const std::string& log, int* output)
{
    int ends[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of the started program; the copy that dup2 puts on standard
    // output does not carry the flag.
    if (output && ::pipe2(ends, O_CLOEXEC) != 0)
        return 0;
    // The actions run in the order added: standard error must be open on the log before standard
    // output can be made a copy of it.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (output)
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    else
        ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = 0;
    ::posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end closed, reading reports end of file once the child is gone.
    // The caller owns the read end.
    if (output) {
        ::close(ends[1]);
        *output = ends[0];
    }
    return pid;
}

std::string attachExt4Image(const std::string& image, const std::string& label, const std::string& content,
                            std::string& loop, dev_t& device)
{
    // The strings enter a shell command as they are, so image, label and content must each be a
    // single shell word.
    const std::string filled = content.empty() ? std::string() : " -d " + content;
    if (std::system(("truncate -s 16M " + image + " && mkfs.ext4 -q -F -L " + label + filled + " " + image
                     + " >/dev/null 2>&1")
                        .c_str())
        != 0)
        return "cannot make an ext4 image (e2fsprogs)";
    loop = commandOutput("losetup -f --show " + image);
    struct stat st {};
    if (loop.empty() || ::stat(loop.c_str(), &st) != 0) {
        loop.clear();
        return "no loop device to be had";
    }
    // st_rdev is the number of the device the node stands for; st_dev would be that of the file
    // system holding the node.
    device = st.st_rdev;
    return {};
}

void endProcess(pid_t& pid)
{
    // Waits without a limit for the process to end. Clearing pid makes a second call harmless, as
    // the number may by then belong to another process.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }
}

std::string PrivateUDisks::start(const std::string& folder, dev_t device, const std::string& udevRecord,
                                 const std::string& log)
{
    // Where udevd's control socket exists, the record is left to it, and udevRecord_ stays empty
    // so the destructor removes nothing.
    if (::access("/run/udev/control", F_OK) != 0) {
        for (const char* dir : {"/run/udev", "/run/udev/data"}) {
            // Only folders created here are remembered, the inner one first, since rmdir needs
            // /run/udev/data gone before /run/udev.
            if (::mkdir(dir, 0755) == 0)
                madeDirs_.insert(madeDirs_.begin(), dir);
        }
        // For device 7:3 the record is /run/udev/data/b7:3.
        udevRecord_ = "/run/udev/data/b" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
        writeText(udevRecord_, udevRecord);
    }
    const std::string config = folder + "/bus.conf";
    writeText(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>system</type><listen>unix:path="
                          + folder + "/bus</listen><auth>EXTERNAL</auth>"
                          "<policy context=\"default\"><allow send_type=\"*\"/><allow receive_type=\"*\"/>"
                          "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
    bus_ = spawnQuiet({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}, log, &busOutput_);
    std::string address;
    char c;
    // Blocks until the address line is complete, or until the daemon exits and the pipe ends.
    while (bus_ > 0 && ::read(busOutput_, &c, 1) == 1 && c != '\n')
        address += c;
    if (address.empty())
        return "dbus-daemon would not start a bus";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    udisks_ = spawnQuiet({"/usr/libexec/udisks2/udisksd"}, log);
    QDBusConnection bus = QDBusConnection::systemBus();
    // udisksd takes its name once it has read the devices.
    for (int attempt = 0; attempt < 600 && bus.isConnected(); ++attempt) {
        if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.UDisks2")))
            return {};
        int status = 0;
        // Reaps a udisksd that has exited early and ends the wait at once; otherwise 600 turns of
        // 50 ms give it about 30 seconds.
        if (udisks_ > 0 && ::waitpid(udisks_, &status, WNOHANG) == udisks_) {
            udisks_ = 0;
            break;
        }
        ::usleep(50000);
    }
    std::string said;
    if (FILE* f = std::fopen(log.c_str(), "r")) {
        char buffer[2048];
        said.assign(buffer, std::fread(buffer, 1, sizeof buffer - 1, f));
        std::fclose(f);
    }
    return "udisksd did not come up on the test's bus (" + bus.lastError().message().toStdString() + "): " + said;
}

void PrivateUDisks::stop()
{
    endProcess(udisks_);
    endProcess(bus_);
    if (busOutput_ >= 0) {
        ::close(busOutput_);
        busOutput_ = -1;
    }
}

PrivateUDisks::~PrivateUDisks()
{
    stop();
    if (!udevRecord_.empty())
        ::unlink(udevRecord_.c_str());
    for (const std::string& dir : madeDirs_)
        ::rmdir(dir.c_str());
}

}  // namespace uitest
