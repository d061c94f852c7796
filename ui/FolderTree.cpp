// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FolderTree.h"

#include "ui/Accessibility.h"
#include "ui/ErrorDisplay.h"
#include "ui/FolderComboBox.h"
#include "ui/HandlerGuard.h"
#include "ui/ShellFolderModel.h"
#include "ui/VolumeEject.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <memory>

namespace snimkovna {

namespace {

class RenameDelegate : public QStyledItemDelegate {
public:
    explicit RenameDelegate(FolderTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        // The model's own setData is bypassed: the text goes to the tree, which renames after this
        // call has returned. An editor of another type than QLineEdit changes nothing.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            tree_->renameLater(index, line->text());
    }

    // An entry that does not answer says so after its caption: where the
    // tree's edge cuts the line, the caption gives way, not what it says.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ShellFolderModel* model = tree_->shellModel();
        if (!model->isSilent(index) || model->isPlaceholder(index)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem shown = option;
        initStyleOption(&shown, index);
        const QWidget* view = shown.widget;
        const QStyle* style = view ? view->style() : QApplication::style();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &shown, view);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const int visibleRight = std::min(text.right(), tree_->viewport()->width() - 1);
        const QString suffix = ShellFolderModel::silentSuffix();
        const int room = visibleRight - text.left() + 1 - 2 * margin - shown.fontMetrics.horizontalAdvance(suffix);
        const QString caption = index.data(Qt::EditRole).toString();
        if (shown.fontMetrics.horizontalAdvance(caption) > room) {
            shown.text = shown.fontMetrics.elidedText(caption, Qt::ElideRight, std::max(room, 0)) + suffix;
            shown.textElideMode = Qt::ElideNone;
        }
        style->drawControl(QStyle::CE_ItemViewItem, &shown, painter, view);
    }

private:
    FolderTree* tree_;
};

}  // namespace

FolderTree::FolderTree(QWidget* parent) : QTreeView(parent), model_(new ShellFolderModel(this))
{
    setModel(model_);
    setHeaderHidden(true);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setIndentation(19);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setItemDelegate(new RenameDelegate(this));
    setIconSize(QSize(16, 16));

    // The selection shows only while the tree has the keyboard focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Inactive, QPalette::Base));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Inactive, QPalette::Text));
    setPalette(pal);

    connect(this, &QTreeView::expanded, this, guarded([this](const QModelIndex& index) {
                model_->readSubfolders(index);
                tellOfExpansion(index);
            }));
    connect(this, &QTreeView::collapsed, this, guarded([this](const QModelIndex& index) { tellOfExpansion(index); }));
    // What the focused entry says of its reading is told once it has held
    // for a moment: a folder that answers at once is not read out as
    // loading first.
    readingStateTimer_.setSingleShot(true);
    readingStateTimer_.setInterval(kReadingStateSettleMs);
    connect(&readingStateTimer_, &QTimer::timeout, this, guarded([this](auto&&...) { tellReadingState(); }));
    const auto readingMayHaveChanged = guarded([this](auto&&...) {
        if (hasFocus())
            readingStateTimer_.start();
    });
    connect(model_, &QAbstractItemModel::dataChanged, this, readingMayHaveChanged);
    connect(model_, &QAbstractItemModel::rowsInserted, this, readingMayHaveChanged);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, readingMayHaveChanged);
    connect(model_, &QAbstractItemModel::layoutChanged, this, readingMayHaveChanged);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            guarded([this](const QItemSelection&, const QItemSelection&) {
                if (followingComboBox_)
                    return;
                // The user's own choice wins over one still on its way.
                following_.clear();
                emit chosenByUser();
                if (comboBox_ && selectedEntry().isValid())
                    comboBox_->followTree();
            }));
    connect(model_, &ShellFolderModel::subfoldersArrived, this,
            guarded([this](const QModelIndex& index) { subfoldersArrived(index); }));
    connect(model_, &ShellFolderModel::folderCreated, this,
            guarded([this](const QModelIndex& folder, const QByteArray& name) {
                folderCreated(folder, name.toStdString());
            }));
    connect(model_, &ShellFolderModel::folderRenamed, this, guarded([this](const QModelIndex&) {
                // The combo box shows captions on the way to the selection.
                if (comboBox_ && selectedEntry().isValid())
                    comboBox_->followTree();
            }));
    connect(model_, &ShellFolderModel::changeFailed, this,
            guarded([](const QByteArray& error) { showErrorDisplay(error.toStdString()); }));

    connect(&VolumeEvents::instance(), &VolumeEvents::volumeEjected, this,
            guarded([this](const QByteArray& mountPoint) { forgetVolume(mountPoint.toStdString()); }));

    // A press on the entry that is selected already (the Desktop at start)
    // is a choice too.
    connect(this, &QAbstractItemView::pressed, this, guarded([this](const QModelIndex& index) {
                if (index.isValid() && !model_->isPlaceholder(index))
                    emit chosenByUser();
            }));

    const QModelIndex desktop = model_->desktopIndex();
    expand(desktop);
    // The Desktop selected at start is no choice of the user's.
    const QScopedValueRollback<bool> quiet(followingComboBox_, true);
    selectEntry(desktop);
}

