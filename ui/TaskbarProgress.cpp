// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TaskbarProgress.h"

#include "ui/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

namespace snimkovna {

QString TaskbarProgress::applicationUri()
{
    // The desktop file name has to be set without its suffix, since ".desktop" is added here.
    return QStringLiteral("application://") + QGuiApplication::desktopFileName() + QStringLiteral(".desktop");
}

void TaskbarProgress::show(double fraction)
{
    // The fraction goes out as given; nothing here clamps it to the range.
    send(fraction, true);
    shown_ = true;
}

void TaskbarProgress::hide()
{
    // Keeps hide() silent on the bus unless show() came first, and repeated calls send nothing
    // more.
    if (!shown_)
        return;
    send(0.0, false);
    shown_ = false;
}

void TaskbarProgress::send(double fraction, bool visible)
{
    if (!sessionBusReachable())
        return;
    // The object path is ours to choose; listeners match on the interface.
    QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/cz/snimkovna/Snimkovna/LauncherEntry"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    // Both keys go into each update, so taking the bar down also resets it: progress 0 with
    // progress-visible false.
    update << applicationUri()
           << QVariantMap{{QStringLiteral("progress"), fraction}, {QStringLiteral("progress-visible"), visible}};
    QDBusConnection::sessionBus().send(update);  // queued: a signal waits for nobody
}

}  // namespace snimkovna
