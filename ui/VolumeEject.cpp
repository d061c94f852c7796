// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/VolumeEject.h"

#include "archive/Catalogue.h"

#include "ui/BackgroundThreads.h"
#include "ui/MountTable.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QVariantMap>

#include <exception>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;
}  // namespace

// The aliases are needed here because the macro takes one argument, and the comma inside
// QMap<QString, QVariantMap> would split it in two. The macro also has to stand outside namespace
// snimkovna, as it specializes a template of Qt's.
Q_DECLARE_METATYPE(InterfaceMap)
Q_DECLARE_METATYPE(ManagedObjects)

namespace snimkovna {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
// Used both as a key in the interface map of each listed object and as the interface the Unmount
// call is addressed to.
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
// Unmounting writes out what the card still has to take; a slow card with
// much to write may take minutes.
constexpr int kUnmountTimeoutMs = 10 * 60 * 1000;
// Covers the object listing and the power-off alike. Running out ends the listing as
// Lookup::NoService, but after the power-off it changes nothing, as that answer is not looked at.
constexpr int kQueryTimeoutMs = 30 * 1000;

// Ends in a colon and a space, so that callers append the reason directly.
std::string quotedCaption(const std::string& caption)
{
    return formatted(_("The card “%s” cannot be ejected: "), caption.c_str());
}

// Throws, so it belongs only in work that offThread() or step() runs: both turn the exception into
// the error text of the ejection.
[[noreturn]] void refuse(const std::string& caption, const std::string& why)
{
    throw std::runtime_error(quotedCaption(caption) + why);
}

// The card is still in use: say by what, where the processes can be seen.
// Reads every process's open files, so never on the window's thread.
std::string busyText(const std::string& caption, dev_t device)
{
    const std::vector<mounts::VolumeUser> users = mounts::usersOf(device);
    std::string text = _("it is still in use");
    if (!users.empty()) {
        text += " (";
        constexpr std::size_t kNamed = 6;
        // The first six users are named and the rest counted: with eight users the text lists six,
        // parted by semicolons, and ends with "and 2 more".
        for (std::size_t i = 0; i < users.size() && i < kNamed; ++i)
            text += (i ? "; " : "")
                  + formatted(_("%s, process %d"), users[i].name.c_str(), static_cast<int>(users[i].pid));
        if (users.size() > kNamed)
            text += "; " + formatted(_("and %zu more"), users.size() - kNamed);
        text += ")";
    }
    return quotedCaption(caption) + text + ". " + _("Close whatever is using it and try again.");
}

// For code already on a background thread, since busyText() is slow. On the window's thread the
// member function of the same name does the same without blocking.
[[noreturn]] void refuseBusy(const std::string& caption, dev_t device)
{
    throw std::runtime_error(busyText(caption, device));
}

// Looks for the words in an error message, for instance "Device or resource busy". Both callers
// have a second sign of a busy volume beside it, as the wording alone may not tell.
bool mentionsBusy(const std::string& text)
{
    return text.find("busy") != std::string::npos || text.find("in use") != std::string::npos;
}

void registerTypes()
{
    // The initializer of the local static runs on the first call only, so each later ejection
    // passes straight through.
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    (void)registered;
}

// Turns a D-Bus array of byte arrays into strings without decoding them, so that paths which are
// no UTF-8 still compare equal. A missing property comes as an invalid variant and gives an empty
// list.
std::vector<std::string> byteStrings(const QVariant& value)
{
    QByteArrayList list;
    // A nested D-Bus value may arrive still marshalled, as a QDBusArgument to be read out, or
    // already converted to the Qt type.
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument >> list;
    } else {
        list = value.value<QByteArrayList>();
    }
    std::vector<std::string> result;
    for (QByteArray bytes : list) {
        // Each path ends in a zero byte that the mount table's spelling does not have:
        // "/media/card" comes as 12 bytes and is kept as 11. Left on, it would make every
        // comparison fail.
        if (bytes.endsWith('\0'))
            bytes.chop(1);
        result.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return result;
}

// Unpacks the same two forms as byteStrings(). A missing property gives an empty path, which then
// matches no listed object.
QDBusObjectPath objectPathOf(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>()) {
        QDBusObjectPath path;
        value.value<QDBusArgument>() >> path;
        return path;
    }
    return value.value<QDBusObjectPath>();
}

