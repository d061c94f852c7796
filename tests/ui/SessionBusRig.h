// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private session bus for a window test, and a listener on it that plays
// the desktop: it records the taskbar's LauncherEntry signals and answers
// org.freedesktop.Notifications.Notify as a notification server would.

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace uitest {

struct LauncherUpdate {
    QString uri;
    QVariantMap properties;
};

struct Notification {
    QString appName;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
};

class SessionBusRig : public QObject {
    Q_OBJECT
public:
    // Starts dbus-daemon with a bare configuration (no activatable services)
    // and points DBUS_SESSION_BUS_ADDRESS at it, before anything in the
    // process has used the session bus.
    SessionBusRig();
    ~SessionBusRig() override;
    SessionBusRig(const SessionBusRig&) = delete;
    SessionBusRig& operator=(const SessionBusRig&) = delete;

    bool ok() const { return ok_; }
    const QString& whyNot() const { return whyNot_; }

    // Returns once everything the program sent on the process's session bus
    // connection before this call has reached the listener: a call of ours
    // on that same connection, answered after it. No clock involved.
    void sync();

    std::vector<LauncherUpdate> updates;
    std::vector<Notification> notifications;
    void clear();

public slots:
    void launcherEntryUpdate(const QString& uri, const QVariantMap& properties);

private:
    friend class NotificationServer;
    friend class SyncPoint;
    QProcess daemon_;
    QString configFile_;
    std::unique_ptr<QDBusConnection> listener_;
    bool ok_ = false;
    QString whyNot_;
};

}  // namespace uitest