std::string FolderTree::path() const
{
    return model_->pathText(selectedEntry());
}

void FolderTree::setFolderComboBox(FolderComboBox* comboBox)
{
    if (comboBox_ == comboBox)
        return;
    // Stored before setFolderTree is called: should the combo box call back with itself, the check
    // above ends the exchange.
    comboBox_ = comboBox;
    if (comboBox_) {
        comboBox_->setFolderTree(this);
        comboBox_->followTree();
    }
}

QModelIndex FolderTree::selectedEntry() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QModelIndex() : selected.front();
}

// The keys run from the Desktop down, while the index can only be followed upwards. The loop
// therefore reads the keys backwards, moves to the parent at each step and inserts at the front:
// from Desktop/A/B it takes B, A, Desktop and yields Desktop, A, B.
ShellChain FolderTree::selectedChain() const
{
    QModelIndex index = selectedEntry();
    if (!index.isValid())
        index = model_->desktopIndex();
    ShellChain chain;
    const ShellKeyPath keys = model_->keyPath(index);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        // The caption itself, without what the entry says of its reading.
        chain.insert(chain.begin(), ShellChainStep{*key, index.data(Qt::EditRole).toString()});
        index = index.parent();
    }
    return chain;
}

void FolderTree::selectEntry(const QModelIndex& index)
{
    // This emits selectionChanged like a click would, so unless followingComboBox_ is set the
    // combo box follows and a pending walk is dropped.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void FolderTree::followComboBox(const ShellKeyPath& keys, WhenMissing whenMissing)
{
    following_ = keys;
    whenMissing_ = whenMissing;
    if (following_.empty())
        following_.push_back({ShellKind::Desktop, {}});
    continueFollowing();
}

void FolderTree::continueFollowing()
{
    if (following_.empty())
        return;
    // Up while the tree follows, and down at the end whatever it was on the
    // way in: this can run inside another such stretch, through the event
    // loop of an error display shown there.
    followingComboBox_ = false;
    const QScopedValueRollback<bool> following(followingComboBox_, true);

    ShellFolderModel::Walk walk;
    // An entry without an expand button is read at once: there is nothing.
    for (;;) {
        walk = model_->walk(following_);
        if (walk.state != ShellFolderModel::Walk::Unread)
            break;
        model_->readSubfolders(walk.at);
        if (!model_->subfoldersRead(walk.at))
            return;  // on its way: subfoldersArrived goes on
    }
    // A reading under way where the way breaks off may still bring the
    // entry (a drive just mounted, "Počítač" being read again).
    if (walk.state == ShellFolderModel::Walk::Missing && model_->isListing(walk.at))
        return;
    following_.clear();
    if (walk.state == ShellFolderModel::Walk::Missing) {
        if (whenMissing_ == WhenMissing::ClearSelection)
            selectionModel()->clearSelection();
        emit followedComboBox(false);
        return;
    }
    const QModelIndex target = walk.at;
    std::vector<QModelIndex> ancestors;
    for (QModelIndex up = target.parent(); up.isValid(); up = up.parent())
        ancestors.insert(ancestors.begin(), up);
    for (const QModelIndex& ancestor : ancestors)
        expand(ancestor);
    model_->readSubfolders(target);
    expand(target);
    selectEntry(target);
    emit followedComboBox(true);
}

// A waiting rename comes before the walk. Starting it selects the new folder, which counts as the
// user's choice and clears following_, so the walk then ends at its first check.
void FolderTree::subfoldersArrived(const QModelIndex& index)
{
    if (renameParent_.isValid() && renameParent_ == index) {
        const QModelIndex created = model_->childByKey(index, ShellKind::Folder, renameKey_);
        // Reset before the editor opens and also when the entry was not found, so a later reading
        // of the same parent does not start a rename again.
        renameParent_ = QPersistentModelIndex();
        if (created.isValid())
            startRename(created);
    }
    continueFollowing();
}

void FolderTree::mousePressEvent(QMouseEvent* event)
{
    // A right-click acts on the entry under the pointer but never selects it.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void FolderTree::mouseReleaseEvent(QMouseEvent* event)
{
    // QTreeView did not see the press, so it must not see the release either.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void FolderTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of two quick right-clicks arrives as a double click and would otherwise
    // reach the base class.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void FolderTree::contextMenuEvent(QContextMenuEvent* event)
{
    // A click on empty space or on a placeholder row falls back to the selected entry, as does a
    // request from the keyboard. With nothing selected no menu opens.
    QModelIndex index;
    if (event->reason() == QContextMenuEvent::Mouse)
        index = indexAt(event->pos());
    // The row of a list still coming stands for no folder.
    if (!index.isValid() || model_->isPlaceholder(index))
        index = selectedEntry();
    if (!index.isValid())
        return;
    // From the keyboard Qt puts the menu at the middle of the entry's row,
    // which for a long caption lies far beyond the tree's edge.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(keyboardMenuPosition(index));
    QMenu* menu = contextMenuFor(index);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
    event->accept();
}

QPoint FolderTree::keyboardMenuPosition(const QModelIndex& index)
{
    scrollTo(index);
    const QRect entry = visualRect(index);
    const QRect shown = viewport()->rect();
    // One icon's width into the row is about where the caption starts. The clamp keeps the point
    // in view: a row scrolled to left -30 gives -30 + 16 = -14, which becomes 0.
    return {std::clamp(entry.left() + iconSize().width(), shown.left(), shown.right()),
            std::clamp(entry.bottom(), shown.top(), shown.bottom())};
}

void FolderTree::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    // After Qt has told a screen reader of the tree itself: then of the
    // entry that is current in it, so that the user hears where the tree is.
    QMetaObject::invokeMethod(
        this, guarded([this] {
            if (!hasFocus())
                return;
            toldEntry_ = currentIndex();
            toldReadingState_ = model_->readingState(toldEntry_);
            tellScreenReader(*this, toldEntry_, EntryNews::Focus);
        }),
        Qt::QueuedConnection);
}

void FolderTree::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // Qt tells of the entry that has become current, with what it says.
    toldEntry_ = current;
    toldReadingState_ = model_->readingState(current);
}

void FolderTree::tellOfExpansion(const QModelIndex& index)
{
    if (hasFocus() && index == currentIndex())
        tellScreenReader(*this, index, EntryNews::Expansion);
    if (hasFocus())
        readingStateTimer_.start();
}

void FolderTree::tellReadingState()
{
    const QModelIndex current = currentIndex();
    const QString state = model_->readingState(current);
    if (QPersistentModelIndex(current) == toldEntry_ && state == toldReadingState_)
        return;
    const bool sameEntry = QPersistentModelIndex(current) == toldEntry_;
    toldEntry_ = current;
    toldReadingState_ = state;
    if (sameEntry && hasFocus())
        tellScreenReader(*this, current, EntryNews::ReadingState);
}

void FolderTree::keyPressEvent(QKeyEvent* event)
{
    // Keys of the numeric keypad carry an extra modifier; without removing it, its Right arrow
    // would miss the comparison with NoModifier below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Shift+F10 asks for the menu like the menu key does.
    if (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
        // The empty positions are harmless, because contextMenuEvent works out its own place for a
        // keyboard request.
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QPoint(), modifiers);
        contextMenuEvent(&request);
        event->accept();
        return;
    }
    // With nothing to open, Right would only scroll the tree sideways, which
    // for a short caption shows an empty tree.
    if (event->key() == Qt::Key_Right && modifiers == Qt::NoModifier) {
        const QModelIndex current = currentIndex();
        if (!current.isValid() || !model()->hasChildren(current)) {
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

bool FolderTree::viewportEvent(QEvent* event)
{
    // A caption cut off by the tree's edge shows whole under the pointer.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        // The column is as wide as the widest caption: what counts is where
        // this entry's own caption ends.
        const QRect rect = visualRect(index);
        const int end = rect.left() + sizeHintForIndex(index).width();
        // With a caption starting at 38 and 200 wide, end is 238, so a viewport of 220 brings up
        // the tooltip. A negative left edge means that the start is scrolled out of sight.
        if (index.isValid() && (end > viewport()->width() || rect.left() < 0))
            QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(), rect);
        else
            QToolTip::hideText();
        return true;
    }
    return QTreeView::viewportEvent(event);
}

void FolderTree::forgetVolume(const std::string& mountPoint)
{
    const QModelIndex selected = selectedEntry();
    const bool selectionGoes = selected.isValid()
                               && ShellFolderModel::isAtOrBelow(model_->pathText(selected), mountPoint)
                               && (model_->kind(selected) == ShellKind::Folder
                                   || model_->kind(selected) == ShellKind::Volume);
    const QPersistentModelIndex kept(selectionGoes ? QModelIndex() : selected);
    {
        // The view moves the selection to a neighbour of a removed entry;
        // that is no choice of the user's, so the combo box does not follow.
        // Down at the end, as in continueFollowing.
        followingComboBox_ = false;
        const QScopedValueRollback<bool> following(followingComboBox_, true);
        model_->removeEntriesUnder(mountPoint);
        if (kept.isValid())
            selectionModel()->setCurrentIndex(kept, QItemSelectionModel::ClearAndSelect);
        else
            selectionModel()->clear();
    }
    if (comboBox_) {
        comboBox_->followTree();
        if (!selectedEntry().isValid())
            comboBox_->setCurrentIndex(-1);
    }
    if (selectionGoes)
        emit selectionLostWithVolume();
}

void FolderTree::renameLater(const QModelIndex& index, const QString& newName)
{
    const QPersistentModelIndex entry(index);
    QTimer::singleShot(0, this, guarded([this, entry, newName] {
                           if (entry.isValid())
                               model_->renameFolder(entry, newName);
                       }));
}

}  // namespace snimkovna
