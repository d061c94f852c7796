// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Vysunout" in the folder trees' menu: unmounting a card or disk and, where
// the drive allows it, powering it off, the way the desktop's file managers
// do it: through UDisks2 on the system bus for the devices it manages, with
// fusermount for a FUSE mount of the user's own.

#include "ui/ShellNamespace.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <string>

namespace snimkovna {

// Whether the menu offers to eject the entry: a drive under "Počítač" other
// than "/", or a folder that is the mount point of a removable device or of
// the user's own FUSE mount.
bool canEject(ShellKind kind, const std::string& path);

// Unmounts the file system mounted at mountPoint and powers its drive off
// where it can be. A file system that is still in use is left mounted.
// Throws std::runtime_error with the Czech text for the error display;
// caption names the volume there. Returns the mount point as the kernel
// spells it (links resolved), the given one when nothing was mounted there.
std::string ejectVolume(const std::string& mountPoint, const QString& caption);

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
