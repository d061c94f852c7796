// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ShellFolderModel.h"

#include <QApplication>
#include <QCursor>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace snimkovna {

struct ShellFolderModel::Node {
    ShellKind kind = ShellKind::Folder;
    std::string key;   // name bytes of a folder, mount point of a drive
    std::string path;  // path text
    QString caption;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    bool read = false;
    bool expandable = false;
    int row = 0;  // place among the parent's children, kept by renumber()
};

namespace {

// The wait cursor while the disk is read, as long as it takes.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Rows are asked for far more often than lists change.
template <class Node>
void renumber(Node* parent, std::size_t from = 0)
{
    for (std::size_t i = from; i < parent->children.size(); ++i)
        parent->children[i]->row = static_cast<int>(i);
}

std::string bytesOf(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace

ShellFolderModel::ShellFolderModel(QObject* parent) : QAbstractItemModel(parent), root_(std::make_unique<Node>())
{
    root_->read = true;
    auto desktop = std::make_unique<Node>();
    desktop->kind = ShellKind::Desktop;
    desktop->path = shell::desktopPath();
    desktop->caption = QString::fromUtf8(shell::kDesktopCaption);
    desktop->parent = root_.get();
    desktop->expandable = true;
    root_->children.push_back(std::move(desktop));
    // The Desktop opens at once, so its entries are read with the tree.
    readSubfolders(desktopIndex());
}

ShellFolderModel::~ShellFolderModel() = default;

ShellFolderModel::Node* ShellFolderModel::node(const QModelIndex& index) const
{
    if (!index.isValid())
        return root_.get();
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex ShellFolderModel::indexOf(const Node* n) const
{
    if (!n || n == root_.get())
        return {};
    return createIndex(n->row, 0, const_cast<Node*>(n));
}

QModelIndex ShellFolderModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* p = node(parent);
    if (column != 0 || row < 0 || !p->read || static_cast<std::size_t>(row) >= p->children.size())
        return {};
    return createIndex(row, 0, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex ShellFolderModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    return indexOf(node(child)->parent);
}

int ShellFolderModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const Node* p = node(parent);
    return p->read ? static_cast<int>(p->children.size()) : 0;
}

int ShellFolderModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool ShellFolderModel::hasChildren(const QModelIndex& parent) const
{
    const Node* p = node(parent);
    return p->read ? !p->children.empty() : p->expandable;
}

QVariant ShellFolderModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node* n = node(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return n->caption;
    case Qt::DecorationRole:
        return shell::icon(n->kind);
    default:
        return {};
    }
}

Qt::ItemFlags ShellFolderModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (canRename(index))
        f |= Qt::ItemIsEditable;
    return f;
}

QModelIndex ShellFolderModel::desktopIndex() const
{
    return indexOf(root_->children.front().get());
}

std::string ShellFolderModel::pathText(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    return node(index)->path;
}

ShellKind ShellFolderModel::kind(const QModelIndex& index) const
{
    return node(index)->kind;
}

bool ShellFolderModel::subfoldersRead(const QModelIndex& index) const
{
    return node(index)->read;
}

bool ShellFolderModel::isFileSystemFolder(const QModelIndex& index) const
{
    return index.isValid() && node(index)->kind != ShellKind::Computer;
}

bool ShellFolderModel::canRename(const QModelIndex& index) const
{
    // Only plain folders: the Desktop, the home folder and mount points are
    // places the desktop itself depends on.
    return index.isValid() && node(index)->kind == ShellKind::Folder;
}

ShellKeyPath ShellFolderModel::keyPath(const QModelIndex& index) const
{
    ShellKeyPath keys;
    for (const Node* n = node(index); n && n != root_.get(); n = n->parent)
        keys.insert(keys.begin(), ShellKey{n->kind, n->key});
    return keys;
}

QModelIndex ShellFolderModel::find(const ShellKeyPath& keys)
{
    Node* current = root_.get();
    for (const ShellKey& key : keys) {
        readSubfolders(indexOf(current));
        Node* next = nullptr;
        for (const auto& child : current->children) {
            if (child->kind == key.kind && child->key == key.bytes) {
                next = child.get();
                break;
            }
        }
        if (!next)
            return {};
        current = next;
    }
    return indexOf(current);
}

