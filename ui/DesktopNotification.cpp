// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DesktopNotification.h"

#include "ui/Application.h"
#include "ui/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace snimkovna {

namespace {

enum class CzechCount { One, Few, Many };

// 1 snímek, 2–4 snímky, 0 and 5 on (21 and 22 included) snímků.
CzechCount czechCount(std::size_t n)
{
    if (n == 1)
        return CzechCount::One;
    if (n >= 2 && n <= 4)
        return CzechCount::Few;
    return CzechCount::Many;
}

QString pictures(std::size_t n)
{
    static const char* const forms[] = {"snímek", "snímky", "snímků"};
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(forms[static_cast<int>(czechCount(n))]);
}

}  // namespace

QString runSummaryLine(std::size_t moved, std::size_t stayed)
{
    if (moved == 0 && stayed == 0)
        return QStringLiteral("Ve složce fotoaparátu nebyl žádný snímek.");
    QString line;
    switch (czechCount(moved)) {
    case CzechCount::One:
        line = QStringLiteral("Přesunut ") + pictures(moved);
        break;
    case CzechCount::Few:
        line = QStringLiteral("Přesunuty ") + pictures(moved);
        break;
    case CzechCount::Many:
        line = moved == 0 ? QStringLiteral("Žádný snímek nebyl přesunut") : QStringLiteral("Přesunuto ") + pictures(moved);
        break;
    }
    line += QStringLiteral(", ");
    switch (czechCount(stayed)) {
    case CzechCount::One:
        line += QStringLiteral("na místě zůstal ") + pictures(stayed);
        break;
    case CzechCount::Few:
        line += QStringLiteral("na místě zůstaly ") + pictures(stayed);
        break;
    case CzechCount::Many:
        line += stayed == 0 ? QStringLiteral("na místě nezůstal žádný") : QStringLiteral("na místě zůstalo ") + pictures(stayed);
        break;
    }
    return line + QLatin1Char('.');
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
