// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: two folder pickers side by side, the move button and the
// check button between them, a status box under each side.

#include "ui/Controls.h"
#include "ui/FolderComboBox.h"
#include "ui/FolderTree.h"

#include <QObject>

class QProgressBar;

namespace snimkovna {

class WindowHost;

// The stop button's caption, also its name for screen readers.
const char* stopCaption();

class MainWindow : public FixedLayoutWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    CommandButton* moveButton;
    CommandButton* routeCheckButton;
    SideFrame* sourceFrame;
    SideFrame* archiveFrame;
    CaptionLabel* titleLabel;
    PictureWidget* butterfly;
    CaptionLabel* creditLabel;
    StatusLine* sourceStatus;
    StatusLine* archiveStatus;
    FolderTree* sourceTree;
    FolderComboBox* sourceComboBox;
    FolderComboBox* archiveComboBox;
    FolderTree* archiveTree;

    // Shown only while a move runs, the stop button where the check button
    // stands, the bar between the two status boxes.
    QProgressBar* runProgressBar;
    CommandButton* stopButton;

    void moveClicked();
    void routeCheckClicked();

    // While a move runs: the progress bar and the stop button in place of
    // the check button, and the window busy for a screen reader.
    void showRunControls(bool running);
    bool busy() const { return busy_; }

private:
    // The window's face, part by part, in the order in which it is made.
    void placeTitle(QWidget* face);
    void placeButtons(QWidget* face);
    void placeSourcePicker(QWidget* face);
    void placeArchivePicker(QWidget* face);
    void placeStatusBoxes(QWidget* face);
    void placeRunControls(QWidget* face);
    void setKeyboardOrder();

    // The run of this moment: a click that reaches a button by a way that
    // passes the held input (a screen reader's action) starts nothing.
    WindowHost* activeHost_ = nullptr;
    bool busy_ = false;
};

// The one main window while the program runs.
extern MainWindow* mainWindow;

}  // namespace snimkovna
