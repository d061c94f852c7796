// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder tree's own lazy model. It reads a folder's subfolders when the
// entry is first opened and keeps that list: it never watches the disk and
// never reads on a thread of its own.

#include "ui/ShellNamespace.h"

#include <QAbstractItemModel>

#include <memory>
#include <string>
#include <vector>

namespace snimkovna {

class ShellFolderModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit ShellFolderModel(QObject* parent = nullptr);
    ~ShellFolderModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QModelIndex desktopIndex() const;

    // The entry's path text: full path, "/" only for the root, the caption
    // of an entry that is no folder.
    std::string pathText(const QModelIndex& index) const;
    ShellKind kind(const QModelIndex& index) const;
    bool subfoldersRead(const QModelIndex& index) const;
    ShellKeyPath keyPath(const QModelIndex& index) const;
    // The entry for a key path, reading entries on the way that were never
    // read; invalid when one of them is not listed.
    QModelIndex find(const ShellKeyPath& keys);

    // First reading of an entry's subfolders; nothing happens when they were
    // read before. An entry that cannot be read loses its expand button.
    void readSubfolders(const QModelIndex& index);
    // Reads the subfolders again on the user's request: entries that are gone
    // drop out, new ones come in, the ones that stay keep what was read below.
    void rereadSubfolders(const QModelIndex& index);

    // Both throw std::runtime_error with the text for the error display.
    QModelIndex createFolder(const QModelIndex& parent, const QString& name);
    void renameFolder(const QModelIndex& index, const QString& newName);
    bool canRename(const QModelIndex& index) const;

    // Drops every drive and folder entry at or below the path, as after a
    // volume mounted there has been ejected; the fixed entries stay.
    void removeEntriesUnder(const std::string& path);
    static bool isAtOrBelow(const std::string& path, const std::string& top);
    bool isFileSystemFolder(const QModelIndex& index) const;

private:
    struct Node;
    Node* node(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* n) const;
    std::unique_ptr<Node> makeFolder(Node* parent, const ShellFolderEntry& entry) const;
    std::vector<std::unique_ptr<Node>> listChildren(Node* parent, bool& readable) const;
    void insertSorted(Node* parent, std::unique_ptr<Node> child);
    void dropExpandButton(Node* n);
    void removeEntriesUnder(Node* parent, const std::string& path);

    std::unique_ptr<Node> root_;  // invisible: holds the Desktop entry only
};

}  // namespace snimkovna
