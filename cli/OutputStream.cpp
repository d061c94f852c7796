// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/OutputStream.h"

#include <cerrno>
#include <stdio_ext.h>

namespace snimkovna {

void OutputStream::write(std::string_view text)
{
    if (failed() || closed_ || text.empty())
        return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        fail();
}

void OutputStream::flush()
{
    if (failed() || closed_)
        return;
    errno = 0;
    if (std::fflush(file_) != 0)
        fail();
}

void OutputStream::close()
{
    if (closed_)
        return;
    flush();
    closed_ = true;
    // A stream that failed is closed all the same, its first error kept;
    // fclose also reports what only the close can tell (a file on NFS).
    errno = 0;
    if (std::fclose(file_) != 0 && !failed())
        fail();
}

bool OutputStream::readerLeft() const
{
    return error_ == EPIPE;
}

void OutputStream::fail()
{
    error_ = errno != 0 ? errno : EIO;
    // What stdio still holds must not be tried again at the exit.
    __fpurge(file_);
}

}  // namespace snimkovna
