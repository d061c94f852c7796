// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program started in a child process to be watched from outside: its
// standard output comes through a pipe, its errors go to /dev/null, and the
// test decides when to signal it and reaps it itself.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace snimkovna::test {

// What a shell command writes on its standard output, whole; its exit
// status in *status when asked for (-1 for a command that did not exit).
std::string commandOutput(const std::string& command, int* status = nullptr);

class ChildProgram {
public:
    // argv[0] is the program's path. beforeExec, when given, runs in the
    // child just before the exec: to set a variable, to ask to be traced.
    explicit ChildProgram(const std::vector<std::string>& argv, const std::function<void()>& beforeExec = {});
    // Closes this end of the pipe; reaping the child is the caller's part.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Reads up to the end of the first line (snimkovna-move's start notice:
    // the folders are checked and the listing is about to be taken), or to
    // the end of the output when it ends before one.
    void readFirstLine();
    // Reads until every writer has closed the pipe.
    void readToEnd();
    const std::string& output() const { return output_; }

private:
    bool readSome();

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

}  // namespace snimkovna::test
