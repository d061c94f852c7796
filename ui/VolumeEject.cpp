// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/VolumeEject.h"

#include "ui/MountTable.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QVariantMap>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;
}  // namespace

Q_DECLARE_METATYPE(InterfaceMap)
Q_DECLARE_METATYPE(ManagedObjects)

namespace snimkovna {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
// Unmounting writes out what the card still has to take; a slow card with
// much to write may take minutes.
constexpr int kUnmountTimeoutMs = 10 * 60 * 1000;
constexpr int kQueryTimeoutMs = 30 * 1000;

std::string quotedCaption(const QString& caption)
{
    return "Kartu „" + caption.toStdString() + "“ nelze vysunout: ";
}

[[noreturn]] void refuse(const QString& caption, const std::string& why)
{
    throw std::runtime_error(quotedCaption(caption) + why);
}

// The card is still in use: say by what, where the processes can be seen.
[[noreturn]] void refuseBusy(const QString& caption, dev_t device)
{
    const std::vector<mounts::VolumeUser> users = mounts::usersOf(device);
    std::string text = "stále se používá";
    if (!users.empty()) {
        text += " (";
        constexpr std::size_t kNamed = 6;
        for (std::size_t i = 0; i < users.size() && i < kNamed; ++i)
            text += (i ? "; " : "") + users[i].name + ", proces " + std::to_string(users[i].pid);
        if (users.size() > kNamed)
            text += "; a " + std::to_string(users.size() - kNamed) + " další";
        text += ")";
    }
    refuse(caption, text + ". Zavřete, co ji používá, a zkuste to znovu.");
}

bool mentionsBusy(const std::string& text)
{
    return text.find("busy") != std::string::npos || text.find("in use") != std::string::npos;
}

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    (void)registered;
}

std::vector<std::string> byteStrings(const QVariant& value)
{
    QByteArrayList list;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument >> list;
    } else {
        list = value.value<QByteArrayList>();
    }
    std::vector<std::string> result;
    for (QByteArray bytes : list) {
        if (bytes.endsWith('\0'))
            bytes.chop(1);
        result.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return result;
}

QDBusObjectPath objectPathOf(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>()) {
        QDBusObjectPath path;
        value.value<QDBusArgument>() >> path;
        return path;
    }
    return value.value<QDBusObjectPath>();
}

struct UDisksVolume {
    QDBusObjectPath block;
    QDBusObjectPath drive;
    bool canPowerOff = false;
};

enum class Lookup { Found, NotManaged, NoService };

Lookup findInUDisks(QDBusConnection& bus, const std::string& mountPoint, UDisksVolume& found, std::string& why)
{
    if (!bus.isConnected()) {
        why = bus.lastError().message().toStdString();
        return Lookup::NoService;
    }
    registerTypes();
    QDBusMessage query = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/UDisks2"),
                                                        QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                        QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus.call(query, QDBus::Block, kQueryTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        why = reply.errorMessage().toStdString();
        return Lookup::NoService;
    }
    const ManagedObjects objects = qdbus_cast<ManagedObjects>(reply.arguments().front());
    for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
        const InterfaceMap& interfaces = object.value();
        const auto filesystem = interfaces.constFind(kFilesystem);
        if (filesystem == interfaces.cend())
            continue;
        const std::vector<std::string> points = byteStrings(filesystem->value(QStringLiteral("MountPoints")));
        if (std::find(points.begin(), points.end(), mountPoint) == points.end())
            continue;
        found.block = object.key();
        found.drive = objectPathOf(interfaces.value(kBlock).value(QStringLiteral("Drive")));
        const auto drive = objects.constFind(found.drive);
        if (drive != objects.cend())
            found.canPowerOff = drive->value(kDrive).value(QStringLiteral("CanPowerOff")).toBool();
        return Lookup::Found;
    }
    return Lookup::NotManaged;
}

void ejectThroughUDisks(QDBusConnection& bus, const UDisksVolume& volume, const mounts::MountEntry& mount,
                        const QString& caption)
{
    QDBusMessage unmount = QDBusMessage::createMethodCall(kService, volume.block.path(), kFilesystem,
                                                          QStringLiteral("Unmount"));
    unmount << QVariantMap();  // never forced
    const QDBusMessage reply = bus.call(unmount, QDBus::Block, kUnmountTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const std::string message = reply.errorMessage().toStdString();
        if (reply.errorName() == QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy") || mentionsBusy(message))
            refuseBusy(caption, mount.device);
        refuse(caption, message);
    }
    // The file system is off the card: it may be pulled out now. Powering
    // the drive off is what makes its light go out; when another of its
    // partitions is still mounted the drive stays on, and that is no error.
    if (volume.drive.path() != QStringLiteral("/") && volume.canPowerOff) {
        QDBusMessage powerOff = QDBusMessage::createMethodCall(kService, volume.drive.path(), kDrive,
                                                               QStringLiteral("PowerOff"));
        powerOff << QVariantMap();
        bus.call(powerOff, QDBus::Block, kQueryTimeoutMs);
    }
}

void ejectOwnFuse(const mounts::MountEntry& mount, const QString& caption)
{
    mounts::CommandResult result = mounts::runCommand({"fusermount3", "-u", mount.mountPoint});
    if (!result.started)
        result = mounts::runCommand({"fusermount", "-u", mount.mountPoint});
    if (!result.started)
        refuse(caption, "chybí program fusermount3 (balíček fuse3).");
    if (result.exitStatus == 0)
        return;
    if (mentionsBusy(result.errorOutput) || !mounts::usersOf(mount.device).empty())
        refuseBusy(caption, mount.device);
    refuse(caption, result.errorOutput);
}

}  // namespace

bool canEject(ShellKind kind, const std::string& path)
{
    if (kind == ShellKind::Volume)
        return path != "/";
    if (kind == ShellKind::Computer || path == "/")
        return false;
    const auto mount = mounts::mountAt(path);
    return mount && (mounts::isOwnFuseMount(*mount) || mounts::isRemovableDevice(*mount));
}

std::string ejectVolume(const std::string& mountPoint, const QString& caption)
{
    const auto mount = mounts::mountAt(mountPoint);
    if (!mount)
        return mountPoint;  // already gone: nothing left to eject
    // The window's own current folder must not hold the card.
    struct stat here {};
    if (::stat(".", &here) == 0 && here.st_dev == mount->device && ::chdir("/") != 0)
        refuseBusy(caption, mount->device);

    // FUSE mounts of the user's own need no system service; fuseblk ones are
    // UDisks's when it mounted them.
    const bool ownFuse = mounts::isOwnFuseMount(*mount);
    if (ownFuse && mount->fsType != "fuseblk") {
        ejectOwnFuse(*mount, caption);
        return mount->mountPoint;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    UDisksVolume volume;
    std::string why;
    switch (findInUDisks(bus, mount->mountPoint, volume, why)) {
    case Lookup::Found:
        ejectThroughUDisks(bus, volume, *mount, caption);
        break;
    case Lookup::NotManaged:
        if (!ownFuse)
            refuse(caption, "služba UDisks2 tento svazek nespravuje.");
        ejectOwnFuse(*mount, caption);
        break;
    case Lookup::NoService:
        if (!ownFuse)
            refuse(caption, "služba UDisks2 (balíček udisks2) není dostupná" + (why.empty() ? "" : ": " + why));
        ejectOwnFuse(*mount, caption);
        break;
    }
    return mount->mountPoint;
}

VolumeEvents& VolumeEvents::instance()
{
    static VolumeEvents events;
    return events;
}

}  // namespace snimkovna
