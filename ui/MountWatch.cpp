// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MountWatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace snimkovna {

MountWatch::MountWatch(QObject* parent) : QObject(parent)
{
    fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    // The kernel remembers, per open file, the last change a poll saw: each
    // change is told once, and reading the file is not needed for that.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { emit changed(); });
}

MountWatch::~MountWatch()
{
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace snimkovna
