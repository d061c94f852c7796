// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder combo box above a folder tree: the Desktop, its entries, the
// computer's drives and the way to the tree's selected folder. Only a choice
// from the list moves the tree; typed text is not read as a path.

#include "ui/FolderTree.h"
#include "ui/ShellNamespace.h"

#include <QComboBox>

#include <vector>

namespace snimkovna {

class FolderComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit FolderComboBox(QWidget* parent);

    void setFolderTree(FolderTree* tree);
    FolderTree* folderTree() const { return tree_; }

    // Rebuilds the list, read afresh from the disk, for the tree's selection.
    void followTree();

    ShellKeyPath keyPathAt(int row) const;
    int depthAt(int row) const;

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

    FolderTree* tree_ = nullptr;
    std::vector<Entry> entries_;
};

}  // namespace snimkovna
