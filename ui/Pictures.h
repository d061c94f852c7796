// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The butterfly, drawn from the one SVG picture in every size it is shown in.

#include <QIcon>
#include <QPixmap>

namespace snimkovna {

// Transparent background, drawn for the given edge length in pixels.
QPixmap butterflyPixmap(int size);
// The 16, 24, 32, 64 and 128 pixel images together.
QIcon butterflyIcon();

}  // namespace snimkovna
