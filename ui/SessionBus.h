// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop session's message bus, for the little the window tells the
// desktop (taskbar progress, a notification). Not every session has one.

namespace snimkovna {

// Whether QDBusConnection::sessionBus() is connected; tried on first use
// and never again after a failure. Never asked at start-up: only what a
// run shows needs the bus.
bool sessionBusReachable();

}  // namespace snimkovna