// NotManaged means the service answered but lists no such mount point; NoService means there was
// no usable answer. For a volume that is no FUSE mount of the user's own they lead to different
// messages.
enum class Lookup { Found, NotManaged, NoService };

}  // namespace

// Stands outside the unnamed namespace because member functions of VolumeEjection take it as a
// parameter. canPowerOff stays false unless the drive is listed and says otherwise.
struct UDisksVolume {
    QDBusObjectPath block;
    QDBusObjectPath drive;
    bool canPowerOff = false;
};

namespace {

// Looks for the object whose file system is mounted at exactly mountPoint, byte for byte, and
// fills found only with Lookup::Found. The text in why is set only with NoService and may be
// empty.
Lookup parseManagedObjects(const QDBusMessage& reply, const std::string& mountPoint, UDisksVolume& found,
                           std::string& why)
{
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
        // A missing interface or property yields an empty default at each step of the chain, so an
        // object without a drive is still found and can be unmounted; it is merely not powered
        // off.
        found.drive = objectPathOf(interfaces.value(kBlock).value(QStringLiteral("Drive")));
        const auto drive = objects.constFind(found.drive);
        if (drive != objects.cend())
            found.canPowerOff = drive->value(kDrive).value(QStringLiteral("CanPowerOff")).toBool();
        return Lookup::Found;
    }
    return Lookup::NotManaged;
}

void ejectOwnFuse(const mounts::MountEntry& mount, const std::string& caption)
{
    // The older fusermount is tried only when fusermount3 could not be started. A fusermount3 that
    // ran and failed has given its answer, and that one is reported.
    mounts::CommandResult result = mounts::runCommand({"fusermount3", "-u", mount.mountPoint});
    if (!result.started)
        result = mounts::runCommand({"fusermount", "-u", mount.mountPoint});
    if (!result.started)
        refuse(caption, _("fusermount3 (package fuse3) is not installed."));
    if (result.exitStatus == 0)
        return;
    // An error text without the known words still counts as busy when some process is found using
    // the device.
    if (mentionsBusy(result.errorOutput) || !mounts::usersOf(mount.device).empty())
        refuseBusy(caption, mount.device);
    refuse(caption, result.errorOutput);
}

// The text of an error that ended a step of the ejection.
std::string failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return _("Unknown error");
    }
}

}  // namespace

namespace {

bool ejectable(const std::optional<mounts::MountEntry>& mount)
{
    return mount && (mounts::isOwnFuseMount(*mount) || mounts::isRemovableDevice(*mount));
}

}  // namespace

// Answers from the kind and the mount table alone, or gives nothing when symbolic links in the
// path would have to be followed, which can hang on a dead mount. A caller that gets nothing has
// to ask canEject() where waiting is allowed.
std::optional<bool> canEjectWithoutWaiting(ShellKind kind, const std::string& path)
{
    if (kind == ShellKind::Volume)
        return path != "/";
    if (kind == ShellKind::Computer || path == "/")
        return false;
    bool needsLinks = false;
    const auto mount = mounts::mountAtAsSpelled(path, needsLinks);
    if (needsLinks)
        return std::nullopt;
    return ejectable(mount);
}

// May wait on the disk, because mountAt() is asked for whatever the quick answer leaves open.
bool canEject(ShellKind kind, const std::string& path)
{
    if (const std::optional<bool> known = canEjectWithoutWaiting(kind, path))
        return *known;
    return ejectable(mounts::mountAt(path));
}

// Only stores its arguments; start() sets the work going. Results come back through queued calls,
// so finished can be connected before or right after start().
VolumeEjection::VolumeEjection(std::string mountPoint, const QString& caption, QObject* parent)
    : QObject(parent), requested_(std::move(mountPoint)), caption_(caption.toStdString()), handOver_(this)
{
}

