// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A desktop notification for a user who has looked away from the window
// (org.freedesktop.Notifications), with the program's icon and name.

#include <QString>

#include <cstddef>

namespace snimkovna {

// Sends the notification and returns at once; without a session bus or a
// notification service nothing happens.
void notifyDesktop(const QString& summary);

// "Přesunuto 198 snímků, na místě zůstaly 2 snímky." and its other forms.
QString runSummaryLine(std::size_t moved, std::size_t stayed);

}  // namespace snimkovna
