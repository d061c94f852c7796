// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder combo box above a folder tree: the Desktop, its entries, the
// computer's drives and the way to the tree's selected folder. Only a choice
// from the list moves the tree; typed text is not read as a path. The drives
// and the Desktop's folders are read afresh at every rebuild, off the
// window's thread: the list shows what was read last and is rebuilt when the
// new reading comes in.

#include "ui/FolderReader.h"
#include "ui/FolderTree.h"
#include "ui/ShellNamespace.h"

#include <QComboBox>

#include <memory>
#include <string>
#include <vector>

namespace snimkovna {

class FolderComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit FolderComboBox(QWidget* parent);

    void setFolderTree(FolderTree* tree);
    FolderTree* folderTree() const { return tree_; }

    // Rebuilds the list for the tree's selection and asks the disk afresh
    // for the drives and the Desktop's folders.
    void followTree();
    // The mount table changed: the drives are read again for the list.
    void readVolumesAgain();
    // Whether a reading for the list is under way.
    bool isReading() const { return volumesRead_ || desktopRead_; }

    ShellKeyPath keyPathAt(int row) const;
    int depthAt(int row) const;

    void hidePopup() override;

signals:
    // The user picked an entry from the list or typed into the text field.
    void chosenByUser();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        ShellKeyPath keys;
        QString caption;
        ShellKind kind;
    };
    void rebuild(const ShellChain& chain);
    void chosen(int row);
    void readAfresh();
    // Rebuilds with a new reading, keeping the current entry and typed text.
    void refreshList();
    void volumesIn();
    void desktopIn();

    FolderTree* tree_ = nullptr;
    std::vector<Entry> entries_;
    ShellChain chain_;
    int chosenRow_ = -1;
    bool stale_ = false;
    // What the last readings found, and the readings under way.
    std::vector<VolumeCandidate> volumes_;
    std::vector<std::string> desktopFolders_;
    std::unique_ptr<FolderSubscription> volumesRead_;
    bool volumesAgain_ = false;  // asked for while a reading was under way
    std::unique_ptr<FolderSubscription> desktopRead_;
};

}  // namespace snimkovna
