// SPDX-License-Identifier: GPL-3.0-or-later
// The folder tree's edits: a new folder made and a folder renamed, each on a
// folder reader's thread, the entry taking no second change meanwhile; the
// outcome, or the error with its reason, comes back to the window's thread.
#include "ui/ShellFolderModel.h"

#include "archive/Catalogue.h"

#include "ui/FolderReader.h"
#include "ui/ShellFolderNode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

namespace snimkovna {

namespace {

std::string bytesOf(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QByteArray byteArrayOf(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The system's text for an errno value; strerror itself is not for threads.
std::string errorText(int error)
{
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// On a reader's thread: makes the folder base in folder, or "base (2)" and
// so on when the name is taken; the outcome's result is the name made.
FolderTaskOutcome makeNewFolder(const std::string& folder, const std::string& base)
{
    FolderTaskOutcome outcome;
    for (int attempt = 1;; ++attempt) {
        std::string chosen = attempt == 1 ? base : base + " (" + std::to_string(attempt) + ")";
        const std::string path = shell::joinPath(folder, chosen);
        if (::mkdir(path.c_str(), 0777) == 0) {
            outcome.result = std::move(chosen);
            return outcome;
        }
        const int error = errno;
        if (error != EEXIST || attempt >= 1000) {
            outcome.error = formatted(_("The folder %s could not be created: %s"), path.c_str(), errorText(error).c_str());
            return outcome;
        }
    }
}

}  // namespace

void ShellFolderModel::createFolder(const QModelIndex& parentIndex, const QString& name)
{
    Node* parent = node(parentIndex);
    if (!isFileSystemFolder(parentIndex))
        throw std::runtime_error(_("A folder cannot be created here."));
    if (parent->change)
        return;  // one change at a time: the first one's outcome comes first
    parent->change = FolderReader::instance().task(
        [folder = parent->path, base = bytesOf(name)] { return makeNewFolder(folder, base); }, this,
        [this, parent] { creationNews(parent); }, [this, parent] { silenceNews(parent); });
}

void ShellFolderModel::creationNews(Node* parent)
{
    if (!parent->change || !parent->change->done())
        return;
    const FolderTaskOutcome outcome = parent->change->outcome();
    const bool wasSilent = parent->change->silent();
    parent->change.reset();
    const QModelIndex parentIndex = indexOf(parent);
    if (wasSilent)
        emit dataChanged(parentIndex, parentIndex, {Qt::DisplayRole});
    if (!outcome.error.empty() || outcome.result.empty()) {
        emit changeFailed(byteArrayOf(outcome.error.empty() ? std::string(_("Unknown error")) : outcome.error));
        return;
    }
    if (!parent->read) {
        // The reading lists it with the rest.
        parent->expandable = true;
        readSubfolders(parentIndex);
    } else {
        if (parent->children.empty())
            setExpandable(parent, true);
        insertSorted(parent, makeFolder(parent, outcome.result, false));
    }
    emit folderCreated(parentIndex, byteArrayOf(outcome.result));
}

void ShellFolderModel::renameFolder(const QModelIndex& index, const QString& newName)
{
    if (!canRename(index))
        return;
    Node* n = node(index);
    if (newName == n->caption)
        return;
    const std::string newBytes = bytesOf(newName);
    std::string failure = "Rename to " + newBytes + " failed";
    if (newBytes.empty() || newBytes == "." || newBytes == ".." || newBytes.find('/') != std::string::npos)
        throw std::runtime_error(failure);
    n->change = FolderReader::instance().task(
        [from = n->path, to = shell::joinPath(n->parent->path, newBytes), failure = std::move(failure)] {
            FolderTaskOutcome outcome;
            // Never over an existing folder: the kernel checks and renames in one step.
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
                outcome.error = failure;
            return outcome;
        },
        this, [this, n, newBytes, newName] { renameNews(n, newBytes, newName); }, [this, n] { silenceNews(n); });
    emit dataChanged(index, index);  // no longer editable meanwhile
}

void ShellFolderModel::renameNews(Node* n, const std::string& newBytes, const QString& newName)
{
    if (!n->change || !n->change->done())
        return;
    const FolderTaskOutcome outcome = n->change->outcome();
    n->change.reset();
    const QModelIndex index = indexOf(n);
    if (!outcome.error.empty()) {
        emit dataChanged(index, index);
        emit changeFailed(byteArrayOf(outcome.error));
        return;
    }
    n->key = newBytes;
    n->caption = newName;
    std::vector<Node*> pending{n};
    n->path = shell::joinPath(n->parent->path, newBytes);
    while (!pending.empty()) {
        Node* current = pending.back();
        pending.pop_back();
        for (const auto& child : current->children) {
            child->path = shell::joinPath(current->path, child->key);
            pending.push_back(child.get());
        }
    }
    emit dataChanged(index, index);
    emit folderRenamed(index);
}

}  // namespace snimkovna
