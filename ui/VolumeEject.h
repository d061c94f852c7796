// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Vysunout" in the folder trees' menu: unmounting a card or disk and, where
// the drive allows it, powering it off, the way the desktop's file managers
// do it: through UDisks2 on the system bus for the devices it manages, with
// fusermount for a FUSE mount of the user's own.

#include "ui/ShellNamespace.h"
#include "ui/ThreadHandOver.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QDBusPendingCall;

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace snimkovna {

// Whether the menu offers to eject the entry: a drive under "Počítač" other
// than "/", or a folder that is the mount point of a removable device or of
// the user's own FUSE mount. Resolves the folder's links, which may wait on
// a disk: not on the window's thread.
bool canEject(ShellKind kind, const std::string& path);
// The same from the mount table alone, for the window's thread; nothing
// when only the folder's links can tell.
std::optional<bool> canEjectWithoutWaiting(ShellKind kind, const std::string& path);

namespace mounts {
struct MountEntry;
}
struct UDisksVolume;

// Unmounts the file system mounted at mountPoint and powers its drive off
// where it can be; a file system that is still in use is left mounted. An
// unmount may wait minutes for a slow card, and a look at a dead network or
// FUSE mount may hang, so none of it runs on the window's thread: the calls
// to UDisks2 go out without waiting, and fusermount, the mount table and
// the processes' open files are seen to on a thread of its own. finished
// comes once, on the window's thread.
class VolumeEjection : public QObject {
    Q_OBJECT
public:
    // caption names the volume in an error text.
    VolumeEjection(std::string mountPoint, const QString& caption, QObject* parent);
    ~VolumeEjection() override;
    void start();

signals:
    // error: the text for the error display, in the user's language,
    // empty when the volume is gone. mountPoint: as the kernel spells it (links resolved), the given
    // one when nothing was mounted there.
    void finished(const QByteArray& mountPoint, const QByteArray& error);

private:
    void prepared(const std::optional<mounts::MountEntry>& mount, const std::string& error);
    void askUDisks();
    void unmountThroughUDisks(const UDisksVolume& volume);
    void powerOff(const UDisksVolume& volume);
    void unmountOwnFuse();
    void refuseBusy();
    void finish(const std::string& error);
    // Runs work on a thread of its own; then its outcome, an error text or
    // none, goes to done on the window's thread, unless this is gone by then.
    void offThread(std::function<std::string()> work, std::function<void(const std::string&)> done);
    // Calls handler with the reply once the D-Bus call has come back.
    template <class Handler>
    void whenAnswered(const QDBusPendingCall& call, Handler handler);
    // Runs one step on the window's thread; an error it throws finishes the
    // ejection with its text.
    void step(const std::function<void()>& work);

    std::string requested_;
    std::string caption_;
    std::unique_ptr<mounts::MountEntry> mount_;
    bool finished_ = false;
    ThreadHandOver handOver_;  // last: cut first
};

// Told of every volume ejected, so that all folder trees and combo boxes
// drop it.
class VolumeEvents : public QObject {
    Q_OBJECT
public:
    static VolumeEvents& instance();

signals:
    void volumeEjected(const QByteArray& mountPoint);
};

}  // namespace snimkovna
