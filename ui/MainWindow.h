// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: two folder pickers side by side, the move button and the
// check button between them, a status box under each side.

#include "ui/Controls.h"
#include "ui/FolderComboBox.h"
#include "ui/FolderTree.h"

#include <QObject>

namespace snimkovna {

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

    void moveClicked();
    void routeCheckClicked();
};

// The one main window while the program runs.
extern MainWindow* mainWindow;

}  // namespace snimkovna
