// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildProgram.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace snimkovna::test {

std::string commandOutput(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr)
            *status = -1;
        return out;
    }
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    // A command ended by a signal has no exit code and is reported as -1.
    if (status != nullptr)
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

ChildProgram::ChildProgram(const std::vector<std::string>& argv, const std::function<void()>& beforeExec)
{
    // Built before the fork: the child only calls what is safe there.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execv needs the closing null pointer. It also counts in args.size(), so an empty argv gives
    // 1 and is refused below before a pipe is made.
    args.push_back(nullptr);
    int out[2];
    if (args.size() < 2 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start " + (argv.empty() ? std::string("a program") : argv[0]));
    // Flushed before the fork, or the child would inherit unwritten text and a flush there could
    // write it twice.
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        if (beforeExec)
            beforeExec();
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end had to be closed first: while it stayed open, reading would never
    // meet the end of the output.
    out_ = out[0];
    if (pid_ < 0) {
        ::close(out_);
        // A constructor that throws gets no destructor call, hence the close by hand just before.
        throw std::runtime_error("cannot fork for " + argv[0]);
    }
}

ChildProgram::~ChildProgram()
{
    ::close(out_);
}

bool ChildProgram::readSome()
{
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // The end of the output and a read error both stop the reading loops.
    if (n <= 0)
        return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

void ChildProgram::readFirstLine()
{
    // Reads come in blocks of up to 4096 bytes, so output_ may already hold text beyond the first
    // line.
    while (output_.find('\n') == std::string::npos && readSome()) {
    }
}

void ChildProgram::readToEnd()
{
    while (readSome()) {
    }
}

}  // namespace snimkovna::test
