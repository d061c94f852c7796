// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One of the program's two output streams, written so that a failure
// there never touches the move: after the first failed write (a reader
// that went away, a full disk) nothing more is written to that stream, and
// the failure is kept for the end of the run to report.

#include <cstdio>
#include <string_view>

namespace snimkovna {

class OutputStream {
public:
    explicit OutputStream(std::FILE* file) : file_(file) {}

    void write(std::string_view text);
    void flush();
    // Flushes and closes the stream, as the last thing written to it.
    void close();

    bool failed() const { return error_ != 0; }
    // The errno of the first failure; 0 while none.
    int error() const { return error_; }
    // The reader went away (EPIPE): it chose to read no more, which is no
    // fault of the output.
    bool readerLeft() const;

private:
    void fail();

    std::FILE* file_;
    int error_ = 0;
    bool closed_ = false;
};

}  // namespace snimkovna
