// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a screen reader says about the window: a name for every control that
// tells which side it belongs to, and where Qt's own accessible objects fall
// short, ones of our own: a folder combo box named for its side rather than
// by its value, a status box that is read-only and nothing else, and the
// notices and the error display as alerts that carry their text.

namespace snimkovna {

class MainWindow;

// Once per process, before the first accessible object is asked for.
void installAccessibleInterfaces();

// Names and descriptions of the window's controls.
void describeForScreenReaders(MainWindow& form);

}  // namespace snimkovna
