// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SessionBus.h"

#include <QDBusConnection>

#include <optional>

namespace snimkovna {

QDBusConnection* sessionBusIfAny()
{
    // One try per process: without a bus, every later attempt would search
    // for one again (libdbus may even try to launch one) in the middle of a run.
    static std::optional<QDBusConnection> bus = [] {
        QDBusConnection connection = QDBusConnection::sessionBus();
        return connection.isConnected() ? std::optional<QDBusConnection>(connection) : std::nullopt;
    }();
    return bus ? &*bus : nullptr;
}

}  // namespace snimkovna
