// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The butterfly, drawn from the one SVG picture at build time in every size
// it is shown in, at 1x and 2x.

#include <QIcon>
#include <QPixmap>

namespace snimkovna {

// Transparent background, size logical pixels square, with pixels of its own
// for the device pixel ratio (set on the pixmap).
QPixmap butterflyPixmap(int size, qreal devicePixelRatio = 1);
// The 16, 24, 32, 64 and 128 pixel images together, and their pixels for
// the application's device pixel ratio when that is above 1.
QIcon butterflyIcon();

}  // namespace snimkovna
