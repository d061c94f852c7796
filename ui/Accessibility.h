// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a screen reader says about the window: a name for every control that
// tells which side it belongs to, and where Qt's own accessible objects fall
// short, ones of our own: a folder combo box named for its side rather than
// by its value, a status box that is read-only and nothing else, and the
// notices and the error display as alerts that carry their text.

class QModelIndex;
class QProgressBar;
class QString;
class QTreeView;

namespace snimkovna {

class MainWindow;

// Once per process, before the first accessible object is asked for.
void installAccessibleInterfaces();

// Names and descriptions of the window's controls.
void describeForScreenReaders(MainWindow& form);

// A progress bar whose value a screen reader hears at a listener's pace:
// Qt's own news of each new value is held back (a screen reader would read
// out a percentage every few seconds), and the bar's value in words is
// announced when announceProgress is called. Asked, the bar answers its
// value and its text in words at any time.
void pacedForScreenReaders(QProgressBar& bar);
// The bar's value as a screen reader reads it, in words.
void setSpokenValue(QProgressBar& bar, const QString& text);
void announceProgress(QProgressBar& bar);

// What a screen reader is told of one entry of a tree, which Qt's own tree
// does not tell: that the entry has the focus (as the tree gains it), that
// it was expanded or collapsed, that what it says of its reading changed.
enum class EntryNews { Focus, Expansion, ReadingState };
void tellScreenReader(QTreeView& tree, const QModelIndex& entry, EntryNews news);

}  // namespace snimkovna
