// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder tree's own lazy model. It reads a folder's subfolders when the
// entry is first opened and keeps that list: it never watches the disk. The
// reading happens on FolderReader's threads; meanwhile the entry shows a
// row "Načítání…", and an entry that has not answered after a while says so
// ("Neodpovídá") until it does.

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
    // How far a key path leads among the entries read so far: to its end
    // (Found), to an entry whose subfolders were never read (Unread, at is
    // that entry), or to an entry that does not list the next step (Missing).
    struct Walk {
        enum State { Found, Unread, Missing } state = Missing;
        QModelIndex at;
    };
    Walk walk(const ShellKeyPath& keys) const;
    // The entry for a key path when all of it has been read; invalid else.
    QModelIndex find(const ShellKeyPath& keys) const;

    // First reading of an entry's subfolders, started here and finished when
    // they arrive (subfoldersArrived); nothing happens when they were read or
    // are being read. An entry that cannot be read loses its expand button.
    void readSubfolders(const QModelIndex& index);
    // Reads the subfolders again on the user's request: entries that are gone
    // drop out, new ones come in, the ones that stay keep what was read below.
    void rereadSubfolders(const QModelIndex& index);
    // Whether a reading of the entry's subfolders or a look at the entry
    // itself is under way.
    bool isReading(const QModelIndex& index) const;
    // Whether a reading of the entry's subfolders is under way (a look at
    // the entry itself aside): what it brings comes with subfoldersArrived.
    bool isListing(const QModelIndex& index) const;
    // The mount table changed: "Počítač", where its drives were read, reads
    // them again (off the window's thread), taking in the new ones.
    void followMountTable();
    // Shown as not answering: asked for more than FolderReader::kNoAnswerMs ago.
    bool isSilent(const QModelIndex& index) const;
    bool isPlaceholder(const QModelIndex& index) const;
    // What the entry says of its reading, as a screen reader hears it with
    // its caption: "Neodpovídá", "Načítání…" while its subfolders are on
    // their way, else nothing.
    QString readingState(const QModelIndex& index) const;

    // Both go to the disk on FolderReader's threads and come back later: a
    // folder made is announced by folderCreated, a rename by folderRenamed,
    // a failure by changeFailed with the text for the error display. What
    // can be refused without the disk throws std::runtime_error with that
    // text at once. Meanwhile the entry (the parent of a new folder) is
    // changing, takes no second change, and shows as not answering after
    // FolderReader::kNoAnswerMs. A new folder's entry comes in when it has
    // been made if the parent's subfolders were read, else with them.
    void createFolder(const QModelIndex& parent, const QString& name);
    QModelIndex childByKey(const QModelIndex& parent, ShellKind kind, const std::string& key) const;
    void renameFolder(const QModelIndex& index, const QString& newName);
    bool canRename(const QModelIndex& index) const;
    bool isChanging(const QModelIndex& index) const;

    // Drops every drive and folder entry at or below the path, as after a
    // volume mounted there has been ejected; the fixed entries stay.
    void removeEntriesUnder(const std::string& path);
    static bool isAtOrBelow(const std::string& path, const std::string& top);
    // Whether a drive or folder entry lies at or below the path.
    bool hasEntriesUnder(const std::string& path) const;
    bool isFileSystemFolder(const QModelIndex& index) const;

    static QString loadingText();
    static QString silentText();
    // What a caption is followed by while its entry does not answer.
    static QString silentSuffix();

signals:
    // The entry's subfolders are in (or could not be read).
    void subfoldersArrived(const QModelIndex& index);
    // name: the new folder's name bytes, as made under parent.
    void folderCreated(const QModelIndex& parent, const QByteArray& name);
    void folderRenamed(const QModelIndex& index);
    void changeFailed(const QByteArray& error);

private:
    struct Node;
    Node* node(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* n) const;
    std::unique_ptr<Node> makeFolder(Node* parent, const std::string& name, bool expandable) const;
    std::vector<std::unique_ptr<Node>> fixedChildren(Node* parent);
    void startReading(Node* n);
    void listingNews(Node* n);
    void volumesNews(Node* n);
    void probeNews(Node* n);
    void silenceNews(Node* n);
    void startProbe(Node* n);
    void creationNews(Node* parent);
    void renameNews(Node* n, const std::string& newBytes, const QString& newName);
    void applyProbes(Node* n);
    void replaceLoadingRow(Node* n, std::vector<std::unique_ptr<Node>> children);
    void mergeChildren(Node* n, std::vector<std::unique_ptr<Node>> fresh);
    void finishReading(Node* n, bool readable);
    void removeChild(Node* parent, std::size_t at);
    void insertSorted(Node* parent, std::unique_ptr<Node> child);
    void setExpandable(Node* n, bool expandable);
    void dropExpandButton(Node* n);
    void removeEntriesUnder(Node* parent, const std::string& path);

    std::unique_ptr<Node> root_;  // invisible: holds the Desktop entry only
};

}  // namespace snimkovna
