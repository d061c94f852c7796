// SPDX-License-Identifier: GPL-3.0-or-later
#include "Mounts.h"
#include "TestNames.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace snimkovna::test {

namespace {

std::string makeTempFolder(const char* what)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = testFolderPattern(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", what);
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

bool run(const std::string& command)
{
    return runCommand(command);
}

std::string quoted(const std::string& text)
{
    return shellQuoted(text);
}

std::string imageParent()
{
    if (const char* dir = std::getenv("SNIMKOVNA_FAULT_SCRATCH"); dir != nullptr && *dir != '\0')
        return dir;
    return "/var/tmp";
}

bool hasTool(const std::string& tool)
{
    return run("command -v " + tool);
}

// Runs an unmount command until it succeeds; a little patience, since a
// process that merely looked at the mount (a file manager, udisksd, another
// test listing the volumes) may hold it for a moment. What the last attempt
// said is in said.
bool unmountPatiently(const std::string& command, std::string& said)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        said.clear();
        if (runCommand(command, &said))
            return true;
        ::usleep(40000);
    }
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    return false;
}

// Waits up to the given number of hundredths of a second for a child to
// end; true once it has (and is reaped).
bool waitForChild(pid_t child, int hundredths, int* status = nullptr)
{
    for (int i = 0; i <= hundredths; ++i) {
        if (::waitpid(child, status, WNOHANG) == child)
            return true;
        ::usleep(10000);
    }
    return false;
}

// Whether a process was started with the variable in its environment (by a
// test that gave it a bus of its own); nothing once the process is gone.
std::optional<bool> startedWith(pid_t pid, const std::string& variable)
{
    std::string environment;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/environ").c_str(), "r");
    if (f == nullptr)
        return std::nullopt;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        environment.append(buffer, got);
    std::fclose(f);
    if (environment.empty())  // ended while it was read: a zombie has none
        return std::nullopt;
    return environment.rfind(variable + "=", 0) == 0
        || environment.find(std::string(1, '\0') + variable + "=") != std::string::npos;
}

// The processes whose command name is name.
std::vector<pid_t> processesNamed(const std::string& name)
{
    std::vector<pid_t> found;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            char comm[64] = {};
            if (std::FILE* f = std::fopen(("/proc/" + pid + "/comm").c_str(), "r")) {
                if (std::fgets(comm, sizeof comm, f) == nullptr)
                    comm[0] = '\0';
                std::fclose(f);
            }
            if (std::string(comm) == name + "\n")
                found.push_back(static_cast<pid_t>(std::stol(pid)));
        }
        ::closedir(proc);
    }
    return found;
}

