// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: two folder pickers side by side, the move button and the
// check button between them, a status box under each side.

#include "archive/MoveRun.h"
#include "ui/Controls.h"
#include "ui/FolderComboBox.h"
#include "ui/FolderTree.h"

#include <QObject>

class QCheckBox;
class QProgressBar;

namespace snimkovna {

class FolderChoices;
class WindowHost;

// The stop button's caption, also its name for screen readers.
const char* stopCaption();

class MainWindow : public FixedLayoutWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Its controls, for reading. Each accessor hands out the field itself,
    // read-only, so that the thirteen fields of the window's face can be seen
    // to stand in their declared order.
    CommandButton* const& moveButton() const { return moveButton_; }
    CommandButton* const& routeCheckButton() const { return routeCheckButton_; }
    SideFrame* const& sourceFrame() const { return sourceFrame_; }
    SideFrame* const& archiveFrame() const { return archiveFrame_; }
    CaptionLabel* const& titleLabel() const { return titleLabel_; }
    PictureWidget* const& butterfly() const { return butterfly_; }
    CaptionLabel* const& creditLabel() const { return creditLabel_; }
    StatusLine* const& sourceStatus() const { return sourceStatus_; }
    StatusLine* const& archiveStatus() const { return archiveStatus_; }
    FolderTree* const& sourceTree() const { return sourceTree_; }
    FolderComboBox* const& sourceComboBox() const { return sourceComboBox_; }
    FolderComboBox* const& archiveComboBox() const { return archiveComboBox_; }
    FolderTree* const& archiveTree() const { return archiveTree_; }
    QProgressBar* runProgressBar() const { return runProgressBar_; }
    CommandButton* stopButton() const { return stopButton_; }
    // Below the buttons: each picture read off the card once more before it
    // is deleted (off until the user ticks it).
    QCheckBox* verifyCardBox() const { return verifyCardBox_; }
    QCheckBox* allMediaBox() const { return allMediaBox_; }

    // What the run's options below the buttons ask of a run.
    RunOptions runOptions() const;

    void moveClicked();
    void routeCheckClicked();

    // While a move runs: the progress bar and the stop button in place of
    // the check button, and the window busy for a screen reader.
    void showRunControls(bool running);
    bool busy() const { return busy_; }
    // A move or a route check is under way.
    bool runGoing() const { return activeHost_ != nullptr; }

    // What chooses folders besides the user: the folders given at start, a
    // card that comes in, a drive that goes.
    FolderChoices& folderChoices() const { return *folderChoices_; }

private:
    // The window's face, part by part, in the order in which it is made.
    void placeTitle(QWidget* face);
    void placeButtons(QWidget* face);
    void placeSourcePicker(QWidget* face);
    void placeArchivePicker(QWidget* face);
    void placeStatusBoxes(QWidget* face);
    void placeRunOptions(QWidget* face);
    void placeRunControls(QWidget* face);
    void setKeyboardOrder();

    CommandButton* moveButton_ = nullptr;
    CommandButton* routeCheckButton_ = nullptr;
    SideFrame* sourceFrame_ = nullptr;
    SideFrame* archiveFrame_ = nullptr;
    CaptionLabel* titleLabel_ = nullptr;
    PictureWidget* butterfly_ = nullptr;
    CaptionLabel* creditLabel_ = nullptr;
    StatusLine* sourceStatus_ = nullptr;
    StatusLine* archiveStatus_ = nullptr;
    FolderTree* sourceTree_ = nullptr;
    FolderComboBox* sourceComboBox_ = nullptr;
    FolderComboBox* archiveComboBox_ = nullptr;
    FolderTree* archiveTree_ = nullptr;

    // Shown only while a move runs, the stop button where the check button
    // stands, the bar between the two status boxes.
    QProgressBar* runProgressBar_ = nullptr;
    CommandButton* stopButton_ = nullptr;
    // The run's options: all media rather than "*.jpg" alone.
    QCheckBox* allMediaBox_ = nullptr;

    // What the user may ask of the next run.
    QCheckBox* verifyCardBox_ = nullptr;

    // The run of this moment: a click that reaches a button by a way that
    // passes the held input (a screen reader's action) starts nothing.
    WindowHost* activeHost_ = nullptr;
    bool busy_ = false;
    FolderChoices* folderChoices_ = nullptr;
};

}  // namespace snimkovna