VolumeEjection::~VolumeEjection()
{
    // A thread still on a disk reaches nobody from here on.
    handOver_.cut();
}

// Calls handler with the reply, an error reply or a timeout included, so each handler has to check
// the type itself. The watcher is a child of this object: when the ejection is destroyed, the
// handler is never called.
template <class Handler>
void VolumeEjection::whenAnswered(const QDBusPendingCall& call, Handler handler)
{
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, handler = std::move(handler)](QDBusPendingCallWatcher*) {
                // Not a plain delete: the watcher is just emitting this signal, and its reply is
                // still read on the next line.
                watcher->deleteLater();
                step([&] { handler(watcher->reply()); });
            });
}

void VolumeEjection::step(const std::function<void()>& work)
{
    // An error in a step ends the ejection with it, so that the tree that
    // waits for the end shows it and takes input again.
    try {
        work();
    } catch (...) {
        finish(failureText(std::current_exception()));
    }
}

// Runs work on a background thread and then done on the window's thread, with the error text or an
// empty one. Work must capture copies, never this, since it may outlive the ejection; done may use
// this, as it runs only while the hand-over stands.
void VolumeEjection::offThread(std::function<std::string()> work, std::function<void(const std::string&)> done)
{
    // Reaches this only while it lives: the hand-over is cut when it goes.
    auto stepped = [this, done = std::move(done)](const std::string& error) { step([&] { done(error); }); };
    // Owned by background::, which joins it when the application object
    // goes; a thread that hangs on a dead mount holds up neither the window
    // nor the end of the program, and touches nothing but its own data.
    background::start([to = handOver_.sender(), work = std::move(work), done = std::move(stepped)]() mutable {
        std::string error;
        try {
            error = work();
        } catch (const std::exception& failure) {
            error = failure.what();
        } catch (...) {
            error = _("Unknown error");
        }
        // While the program is ending the result is dropped, not posted.
        if (!background::ending())
            to.post([done = std::move(done), error = std::move(error)]() { done(error); });
    });
}

void VolumeEjection::start()
{
    // Shared by both steps: the background thread fills it before its result is posted, and
    // prepared() reads it only after that, so the two never touch it at once.
    auto mount = std::make_shared<std::optional<mounts::MountEntry>>();
    offThread(
        [mount, requested = requested_, caption = caption_]() -> std::string {
            *mount = mounts::mountAt(requested);
            if (!*mount)
                return {};
            // The program's own current folder must not hold the card.
            struct stat here {};
            // A process whose current folder lies on the volume keeps it busy, so this one moves
            // to the root first. When even that fails, the ejection ends with the busy text.
            if (::stat(".", &here) == 0 && here.st_dev == (*mount)->device && ::chdir("/") != 0)
                return busyText(caption, (*mount)->device);
            return {};
        },
        [this, mount](const std::string& error) { prepared(*mount, error); });
}

void VolumeEjection::prepared(const std::optional<mounts::MountEntry>& mount, const std::string& error)
{
    if (!error.empty() || !mount) {
        finish(error);  // nothing mounted there: nothing left to eject
        return;
    }
    // Set only from here on. Every later step relies on it, and finish() reports its mount point
    // instead of the requested path.
    mount_ = std::make_unique<mounts::MountEntry>(*mount);
    // FUSE mounts of the user's own need no system service; fuseblk ones are
    // UDisks's when it mounted them.
    if (mounts::isOwnFuseMount(*mount_) && mount_->fsType != "fuseblk")
        unmountOwnFuse();
    else
        askUDisks();
}

