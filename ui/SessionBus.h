// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop session's message bus, for the little the window tells the
// desktop (taskbar progress, a notification). Not every session has one.

class QDBusConnection;

namespace snimkovna {

// The session bus, connected on first use and never again tried after a
// failure; nullptr when the session has none. Never at start-up: only what
// a run shows needs it.
QDBusConnection* sessionBusIfAny();

}  // namespace snimkovna