// ": " and the last line a program wrote into its log, or "" when it
// wrote nothing.
std::string lastWordsOf(const std::string& log)
{
    std::string text;
    if (std::FILE* f = std::fopen(log.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (line[0] != '\n')
                text = line;
        std::fclose(f);
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.empty() ? text : ": " + text;
}

// Ends a daemon that has not ended by itself: SIGTERM, then SIGKILL when
// that is not heeded within five seconds, which fails the running test
// (naming what the daemon served).
void terminateDaemon(pid_t daemon, const std::string& what)
{
    ::kill(daemon, SIGTERM);
    if (!waitForChild(daemon, 500)) {
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
        failRunningTest(what + " did not end and was killed");
    }
}

// Unmounts the FUSE card at path, patiently. When it cannot be, fails the
// running test (naming the card), detaches it lazily and returns false: its
// daemon must then be stopped at once, as it would wait for the holder.
bool unmountFuseCard(const std::string& fusermount, const std::string& path, const std::string& card)
{
    std::string said;
    if (unmountPatiently(quoted(fusermount) + " -u " + quoted(path), said))
        return true;
    failRunningTest(card + " at " + path + " cannot be unmounted: " + said);
    if (!runCommand(quoted(fusermount) + " -uz " + quoted(path), &said))
        failRunningTest("nor detached lazily: " + said);
    return false;
}

}  // namespace

bool runCommand(const std::string& command, std::string* output)
{
    std::FILE* pipe = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return false;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output != nullptr)
            output->append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool unmountFusePatiently(const std::string& path, std::string& said)
{
    return unmountPatiently("fusermount -u " + quoted(path), said);
}

bool isMountPoint(const std::string& path)
{
    struct stat inside {}, outside {};
    if (::stat(path.c_str(), &inside) != 0)
        return errno == ENOTCONN;  // a FUSE mount whose daemon is gone
    const std::string parent = path + "/..";
    return ::stat(parent.c_str(), &outside) == 0 && inside.st_dev != outside.st_dev;
}

std::string findTool(const std::string& name)
{
    // Debian keeps the tools for making and mounting file systems among the
    // administrator's programs, which a normal user's PATH leaves out.
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    folders += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= folders.size()) {
        std::size_t to = folders.find(':', from);
        if (to == std::string::npos)
            to = folders.size();
        const std::string folder = folders.substr(from, to - from);
        from = to + 1;
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool rootCasesRequired()
{
    const char* required = std::getenv("SNIMKOVNA_REQUIRE_ROOT_CASES");
    return ::geteuid() == 0 && required != nullptr && std::strcmp(required, "1") == 0;
}

void failWhenRequiredAsRoot(const std::string& what, const std::string& whyNot)
{
    if (rootCasesRequired())
        failRunningTest(what + " cannot be had as root (" + whyNot
                        + "), and SNIMKOVNA_REQUIRE_ROOT_CASES=1 allows no case that needs it to skip");
}

TmpfsMount::TmpfsMount(std::uint64_t sizeBytes) : path_(makeTempFolder("tmpfs"))
{
    mount(sizeBytes);
    if (!mounted_)
        failWhenRequiredAsRoot("a tmpfs", whyNot_);
}

TmpfsMount::TmpfsMount(const std::string& where, std::uint64_t sizeBytes) : path_(where), ownsFolder_(false)
{
    ::mkdir(path_.c_str(), 0755);
    mount(sizeBytes);
    if (!mounted_)
        failWhenRequiredAsRoot("a tmpfs", whyNot_);
}

void TmpfsMount::mount(std::uint64_t sizeBytes)
{
    if (::geteuid() != 0) {
        whyNot_ = "mounting a tmpfs needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
    if (path_.empty() || ::mount("snimkovna-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        whyNot_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

bool TmpfsMount::remountReadOnly()
{
    if (!mounted_)
        return false;
    if (::mount("snimkovna-test", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
        failWhenRequiredAsRoot("a read-only tmpfs", std::strerror(errno));
        return false;
    }
    return true;
}

void TmpfsMount::detach()
{
    if (!mounted_)
        return;
    // Unmounted already by what the test exercised, or taken away here.
    if (isMountPoint(path_) && ::umount2(path_.c_str(), MNT_DETACH) != 0)
        failRunningTest("the tmpfs at " + path_ + " cannot be unmounted: " + std::strerror(errno));
    mounted_ = false;
}

TmpfsMount::~TmpfsMount()
{
    detach();
    if (ownsFolder_ && !path_.empty())
        ::rmdir(path_.c_str());
}

FatCardMount::FatCardMount(std::uint64_t sizeBytes, const std::string& place)
{
    mount(sizeBytes, place);
    if (!mounted_)
        failWhenRequiredAsRoot("a FAT card through fusefat", whyNot_);
}

void FatCardMount::mount(std::uint64_t sizeBytes, const std::string& place)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "no usable /dev/fuse";
        return;
    }
    const std::string fusefat = findTool("fusefat");
    const std::string mkfs = findTool("mkfs.vfat");
    fusermount_ = findTool("fusermount");
    const std::pair<const char*, const std::string*> tools[] = {
        {"fusefat", &fusefat}, {"mkfs.vfat", &mkfs}, {"fusermount", &fusermount_}};
    for (const auto& [tool, where] : tools) {
        if (where->empty()) {
            whyNot_ = std::string(tool) + " is not installed";
            return;
        }
    }
    const std::string folder = makeTempFolder("card");
    if (folder.empty()) {
        whyNot_ = "cannot make a temporary folder";
        return;
    }
    image_ = folder + ".img";
    log_ = folder + ".log";
    path_ = folder;
    if (!place.empty()) {
        // The temporary folder only names the image.
        ::rmdir(folder.c_str());
        std::string pattern = testFolderPattern(place, "card");
        if (::mkdtemp(pattern.data()) == nullptr) {
            path_.clear();
            whyNot_ = "cannot make a folder in " + place;
            return;
        }
        path_ = pattern;
    }
    if (!run("truncate -s " + std::to_string(sizeBytes) + " " + quoted(image_))
        || !run(quoted(mkfs) + " " + quoted(image_))) {
        whyNot_ = "cannot make a FAT image";
        return;
    }
    // In the foreground, as a child of the test: its end can be waited
    // for, and it cannot outlive the test.
    const pid_t test = ::getpid();
    std::fflush(nullptr);
    daemon_ = ::fork();
    if (daemon_ == 0) {
        // Should the test die without its destructors (SIGKILL, a crash),
        // fusefat is told to end, and takes its mount with it. (Told at the
        // end of the thread that forks: in the tests, the main one.)
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != test)
            ::_exit(1);
        // fusefat writes a line for every call it serves to its standard
        // error: into a log of its own, not into the test's output, where
        // it would run into the test's own words (a skip's reason).
        const int null = ::open("/dev/null", O_RDWR);
        const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(log >= 0 ? log : null, STDERR_FILENO);
        ::execl(fusefat.c_str(), "fusefat", "-f", "-o", "rw+", image_.c_str(), path_.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (daemon_ < 0) {
        whyNot_ = std::string("cannot start fusefat: ") + std::strerror(errno);
        return;
    }
    for (int i = 0; i < 500; ++i) {  // up to ten seconds on a busy machine
        if (isMountPoint(path_)) {
            mounted_ = true;
            return;
        }
        if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
            daemon_ = -1;
            whyNot_ = "fusefat cannot mount the image" + lastWordsOf(log_);
            return;
        }
        ::usleep(20000);
    }
    whyNot_ = "the FAT image did not appear as a mount";
    stopDaemon(0);  // it may yet come up: it must not stay behind
}

void FatCardMount::stopDaemon(int patienceHundredths)
{
    if (daemon_ <= 0)
        return;
    // Unmounted, fusefat ends by itself; a lazily detached card only once
    // its last holder lets go, and SIGTERM ends it all the same. One that
    // died of a signal nobody sent it (a crash) had left the card giving
    // every call an I/O error: that is said, not only what the test saw.
    int status = 0;
    if (waitForChild(daemon_, patienceHundredths, &status)) {
        if (WIFSIGNALED(status)) {
            // Also on standard error: a test already failed by what it saw
            // may not report a second failure.
            const std::string why = "fusefat serving " + path_ + " died of signal " + std::to_string(WTERMSIG(status))
                                  + " (" + ::strsignal(WTERMSIG(status)) + ")" + lastWordsOf(log_);
            std::fprintf(stderr, "%s\n", why.c_str());
            failRunningTest(why);
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "fusefat serving %s ended with status %d%s\n", path_.c_str(), WEXITSTATUS(status),
                         lastWordsOf(log_).c_str());
        }
    } else {
        terminateDaemon(daemon_, "fusefat for " + path_);
    }
    daemon_ = -1;
}

FatCardMount::~FatCardMount()
{
    // The program under test may have unmounted it already ("Vysunout").
    if (mounted_ && isMountPoint(path_) && !unmountFuseCard(fusermount_, path_, "the FAT card"))
        stopDaemon(0);  // something holds it: fusefat would wait for it
    stopDaemon(1000);
    if (!path_.empty())
        ::rmdir(path_.c_str());
    if (!image_.empty())
        ::unlink(image_.c_str());
    if (!log_.empty())
        ::unlink(log_.c_str());
}

bool UDisksTurn::take()
{
    // Four minutes in all, within QtTest's five for a case.
    constexpr int patienceTenths = 2400;
    const char* path = "/tmp/snimkovna-udisks.lock";
    lock_ = ::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (lock_ < 0) {
        whyNot_ = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    int tenths = 0;
    for (; ::flock(lock_, LOCK_EX | LOCK_NB) != 0; ++tenths) {
        if (errno != EWOULDBLOCK || tenths == patienceTenths) {
            whyNot_ = std::string("cannot lock ") + path + ": " + std::strerror(errno);
            return false;
        }
        ::usleep(100000);
    }
    // The system's own udisksd is on the system bus; one that a test
    // started, on the bus the test gave it, ends with that test.
    for (;; ++tenths) {
        pid_t another = 0;
        for (const pid_t pid : processesNamed("udisksd")) {
            const std::optional<bool> ofATest = startedWith(pid, "DBUS_SYSTEM_BUS_ADDRESS");
            if (!ofATest)
                continue;  // gone already
            if (!*ofATest) {
                whyNot_ = "the system's own udisksd is running (process " + std::to_string(pid) + ")";
                return false;
            }
            another = pid;
        }
        if (another == 0)
            return true;
        if (tenths >= patienceTenths) {
            whyNot_ = "the udisksd of another test (process " + std::to_string(another) + ") did not end";
            return false;
        }
        ::usleep(100000);
    }
}

UDisksTurn::~UDisksTurn()
{
    if (lock_ >= 0)
        ::close(lock_);
}

TestCardMount::TestCardMount(const std::vector<std::string>& faults, const std::string& mountPoint)
{
#ifndef SNIMKOVNA_TEST_CARD
    (void)faults;
    (void)mountPoint;
    whyNot_ = "snimkovna-test-card was not built (libfuse3's development files were missing)";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "no usable /dev/fuse";
        return;
    }
    fusermount_ = findTool("fusermount3");
    if (fusermount_.empty()) {
        whyNot_ = "fusermount3 is not installed";
        return;
    }
    backing_ = makeTempFolder("card-backing");
    if (mountPoint.empty())
        path_ = makeTempFolder("card");
    else if (::mkdir(mountPoint.c_str(), 0755) == 0)
        path_ = mountPoint;
    if (backing_.empty() || path_.empty()) {
        whyNot_ = "cannot make a temporary folder";
        return;
    }
    std::vector<std::string> arguments = {SNIMKOVNA_TEST_CARD};
    arguments.insert(arguments.end(), faults.begin(), faults.end());
    arguments.push_back(backing_);
    arguments.push_back(path_);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t test = ::getpid();
    std::fflush(nullptr);
    daemon_ = ::fork();
    if (daemon_ == 0) {
        // It must not outlive the test, whatever ends the test.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != test)
            ::_exit(1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (daemon_ < 0) {
        whyNot_ = std::string("cannot start snimkovna-test-card: ") + std::strerror(errno);
        return;
    }
    for (int i = 0; i < 500; ++i) {
        if (isMountPoint(path_)) {
            mounted_ = true;
            return;
        }
        if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
            daemon_ = -1;
            whyNot_ = "snimkovna-test-card cannot mount";
            return;
        }
        ::usleep(20000);
    }
    whyNot_ = "the test card did not appear as a mount";
    stopDaemon(0);
#endif
}

void TestCardMount::stopDaemon(int patienceHundredths)
{
    if (daemon_ <= 0)
        return;
    if (!waitForChild(daemon_, patienceHundredths))
        terminateDaemon(daemon_, "snimkovna-test-card for " + path_);
    daemon_ = -1;
}

TestCardMount::~TestCardMount()
{
    if (mounted_ && isMountPoint(path_) && !unmountFuseCard(fusermount_, path_, "the test card"))
        stopDaemon(0);
    stopDaemon(1000);
    if (!path_.empty())
        ::rmdir(path_.c_str());
    if (!backing_.empty())
        runCommand("rm -rf " + quoted(backing_));
}

ImageMount::ImageMount(std::string type, std::uint64_t sizeBytes, std::string options, std::string formatOptions)
    : type_(std::move(type))
{
    make(sizeBytes, options, formatOptions);
    if (!mounted_)
        failWhenRequiredAsRoot("a disk image of " + type_, whyNot_);
}

void ImageMount::make(std::uint64_t sizeBytes, const std::string& options, const std::string& formatOptions)
{
    if (::geteuid() != 0) {
        whyNot_ = "mounting a disk image needs root";
        return;
    }
    const bool ntfs = type_ == "ntfs";
    const bool exfat = type_ == "exfat";
    const std::string mkfs = ntfs ? "mkntfs" : "mkfs." + type_;
    if (!hasTool(mkfs) || (ntfs && !hasTool("ntfs-3g")) || (!ntfs && !hasTool("losetup"))
        || (exfat && !hasTool("mount.exfat-fuse"))) {
        whyNot_ = mkfs + (ntfs ? " or ntfs-3g" : exfat ? ", losetup or mount.exfat-fuse" : " or losetup")
                + " is not installed";
        return;
    }
    if ((ntfs || exfat) && ::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "no usable /dev/fuse";
        return;
    }
    std::string pattern = testFolderPattern(imageParent(), type_);
    if (::mkdtemp(pattern.data()) == nullptr) {
        whyNot_ = "cannot make a temporary folder under " + imageParent();
        return;
    }
    path_ = pattern;
    image_ = path_ + ".img";
    std::string format;
    if (type_ == "ext4")  // no lazy initialisation: nothing may write to the image behind the test's back
        format = "mkfs.ext4 -q -F -b 4096 -I 256 -E lazy_itable_init=0,lazy_journal_init=0 ";
    else if (type_ == "xfs")
        format = "mkfs.xfs -q -f ";
    else if (type_ == "btrfs")
        format = "mkfs.btrfs -q -f ";
    else if (ntfs)
        format = "mkntfs -F -Q -q ";
    else if (exfat)
        format = "mkfs.exfat ";
    std::string log;
    if (format.empty() || !runCommand("truncate -s " + std::to_string(sizeBytes) + " " + quoted(image_))
        || !runCommand(format + (formatOptions.empty() ? "" : formatOptions + " ") + quoted(image_), &log)) {
        whyNot_ = "cannot make a " + type_ + " image: " + log;
        return;
    }
    attachAndMount(options);
}

bool ImageMount::attachAndMount(const std::string& options)
{
    std::string log;
    if (type_ == "ntfs") {
        if (!runCommand("ntfs-3g " + (options.empty() ? "" : "-o " + quoted(options) + " ") + quoted(image_) + " "
                            + quoted(path_),
                        &log)) {
            whyNot_ = "ntfs-3g cannot mount the image: " + log;
            return false;
        }
        mounted_ = true;
        return true;
    }
    std::string device;
    if (!runCommand("losetup --find --show " + quoted(image_), &device)) {
        whyNot_ = "no free loop device: " + device;
        return false;
    }
    while (!device.empty() && (device.back() == '\n' || device.back() == ' '))
        device.pop_back();
    device_ = device;
    // exFAT through FUSE, as the kernel here has no exfat: exfat-fuse, run
    // by root, serves only a block device.
    const std::string mount = type_ == "exfat" ? "mount.exfat-fuse" : "mount -t " + type_;
    if (!runCommand(mount + (options.empty() ? "" : " -o " + quoted(options)) + " " + quoted(device_) + " "
                        + quoted(path_),
                    &log)) {
        whyNot_ = "cannot mount the " + type_ + " image: " + log;
        run("losetup -d " + quoted(device_));
        device_.clear();
        return false;
    }
    mounted_ = true;
    return true;
}

void ImageMount::unmount()
{
    if (mounted_ && isMountPoint(path_)) {
        const bool fuse = type_ == "ntfs" || type_ == "exfat";
        std::string said;
        if (!unmountPatiently((fuse ? "fusermount -u " : "umount ") + quoted(path_), said)) {
            failRunningTest("the " + type_ + " image at " + path_ + " cannot be unmounted: " + said);
            if (!runCommand((fuse ? "fusermount -uz " : "umount -l ") + quoted(path_), &said))
                failRunningTest("nor detached lazily: " + said);
        }
    }
    mounted_ = false;
    if (!device_.empty()) {
        // After a lazy unmount the device is freed once the file system goes.
        std::string said;
        if (!runCommand("losetup -d " + quoted(device_), &said))
            failRunningTest("the loop device " + device_ + " cannot be detached: " + said);
        device_.clear();
    }
}

ImageMount::~ImageMount()
{
    unmount();
    if (!path_.empty())
        ::rmdir(path_.c_str());
    if (!image_.empty())
        ::unlink(image_.c_str());
}

std::unique_ptr<ImageMount> ImageMount::recover(const std::string& type, const std::string& imageCopy,
                                                std::string& log)
{
    std::unique_ptr<ImageMount> m(new ImageMount());
    m->type_ = type;
    m->image_ = imageCopy;
    m->path_ = imageCopy + ".mnt";
    ::mkdir(m->path_.c_str(), 0755);
    if (type == "ext4") {
        // Exit status 1 and 2: errors were found and mended.
        if (!runCommand("e2fsck -fy " + quoted(imageCopy) + "; test $? -lt 4", &log)) {
            m->whyNot_ = "e2fsck could not mend the copy";
            return m;
        }
    }
    if (type == "btrfs") {
        run("btrfs device scan --forget");
        if (!runCommand("btrfs check --readonly " + quoted(imageCopy), &log)) {
            m->whyNot_ = "btrfs check found faults";
            return m;
        }
    }
    // xfs: the copy is a clone of a file system this machine may still
    // know; nouuid lets it mount all the same. Mounting replays the log.
    if (!m->attachAndMount(type == "xfs" ? "nouuid" : ""))
        return m;
    if (type == "xfs") {
        m->unmount();
        if (!runCommand("xfs_repair -n " + quoted(imageCopy), &log)) {
            m->whyNot_ = "xfs_repair -n found faults";
            return m;
        }
        m->attachAndMount("nouuid");
    }
    return m;
}

}  // namespace snimkovna::test
