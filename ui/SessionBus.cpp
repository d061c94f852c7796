// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SessionBus.h"

#include <QDBusConnection>

namespace snimkovna {

bool sessionBusReachable()
{
    // One try per process: without a bus, every later attempt would search
    // for one again (libdbus may even try to launch one) in the middle of a run.
    static const bool reachable = QDBusConnection::sessionBus().isConnected();
    return reachable;
}

}  // namespace snimkovna
