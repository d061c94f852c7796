// SPDX-License-Identifier: GPL-3.0-or-later
// A folder tree entry's menu and what its commands do: open in the file
// manager, new folder, rename, eject, reload. Whatever may wait on a disk
// goes to a folder reader's thread or to the ejection's.
#include "ui/FolderTree.h"

#include "archive/Catalogue.h"

#include "ui/ErrorDisplay.h"
#include "ui/FolderReader.h"
#include "ui/HandlerGuard.h"
#include "ui/InputHold.h"
#include "ui/ShellFolderModel.h"
#include "ui/VolumeEject.h"

#include <QDesktopServices>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

namespace snimkovna {

namespace {

// Keeps a reader's answer coming for as long as its owner (a menu) lives.
class AnswerHold : public QObject {
public:
    using QObject::QObject;
    std::unique_ptr<FolderSubscription> subscription;
};

QUrl urlOfPath(const std::string& path)
{
    // Percent-encoding the bytes keeps a name that is no UTF-8 exact.
    const QByteArray encoded = QByteArray(path.data(), static_cast<qsizetype>(path.size()))
                                   .toPercentEncoding("/");
    return QUrl::fromEncoded("file://" + encoded);
}

std::string cannotOpenText(const std::string& path, const std::string& why)
{
    return formatted(_("The folder “%s” cannot be opened in the file manager: %s"), path.c_str(), why.c_str());
}

// The opener's exit status as xdg-open(1) defines it.
std::string openerFailure(int status)
{
    switch (status) {
    case 2:
        return _("the folder no longer exists.");
    case 3:
        return _("no program to open it (a file manager) is installed.");
    default:
        return formatted(_("xdg-open exited with status %d."), status);
    }
}

}  // namespace

QMenu* FolderTree::contextMenuFor(const QModelIndex& index)
{
    auto* menu = new QMenu(this);
    const QPersistentModelIndex entry(index);
    const bool folder = model_->isFileSystemFolder(index);

    QAction* open = menu->addAction(QString::fromUtf8(_("Open in File Manager")));
    open->setEnabled(folder);
    connect(open, &QAction::triggered, this, guarded([this, entry](bool) { openInFileManager(entry); }));

    QAction* create = menu->addAction(QString::fromUtf8(_("New folder")));
    create->setEnabled(folder && !model_->isChanging(index));
    connect(create, &QAction::triggered, this, guarded([this, entry](bool) { createFolderIn(entry); }));

    QAction* rename = menu->addAction(QString::fromUtf8(_("Rename")));
    rename->setEnabled(model_->canRename(index));
    connect(rename, &QAction::triggered, this, guarded([this, entry](bool) { startRename(entry); }));

    const ShellKind kind = model_->kind(index);
    const std::string path = model_->pathText(index);
    const std::optional<bool> ejectable = canEjectWithoutWaiting(kind, path);
    if (ejectable.value_or(true)) {
        QAction* eject = menu->addAction(QString::fromUtf8(_("Eject")));
        connect(eject, &QAction::triggered, this, guarded([this, entry](bool) { ejectVolumeAt(entry); }));
        if (!ejectable) {
            // Only the folder's links can tell, and resolving them may wait
            // on a disk that does not answer: a reader's thread asks, and
            // the command shows once the answer is yes.
            eject->setVisible(false);
            auto* asking = new AnswerHold(menu);
            asking->subscription = FolderReader::instance().task(
                [kind, path] {
                    FolderTaskOutcome outcome;
                    if (canEject(kind, path))
                        outcome.result = "yes";
                    return outcome;
                },
                asking,
                [asking, eject] {
                    if (asking->subscription->done() && asking->subscription->outcome().result == "yes")
                        eject->setVisible(true);
                },
                nullptr);
        }
    }

    menu->addSeparator();
    QAction* reread = menu->addAction(QString::fromUtf8(_("Reload Subfolders")));
    connect(reread, &QAction::triggered, this, guarded([this, entry](bool) { rereadSubfolders(entry); }));
    return menu;
}

QProcess* FolderTree::openInFileManager(const QModelIndex& index)
{
    if (!index.isValid() || !model_->isFileSystemFolder(index))
        return nullptr;
    const std::string path = model_->pathText(index);
    const QUrl url = urlOfPath(path);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // A desktop's own opener, where Qt knows one.
        if (!QDesktopServices::openUrl(url))
            throw std::runtime_error(cannotOpenText(
                path, _("no program to open it is installed (on Debian, the xdg-utils package).")));
        return nullptr;
    }
    // Without a parent: closing the window must not end a file manager that
    // the opener is still waiting for. Its output goes where ours goes.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({QString::fromLatin1(url.toEncoded())});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process, guarded([process](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    process->deleteLater();
            }));
    connect(process, &QProcess::finished, this,
            guarded([path](int status, QProcess::ExitStatus how) {
                if (how != QProcess::NormalExit)
                    throw std::runtime_error(cannotOpenText(path, _("xdg-open terminated unexpectedly.")));
                if (status != 0)
                    throw std::runtime_error(cannotOpenText(path, openerFailure(status)));
            }));
    connect(process, &QProcess::errorOccurred, this, guarded([path](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    throw std::runtime_error(cannotOpenText(path, _("xdg-open could not be started.")));
            }));
    process->start();
    return process;
}

void FolderTree::createFolderIn(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    model_->createFolder(index, QString::fromUtf8(_("New folder")));
}

void FolderTree::folderCreated(const QModelIndex& index, const std::string& name)
{
    expand(index);
    const QModelIndex created = model_->childByKey(index, ShellKind::Folder, name);
    if (created.isValid()) {
        startRename(created);
    } else {
        renameParent_ = index;
        renameKey_ = name;
    }
}

void FolderTree::startRename(const QModelIndex& index)
{
    if (!index.isValid() || !model_->canRename(index))
        return;
    selectEntry(index);
    edit(index);
}

void FolderTree::rereadSubfolders(const QModelIndex& index)
{
    if (index.isValid())
        model_->rereadSubfolders(index);
}

void FolderTree::ejectVolumeAt(const QModelIndex& index)
{
    if (!index.isValid() || ejecting_)
        return;
    const std::string path = model_->pathText(index);
    auto* ejection = new VolumeEjection(path, index.data(Qt::EditRole).toString(), this);
    // Shared by the copies of the handler, which lets go of it.
    auto hold = std::make_shared<std::unique_ptr<InputHold>>(std::make_unique<InputHold>());
    ejecting_ = true;
    connect(ejection, &VolumeEjection::finished, this,
            guarded([this, ejection, hold, path](const QByteArray& mountPoint, const QByteArray& error) {
                ejection->deleteLater();
                hold->reset();  // the error display takes input
                const auto done = qScopeGuard([this] {
                    ejecting_ = false;
                    emit ejectFinished();
                });
                guarded([&] {
                    if (!error.isEmpty()) {
                        showErrorDisplay(error.toStdString());
                        return;
                    }
                    auto gone = [](const std::string& where) {
                        emit VolumeEvents::instance().volumeEjected(
                            QByteArray(where.data(), static_cast<qsizetype>(where.size())));
                    };
                    gone(path);
                    // The tree may have reached the volume through a link.
                    if (mountPoint.toStdString() != path)
                        gone(mountPoint.toStdString());
                })();
            }));
    ejection->start();
}

}  // namespace snimkovna
