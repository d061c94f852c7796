// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionBusRig.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdlib>

namespace uitest {

namespace {

// Starts a dbus-daemon on a throwaway configuration, puts its address into the environment and
// joins the bus as a listener with a notification server and a sync object. Construction stops at
// the first step that fails, leaving the reason in whyNot_ and ok_ false. What arrives is appended
// to the rig's public vectors, but only while this thread's event loop runs. A test therefore
// acts, calls sync(), and then reads the vectors.
const QString kListenerName = QStringLiteral("cz.snimkovna.test.Listener");
const QString kSyncPath = QStringLiteral("/cz/snimkovna/test/Sync");
const QString kSyncInterface = QStringLiteral("cz.snimkovna.test.Sync");

}  // namespace

// Made with the rig as its QObject parent, which deletes it, so the reference cannot outlive the
// rig. The class info sets the interface name callers must use.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServer(SessionBusRig& rig) : QObject(&rig), rig_(rig) {}

public slots:
    // The parameter types form the D-Bus signature susssasa{sv}i; changing one, even an unnamed
    // one, would keep callers from finding the method.
    uint Notify(const QString& appName, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        rig_.notifications.push_back({appName, icon, summary, body, hints});
        // The id is the count after adding, so the first is 1 and never the reserved 0. Numbering
        // starts again after clear().
        return static_cast<uint>(rig_.notifications.size());
    }

private:
    SessionBusRig& rig_;
};

class SyncPoint : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "cz.snimkovna.test.Sync")
public:
    using QObject::QObject;
public slots:
    // Empty on purpose: the reply Qt sends when it returns is all that sync() waits for.
    void Sync() {}
};

SessionBusRig::SessionBusRig()
{
    QTemporaryFile config(QStringLiteral("/tmp/snimkovna-bus-XXXXXX.conf"));
    // The object is local, so automatic removal would delete the file when the constructor
    // returns; the destructor removes it instead.
    config.setAutoRemove(false);
    if (!config.open()) {
        whyNot_ = QStringLiteral("cannot write the bus configuration");
        return;
    }
    configFile_ = config.fileName();
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();

    // With --nofork the daemon stays a direct child that kill() can reach, and --print-address
    // writes the address to the output read below.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                   QStringLiteral("--config-file=") + configFile_});
    if (!daemon_.waitForStarted()) {
        whyNot_ = QStringLiteral("dbus-daemon does not start (package dbus-daemon)");
        return;
    }
    QByteArray address;
    // The address may come in pieces, so reading goes on until the newline; a daemon that exits or
    // stays silent ends the loop too.
    while (!address.contains('\n') && daemon_.waitForReadyRead())
        address += daemon_.readAllStandardOutput();
    address = address.trimmed();
    if (address.isEmpty()) {
        whyNot_ = QStringLiteral("dbus-daemon printed no address");
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);

    // A named connection apart from sessionBus(), so that what the program sends really passes
    // through the daemon.
    listener_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("snimkovna-test-listener")));
    // The chain stops at the first refusal. In the connect call, the empty service and path accept
    // the signal from any sender and object.
    if (!listener_->isConnected() || !listener_->registerService(QStringLiteral("org.freedesktop.Notifications"))
        || !listener_->registerService(kListenerName)
        || !listener_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), new NotificationServer(*this),
                                      QDBusConnection::ExportAllSlots)
        || !listener_->registerObject(kSyncPath, new SyncPoint(this), QDBusConnection::ExportAllSlots)
        || !listener_->connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                               QStringLiteral("Update"), this,
                               SLOT(launcherEntryUpdate(QString, QVariantMap)))) {
        whyNot_ = QStringLiteral("the listener cannot take its place on the private bus");
        return;
    }
    ok_ = true;
}

SessionBusRig::~SessionBusRig()
{
    // Qt also keeps the connection under its name, so dropping the handle alone would not close
    // it. Both go before the daemon is killed.
    if (listener_) {
        listener_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("snimkovna-test-listener"));
    }
    daemon_.kill();
    daemon_.waitForFinished();
    if (!configFile_.isEmpty())
        QFile::remove(configFile_);
}

// Connected through its SLOT text, so a changed name or parameter must be changed there too; a
// mismatch shows only at run time.
void SessionBusRig::launcherEntryUpdate(const QString& uri, const QVariantMap& properties)
{
    updates.push_back({uri, properties});
}

void SessionBusRig::clear()
{
    updates.clear();
    notifications.clear();
}

void SessionBusRig::sync()
{
    // The listener lives on this thread, so the answer can only come while
    // this loop runs, after the messages queued before it.
    const QDBusMessage call = QDBusMessage::createMethodCall(kListenerName, kSyncPath, kSyncInterface,
                                                             QStringLiteral("Sync"));
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
    QEventLoop loop;
    connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // A quit sent before exec() would be lost and the loop would never end, hence the check. An
    // error reply also finishes the watcher.
    if (!watcher.isFinished())
        loop.exec();
}

}  // namespace uitest

#include "SessionBusRig.moc"
