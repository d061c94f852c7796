// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StandardStreams.h"

#include "archive/Catalogue.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace snimkovna {

namespace {

// Why a write to standard output failed, in the user's language: the usual
// ones in words a user knows, any other by its number.
std::string writeErrorText(int error)
{
    switch (error) {
    case ENOSPC:
        return _("no space left on device");
    case EDQUOT:
        return _("disk quota exceeded");
    case EFBIG:
        return _("file too large");
    case EIO:
        return _("read or write error");
    case EBADF:
        return _("the output is not open");
    default:
        return formatted(_("write error (error number %d)"), error);
    }
}

}  // namespace

StandardStreams::StandardStreams() : out_(stdout), err_(stderr) {}

int StandardStreams::close(int status)
{
    out_.close();
    const bool outLost = out_.failed() && !out_.readerLeft();
    if (outLost)
        err_.write(formatted(_("snimkovna-move: could not write to standard output: %s\n"),
                             writeErrorText(out_.error()).c_str()));
    err_.close();
    const bool errLost = err_.failed() && !err_.readerLeft();
    return (outLost || errLost) && status == 0 ? 1 : status;
}

}  // namespace snimkovna
