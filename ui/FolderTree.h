// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder tree of a folder picker: Desktop at the top, folders only,
// subfolders read when an entry is first opened and kept from then on.

#include "ui/ShellNamespace.h"

#include <QPersistentModelIndex>
#include <QString>
#include <QTimer>
#include <QTreeView>

#include <string>
#include <vector>

class QMenu;
class QProcess;

namespace snimkovna {

class ShellFolderModel;
class FolderComboBox;

// One entry on the way from the Desktop down to a folder.
struct ShellChainStep {
    ShellKey key;
    QString caption;
};
using ShellChain = std::vector<ShellChainStep>;

class FolderTree : public QTreeView {
    Q_OBJECT
public:
    explicit FolderTree(QWidget* parent);

    // Path text of the selected folder, computed at each call; empty when
    // nothing is selected.
    std::string path() const;

    void setFolderComboBox(FolderComboBox* comboBox);
    FolderComboBox* folderComboBox() const { return comboBox_; }

    ShellFolderModel* shellModel() const { return model_; }
    QModelIndex selectedEntry() const;
    // The selected entry's way from the Desktop; just the Desktop when
    // nothing is selected.
    ShellChain selectedChain() const;

    // Opens the way to the entry and selects it; when the tree does not list
    // it, leaves the tree with nothing selected. Entries on the way that were
    // never read are read first, off the window's thread, so the outcome
    // comes later, as followedComboBox; a choice made meanwhile (a new
    // one, or a selection by the user) drops this one. Tells the combo box
    // nothing.
    // A choice made for the user rather than by them (a folder given at
    // start, a card that came in) keeps the selection where it was when the
    // tree does not list the entry.
    enum class WhenMissing { ClearSelection, KeepSelection };
    void followComboBox(const ShellKeyPath& keys, WhenMissing whenMissing = WhenMissing::ClearSelection);
    bool isFollowing() const { return !following_.empty(); }

    // The menu a right-click opens for an entry; the caller owns it.
    QMenu* contextMenuFor(const QModelIndex& index);

    // What the menu's commands do. Opening reports a failure in the error
    // display, also one that the opener finds out only after it started;
    // the opener is returned then, so that a caller can wait for its verdict.
    // A new folder is made off the window's thread; its name is edited in
    // place once it is there, and a failure goes to the error display.
    QProcess* openInFileManager(const QModelIndex& index);
    void createFolderIn(const QModelIndex& index);
    void startRename(const QModelIndex& index);
    void rereadSubfolders(const QModelIndex& index);
    // Starts unmounting the volume at the entry (and powering its drive off
    // where it can be). The window keeps painting but takes no input until
    // it is over; a refusal then goes to the error display.
    void ejectVolumeAt(const QModelIndex& index);
    bool isEjecting() const { return ejecting_; }

    // A volume that went away (ejected, unmounted) leaves the tree; a
    // selection on it is dropped (selectionLostWithVolume), one elsewhere
    // stays where it was.
    void forgetVolume(const std::string& mountPoint);

signals:
    void ejectFinished();
    void selectionLostWithVolume();
    // The user picked an entry: by mouse or keyboard in the tree (the
    // combo box says so of its own).
    void chosenByUser();
    // found: the entry was reached and is selected now.
    void followedComboBox(bool found);

public:

    // The in-place editor's text is given to the disk only after the
    // editor has closed, so that the error display of a refused name does
    // not meet an editor still open; the disk's answer comes later.
    void renameLater(const QModelIndex& index, const QString& newName);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void selectEntry(const QModelIndex& index);
    // Where a menu asked for from the keyboard opens: at the entry's caption,
    // inside the part of the tree that is shown.
    QPoint keyboardMenuPosition(const QModelIndex& index);

    // A screen reader hears the entry that has the focus: its expansion and
    // what it says of its reading, which Qt's tree does not tell.
    void tellOfExpansion(const QModelIndex& index);
    void tellReadingState();
    static constexpr int kReadingStateSettleMs = 400;
    QTimer readingStateTimer_;
    QPersistentModelIndex toldEntry_;
    QString toldReadingState_;

    void continueFollowing();
    void subfoldersArrived(const QModelIndex& index);
    // The new folder is on the disk: its name is edited in place.
    void folderCreated(const QModelIndex& index, const std::string& name);

    ShellFolderModel* model_;
    ShellKeyPath following_;
    // A folder made in a parent whose subfolders are still coming: renamed
    // in place once its entry is in.
    QPersistentModelIndex renameParent_;
    std::string renameKey_;
    FolderComboBox* comboBox_ = nullptr;
    bool followingComboBox_ = false;
    WhenMissing whenMissing_ = WhenMissing::ClearSelection;
    bool ejecting_ = false;
};

}  // namespace snimkovna