std::unique_ptr<ShellFolderModel::Node> ShellFolderModel::makeFolder(Node* parent,
                                                                      const ShellFolderEntry& entry) const
{
    auto n = std::make_unique<Node>();
    n->kind = ShellKind::Folder;
    n->key = entry.name;
    n->path = shell::joinPath(parent->path, entry.name);
    n->caption = shell::displayText(entry.name);
    n->parent = parent;
    n->expandable = entry.hasSubfolders;
    return n;
}

std::vector<std::unique_ptr<ShellFolderModel::Node>> ShellFolderModel::listChildren(Node* parent,
                                                                                     bool& readable) const
{
    std::vector<std::unique_ptr<Node>> children;
    readable = true;
    if (parent->kind == ShellKind::Computer) {
        for (const ShellVolume& volume : shell::volumes()) {
            auto n = std::make_unique<Node>();
            n->kind = ShellKind::Volume;
            n->key = volume.mountPoint;
            n->path = volume.mountPoint;
            n->caption = volume.caption;
            n->parent = parent;
            n->expandable = shell::hasSubfolders(volume.mountPoint);
            children.push_back(std::move(n));
        }
        return children;
    }
    // Where the Desktop is the home folder itself, home is not listed under it again.
    if (parent->kind == ShellKind::Desktop && parent->path != shell::homePath()) {
        auto home = std::make_unique<Node>();
        home->kind = ShellKind::Home;
        home->path = shell::homePath();
        home->caption = shell::displayText(home->path.substr(home->path.find_last_of('/') + 1));
        if (home->caption.isEmpty())
            home->caption = shell::displayText(home->path);
        home->parent = parent;
        home->expandable = shell::hasSubfolders(home->path);
        children.push_back(std::move(home));
    }
    if (parent->kind == ShellKind::Desktop) {
        auto computer = std::make_unique<Node>();
        computer->kind = ShellKind::Computer;
        computer->caption = QString::fromUtf8(shell::kComputerCaption);
        computer->path = shell::kComputerCaption;
        computer->parent = parent;
        computer->expandable = true;
        children.push_back(std::move(computer));
    }
    const auto folders = shell::listSubfolders(parent->path);
    if (!folders) {
        readable = parent->kind == ShellKind::Desktop;
        return children;
    }
    for (const ShellFolderEntry& entry : *folders)
        children.push_back(makeFolder(parent, entry));
    return children;
}

void ShellFolderModel::dropExpandButton(Node* n)
{
    // The view keeps whether an entry has children from its last layout.
    emit layoutAboutToBeChanged();
    n->expandable = false;
    emit layoutChanged();
}

void ShellFolderModel::readSubfolders(const QModelIndex& index)
{
    Node* n = node(index);
    if (n->read)
        return;
    if (!n->expandable) {
        n->read = true;
        return;
    }
    const WaitCursor wait;
    bool readable = true;
    auto children = listChildren(n, readable);
    if (!readable || children.empty()) {
        n->read = true;
        dropExpandButton(n);
        return;
    }
    beginInsertRows(index, 0, static_cast<int>(children.size()) - 1);
    n->children = std::move(children);
    renumber(n);
    n->read = true;
    endInsertRows();
}

void ShellFolderModel::insertSorted(Node* parent, std::unique_ptr<Node> child)
{
    // Behind the fixed entries of the Desktop, then by natural order among
    // the folders; the list may be out of order after a rename, so this only
    // looks for the first folder that sorts after the new one.
    std::size_t at = 0;
    while (at < parent->children.size() && parent->children[at]->kind != ShellKind::Folder)
        ++at;
    while (at < parent->children.size()
           && !shell::naturalLess(child->caption, parent->children[at]->caption))
        ++at;
    const int row = static_cast<int>(at);
    beginInsertRows(indexOf(parent), row, row);
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(at), std::move(child));
    renumber(parent, at);
    endInsertRows();
}

