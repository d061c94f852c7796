// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window under a dark desktop palette: the title, black by design, is
// drawn in the palette's text colour on a dark window colour, and the
// butterfly gets a light halo so that its dark antennae stay visible.

#include <QColor>
#include <QPixmap>

namespace snimkovna {

class MainWindow;

// Whether text in the palette's colours would be light on dark.
bool isDark(const QColor& background);

// The picture with a light rim around everything it covers, a rim of
// about radius logical pixels, in the given colour; the picture itself lies
// unchanged on top.
QPixmap withHalo(const QPixmap& picture, const QColor& colour, qreal radius);

// Sets the title's colour and the butterfly for the window's palette now and
// whenever the palette changes.
void followWindowPalette(MainWindow& form);

}  // namespace snimkovna
