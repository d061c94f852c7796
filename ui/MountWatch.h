// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tells when the mount table changes, a card mounted or unmounted, without
// looking at any disk: the kernel marks /proc/self/mountinfo with POLLPRI
// (and POLLERR) after every change, which the event loop waits for like
// for any other descriptor.

#include <QObject>

class QSocketNotifier;

namespace snimkovna {

class MountWatch : public QObject {
    Q_OBJECT
public:
    explicit MountWatch(QObject* parent = nullptr);
    ~MountWatch() override;
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

    // False where /proc cannot be opened: then nothing is ever told.
    bool watching() const { return fd_ >= 0; }

signals:
    // Once for one or more changes since the last time.
    void changed();

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace snimkovna
