// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DesktopNotification.h"

#include "archive/Catalogue.h"
#include "ui/Application.h"
#include "ui/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace snimkovna {

QString runSummaryLine(std::size_t moved, std::size_t stayed)
{
    if (moved == 0 && stayed == 0)
        return QString::fromUtf8(_("There were no pictures in the camera folder."));
    // Two halves, each with its own plural form.
    const std::string movedText = moved == 0 ? std::string(_("No pictures were moved"))
                                             : formatted(P_("%zu picture moved", "%zu pictures moved", moved), moved);
    const std::string stayedText =
        stayed == 0 ? std::string(_("none left in place"))
                    : formatted(P_("%zu left in place", "%zu left in place", stayed), stayed);
    // TRANSLATORS: "3 pictures moved, 1 stayed in place."
    return QString::fromStdString(formatted(_("%s, %s."), movedText.c_str(), stayedText.c_str()));
}

void notifyDesktop(const QString& summary)
{
    if (!sessionBusReachable())
        return;
    const QString desktopEntry = QGuiApplication::desktopFileName();
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon (the installed icon's theme name),
    // summary, body, actions, hints, expire_timeout (the server's default).
    notify << Application::title() << 0u << desktopEntry << summary << QString() << QStringList()
           << QVariantMap{{QStringLiteral("desktop-entry"), desktopEntry}} << -1;
    // The reply (or the error of a missing service) is not waited for: the
    // window must not hang on a notification server.
    QDBusConnection::sessionBus().send(notify);
}

}  // namespace snimkovna
