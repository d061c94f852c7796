// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Kernel settings (/proc/sys files) that a test changes for the whole
// machine, put back by a guardian process that outlives the test. A test
// killed with SIGKILL (what CTest's and CI's timeouts send) runs no
// destructor and no signal handler, and CTest kills the test's whole tree of
// processes; so the guardian is no child of the test: it is forked twice,
// in a session of its own, and does the writing itself. It puts back what
// it changed once the test's end of the pipe closes, however the test ended.

#include <sys/types.h>

#include <string>

namespace faults {

class SystemSettings {
public:
    SystemSettings();
    // Puts every setting back; a setting that cannot be put back fails the
    // running test, naming it.
    ~SystemSettings();
    SystemSettings(const SystemSettings&) = delete;
    SystemSettings& operator=(const SystemSettings&) = delete;

    // False when the guardian could not be started (whyNot says why).
    bool ok() const { return toGuardian_ >= 0; }
    const std::string& whyNot() const { return whyNot_; }
    // Writes value to the /proc/sys file at path, its old value noted by
    // the guardian first; false, with whyNot, when it could not.
    bool set(const std::string& path, const std::string& value);

private:
    std::string ask(const std::string& line);

    int toGuardian_ = -1;
    int fromGuardian_ = -1;
    std::string whyNot_;
};

}  // namespace faults
