// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemSettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace faults {

namespace {

// One line from the other end, without its newline; false at the end of
// the stream, on an error or when a signal interrupts the wait.
bool readLine(int fd, std::string& line)
{
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

void writeLine(int fd, const std::string& line)
{
    const std::string text = line + "\n";
    // MSG_NOSIGNAL: a guardian that is gone must not kill the test.
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

bool readSetting(const std::string& path, std::string& value)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return false;
    value.assign(buffer, static_cast<std::size_t>(n));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return true;
}

bool writeSetting(const std::string& path, const std::string& value)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    return ::close(fd) == 0 && ok;
}

extern "C" void interruptWait(int) {}

// The guardian: applies "path<TAB>value" lines, noting each path's first
// value; at "end", at the end of the stream (the test is gone, whatever
// ended it) or at SIGTERM it writes every noted value back and exits.
[[noreturn]] void guard(int test)
{
    struct sigaction interrupt {};
    interrupt.sa_handler = interruptWait;  // no SA_RESTART: the read returns
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &interrupt, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    struct Noted {
        std::string path;
        std::string old;
    };
    std::vector<Noted> noted;
    bool askedToEnd = false;
    std::string line;
    while (readLine(test, line)) {
        if (line == "end") {
            askedToEnd = true;
            break;
        }
        const std::size_t tab = line.find('\t');
        const std::string path = line.substr(0, tab);
        const std::string value = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        std::string old;
        if (!readSetting(path, old)) {
            writeLine(test, "cannot read " + path + ": " + std::strerror(errno));
            continue;
        }
        bool known = false;
        for (const Noted& n : noted)
            known = known || n.path == path;
        if (!known)
            noted.push_back({path, old});
        writeLine(test, writeSetting(path, value) ? "ok" : "cannot write " + path + ": " + std::strerror(errno));
    }
    std::string failed;
    std::string putBack;
    for (auto n = noted.rbegin(); n != noted.rend(); ++n) {
        if (writeSetting(n->path, n->old))
            putBack += " " + n->path + "=" + n->old;
        else
            failed += " " + n->path + " (" + std::strerror(errno) + ", was " + n->old + ")";
    }
    if (!askedToEnd && !noted.empty())
        std::fprintf(stderr, "the test ended without putting back what it changed; put back:%s%s%s\n",
                     putBack.c_str(), failed.empty() ? "" : "; CANNOT put back:", failed.c_str());
    writeLine(test, failed.empty() ? "put back" : "cannot put back" + failed);
    ::_exit(failed.empty() ? 0 : 1);
}

}  // namespace

SystemSettings::SystemSettings()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        whyNot_ = std::string("socketpair: ") + std::strerror(errno);
        return;
    }
    std::fflush(nullptr);
    const pid_t middle = ::fork();
    if (middle == 0) {
        // The grandchild is the guardian: its parent exits at once, so it
        // is no longer in the test's tree of processes when that is killed.
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        const int test = ::fcntl(ends[1], F_DUPFD, 3);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);  // stderr stays, for what it has to say
        ::dup2(test, 3);
        ::close_range(4, ~0u, 0);
        guard(3);
    }
    ::close(ends[1]);
    if (middle < 0) {
        whyNot_ = std::string("fork: ") + std::strerror(errno);
        ::close(ends[0]);
        return;
    }
    ::waitpid(middle, nullptr, 0);
    toGuardian_ = ends[0];
}

std::string SystemSettings::ask(const std::string& line)
{
    writeLine(toGuardian_, line);
    std::string reply;
    if (!readLine(toGuardian_, reply))
        return "the guardian is gone";
    return reply;
}

bool SystemSettings::set(const std::string& path, const std::string& value)
{
    if (!ok())
        return false;
    const std::string reply = ask(path + "\t" + value);
    if (reply == "ok")
        return true;
    whyNot_ = reply;
    return false;
}

SystemSettings::~SystemSettings()
{
    if (!ok())
        return;
    const std::string reply = ask("end");
    ::close(toGuardian_);
    if (reply != "put back")
        ADD_FAILURE() << "system settings: " << reply;
}

}  // namespace faults