void ShellFolderModel::rereadSubfolders(const QModelIndex& index)
{
    Node* n = node(index);
    if (!n->read) {
        n->expandable = true;
        readSubfolders(index);
        return;
    }
    const WaitCursor wait;
    bool readable = true;
    auto fresh = listChildren(n, readable);
    auto sameEntry = [](const Node& a, const Node& b) { return a.kind == b.kind && a.key == b.key; };

    for (std::size_t i = n->children.size(); i-- > 0;) {
        const Node& old = *n->children[i];
        const bool stays = std::any_of(fresh.begin(), fresh.end(),
                                       [&](const auto& f) { return sameEntry(*f, old); });
        if (!stays) {
            beginRemoveRows(index, static_cast<int>(i), static_cast<int>(i));
            n->children.erase(n->children.begin() + static_cast<std::ptrdiff_t>(i));
            renumber(n, i);
            endRemoveRows();
        }
    }
    for (auto& f : fresh) {
        const bool known = std::any_of(n->children.begin(), n->children.end(),
                                       [&](const auto& c) { return sameEntry(*c, *f); });
        if (!known)
            insertSorted(n, std::move(f));
    }
    if (n->children.empty())
        dropExpandButton(n);
    else if (!n->expandable) {
        emit layoutAboutToBeChanged();
        n->expandable = true;
        emit layoutChanged();
    }
}

QModelIndex ShellFolderModel::createFolder(const QModelIndex& parentIndex, const QString& name)
{
    Node* parent = node(parentIndex);
    if (!isFileSystemFolder(parentIndex))
        throw std::runtime_error("Cannot create a folder here");
    readSubfolders(parentIndex);

    std::string chosen;
    for (int attempt = 1;; ++attempt) {
        const QString candidate = attempt == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(attempt);
        chosen = bytesOf(candidate);
        const std::string path = shell::joinPath(parent->path, chosen);
        if (::mkdir(path.c_str(), 0777) == 0)
            break;
        if (errno != EEXIST || attempt >= 1000)
            throw std::runtime_error("Cannot create folder " + path);
    }
    ShellFolderEntry entry{chosen, false};
    if (!parent->expandable && parent->children.empty()) {
        emit layoutAboutToBeChanged();
        parent->expandable = true;
        emit layoutChanged();
    }
    insertSorted(parent, makeFolder(parent, entry));
    for (const auto& child : parent->children) {
        if (child->kind == ShellKind::Folder && child->key == chosen)
            return indexOf(child.get());
    }
    return {};
}

void ShellFolderModel::renameFolder(const QModelIndex& index, const QString& newName)
{
    if (!canRename(index))
        return;
    Node* n = node(index);
    if (newName == n->caption)
        return;
    const std::string newBytes = bytesOf(newName);
    const std::string failure = "Rename to " + newBytes + " failed";
    if (newBytes.empty() || newBytes == "." || newBytes == ".." || newBytes.find('/') != std::string::npos)
        throw std::runtime_error(failure);
    const std::string target = shell::joinPath(n->parent->path, newBytes);
    // Never over an existing folder: the kernel checks and renames in one step.
    if (::renameat2(AT_FDCWD, n->path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        throw std::runtime_error(failure);

    n->key = newBytes;
    n->caption = newName;
    std::vector<Node*> pending{n};
    n->path = target;
    while (!pending.empty()) {
        Node* current = pending.back();
        pending.pop_back();
        for (const auto& child : current->children) {
            child->path = shell::joinPath(current->path, child->key);
            pending.push_back(child.get());
        }
    }
    emit dataChanged(index, index);
}

}  // namespace snimkovna

namespace snimkovna {

bool ShellFolderModel::isAtOrBelow(const std::string& path, const std::string& top)
{
    if (top.empty() || path.compare(0, top.size(), top) != 0)
        return false;
    return path.size() == top.size() || top.back() == '/' || path[top.size()] == '/';
}

void ShellFolderModel::removeEntriesUnder(const std::string& path)
{
    removeEntriesUnder(root_.get(), path);
}

void ShellFolderModel::removeEntriesUnder(Node* parent, const std::string& path)
{
    const bool hadChildren = !parent->children.empty();
    for (std::size_t i = parent->children.size(); i-- > 0;) {
        Node* child = parent->children[i].get();
        const bool removable = child->kind == ShellKind::Volume || child->kind == ShellKind::Folder;
        if (removable && isAtOrBelow(child->path, path)) {
            const int row = static_cast<int>(i);
            beginRemoveRows(indexOf(parent), row, row);
            parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(i));
            renumber(parent, i);
            endRemoveRows();
        } else {
            removeEntriesUnder(child, path);
        }
    }
    if (hadChildren && parent->children.empty() && parent != root_.get())
        dropExpandButton(parent);
}

}  // namespace snimkovna