void VolumeEjection::askUDisks()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // True here only for fuseblk mounts, as prepared() sends the user's other FUSE mounts straight
    // to unmountOwnFuse(). For these, a service that is absent or does not know the volume is no
    // failure: fusermount is tried instead.
    const bool ownFuse = mounts::isOwnFuseMount(*mount_);
    auto noService = [this, ownFuse](const std::string& why) {
        if (!ownFuse) {
            finish(quotedCaption(caption_) + _("the UDisks2 service (package udisks2) is not available")
                   + (why.empty() ? "" : ": " + why));
            return;
        }
        unmountOwnFuse();
    };
    if (!bus.isConnected()) {
        noService(bus.lastError().message().toStdString());
        return;
    }
    registerTypes();
    const QDBusMessage query = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/UDisks2"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
        QStringLiteral("GetManagedObjects"));
    // Compared with the mount point from the mount table, not with the requested path, which may
    // be spelled differently or lie deeper in the volume.
    whenAnswered(bus.asyncCall(query, kQueryTimeoutMs), [this, ownFuse, noService](const QDBusMessage& reply) {
        UDisksVolume volume;
        std::string why;
        switch (parseManagedObjects(reply, mount_->mountPoint, volume, why)) {
        case Lookup::Found:
            unmountThroughUDisks(volume);
            break;
        case Lookup::NotManaged:
            if (!ownFuse)
                finish(quotedCaption(caption_) + _("the UDisks2 service does not manage this volume."));
            else
                unmountOwnFuse();
            break;
        case Lookup::NoService:
            noService(why);
            break;
        }
    });
}

void VolumeEjection::unmountThroughUDisks(const UDisksVolume& volume)
{
    QDBusMessage unmount = QDBusMessage::createMethodCall(kService, volume.block.path(), kFilesystem,
                                                          QStringLiteral("Unmount"));
    unmount << QVariantMap();  // never forced
    // The volume is captured by copy: the reference points to a local of the handler in
    // askUDisks(), gone long before the answer comes.
    whenAnswered(QDBusConnection::systemBus().asyncCall(unmount, kUnmountTimeoutMs),
                 [this, volume](const QDBusMessage& reply) {
                     if (reply.type() == QDBusMessage::ErrorMessage) {
                         const std::string message = reply.errorMessage().toStdString();
                         if (reply.errorName() == QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy")
                             || mentionsBusy(message))
                             refuseBusy();
                         else
                             finish(quotedCaption(caption_) + message);
                         return;
                     }
                     powerOff(volume);
                 });
}

void VolumeEjection::powerOff(const UDisksVolume& volume)
{
    // The file system is off the card: it may be pulled out now. Powering
    // the drive off is what makes its light go out; when another of its
    // partitions is still mounted the drive stays on, and that is no error.
    if (volume.drive.path() == QStringLiteral("/") || !volume.canPowerOff) {
        finish({});
        return;
    }
    QDBusMessage powerOff = QDBusMessage::createMethodCall(kService, volume.drive.path(), kDrive,
                                                           QStringLiteral("PowerOff"));
    powerOff << QVariantMap();
    // Success and error end alike, without an error text, because the unmounting has already
    // succeeded.
    whenAnswered(QDBusConnection::systemBus().asyncCall(powerOff, kQueryTimeoutMs),
                 [this](const QDBusMessage&) { finish({}); });
}

void VolumeEjection::unmountOwnFuse()
{
    offThread(
        [mount = *mount_, caption = caption_]() -> std::string {
            ejectOwnFuse(mount, caption);
            return {};
        },
        [this](const std::string& error) { finish(error); });
}

void VolumeEjection::refuseBusy()
{
    // Gathering the users takes a thread of its own; the busy text comes back as the result of the
    // work and so as the error of the ejection.
    offThread([device = mount_->device, caption = caption_]() { return busyText(caption, device); },
              [this](const std::string& error) { finish(error); });
}

// The one exit of every path, on the window's thread. An empty error means success, and only the
// first call emits, so a step that throws after the end cannot report a second one. Path and text
// go out as bytes, since a mount point need not be UTF-8.
void VolumeEjection::finish(const std::string& error)
{
    if (finished_)
        return;
    finished_ = true;
    const std::string& where = mount_ ? mount_->mountPoint : requested_;
    emit finished(QByteArray(where.data(), static_cast<qsizetype>(where.size())),
                  QByteArray(error.data(), static_cast<qsizetype>(error.size())));
}

VolumeEvents& VolumeEvents::instance()
{
    static VolumeEvents events;
    return events;
}

}  // namespace snimkovna
