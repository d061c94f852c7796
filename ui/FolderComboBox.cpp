// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FolderComboBox.h"

#include "ui/HandlerGuard.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace snimkovna {

namespace {

// Shows a fixed set of places with the way to the tree's folder inserted among them, and keeps one
// entry with its key path for each row. A choice by the user goes to the tree, whose
// followedComboBox signal comes back and either rebuilds the list or sets the chosen row again.
// Drives and Desktop folders arrive later from background readings, and a reading that differs
// from the last one leads to a refresh that keeps the current entry and typed text. rebuild fills
// the entries and the visible rows together, so a row number is valid for both.
constexpr int kDepthRole = Qt::UserRole + 1;
constexpr int kIndentPerLevel = 10;
constexpr int kRowHeight = 16;

// List rows are indented by their depth below the Desktop.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem indented(option);
        // Just the left edge moves, so a row at depth 3 starts 30 pixels in and still ends at the
        // right border. sizeHint adds the same amount to the width.
        indented.rect.adjust(index.data(kDepthRole).toInt() * kIndentPerLevel, 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += index.data(kDepthRole).toInt() * kIndentPerLevel;
        size.setHeight(kRowHeight);
        return size;
    }
};

bool startsWith(const ShellKeyPath& whole, const ShellKeyPath& prefix)
{
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

}  // namespace

FolderComboBox::FolderComboBox(QWidget* parent) : QComboBox(parent)
{
    // The text field, made as setEditable(true) makes it, save that it
    // comes with a completer over nothing: a field without one would be
    // given a completer over the whole list (a proxy of every entry, its
    // connections), which this box never uses and drops at once.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (style()->styleHint(QStyle::SH_ComboBox_Popup, &option, this))
        view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* field = new QLineEdit(this);
    field->setPalette(palette());
    const QPointer<QCompleter> noCompletion = new QCompleter(field);
    field->setCompleter(noCompletion);
    setLineEdit(field);
    // Typed text never becomes an entry and never picks one.
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    setCompleter(nullptr);
    // Dropping the field's completer may already have deleted it.
    delete noCompletion.data();
    setMaxVisibleItems(8);
    setIconSize(QSize(16, 16));
    setItemDelegate(new IndentDelegate(this));
    // Enter in the text field would pick an entry whose caption was typed.
    lineEdit()->installEventFilter(this);
    connect(this, &QComboBox::activated, this, guarded([this](int row) { chosen(row); }));
    connect(lineEdit(), &QLineEdit::textEdited, this, guarded([this](const QString&) { emit chosenByUser(); }));
    rebuild({});
    readAfresh();
}

void FolderComboBox::readAfresh()
{
    FolderReader& reader = FolderReader::instance();
    // A reading still under way is not asked for twice.
    if (!volumesRead_)
        volumesRead_ = reader.listVolumes(this, guarded([this] { volumesIn(); }), nullptr);
    if (!desktopRead_)
        desktopRead_ = reader.listFolder(shell::desktopPath(), this, guarded([this] { desktopIn(); }), nullptr);
}

void FolderComboBox::readVolumesAgain()
{
    if (volumesRead_)
        volumesAgain_ = true;
    else
        volumesRead_ = FolderReader::instance().listVolumes(this, guarded([this] { volumesIn(); }), nullptr);
}

void FolderComboBox::volumesIn()
{
    if (!volumesRead_->done())
        return;
    std::vector<VolumeCandidate> volumes = volumesRead_->volumes();
    volumesRead_.reset();
    if (std::exchange(volumesAgain_, false))
        readVolumesAgain();
    std::stable_sort(volumes.begin() + (volumes.empty() ? 0 : 1), volumes.end(),
                     [](const VolumeCandidate& a, const VolumeCandidate& b) {
                         return shell::naturalLess(shell::displayText(a.mountPoint),
                                                   shell::displayText(b.mountPoint));
                     });
    if (volumes.size() == volumes_.size()
        && std::equal(volumes.begin(), volumes.end(), volumes_.begin(), [](const auto& a, const auto& b) {
               return a.mountPoint == b.mountPoint && a.caption == b.caption;
           }))
        return;
    volumes_ = std::move(volumes);
    refreshList();
}

void FolderComboBox::desktopIn()
{
    // The names are what the list needs; the probes that follow are the tree's.
    const SubfolderList listing = desktopRead_->listing();
    if (!listing.listed)
        return;
    desktopRead_.reset();
    std::vector<std::string> folders;
    if (!listing.failed) {
        for (const std::size_t at : shell::naturalOrder(listing.names))
            folders.push_back(listing.names[at]);
    }
    if (folders == desktopFolders_)
        return;
    desktopFolders_ = std::move(folders);
    refreshList();
}

void FolderComboBox::refreshList()
{
    // Not under the user's hands: an open list waits until it closes.
    if (view()->isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    const int row = currentIndex();
    // The entry is remembered by its key path because its row may shift: one new drive above it
    // moves it down by one.
    const ShellKeyPath current = keyPathAt(row);
    const QString typed = lineEdit() ? lineEdit()->text() : QString();
    const bool edited = lineEdit() && row >= 0 && typed != itemText(row);
    rebuild(chain_);
    int again = -1;
    for (std::size_t i = 0; row >= 0 && i < entries_.size(); ++i) {
        if (entries_[i].keys == current) {
            again = static_cast<int>(i);
            break;
        }
    }
    {
        // Listeners are not told, as the user has chosen nothing. If the entry has gone, again is
        // -1 and no row is current.
        const QSignalBlocker quiet(this);
        setCurrentIndex(again);
    }
    // Has to follow the selection, which writes the entry's caption over the text.
    if (edited)
        lineEdit()->setText(typed);
    else if (lineEdit())
        lineEdit()->setCursorPosition(0);
}

void FolderComboBox::hidePopup()
{
    QComboBox::hidePopup();
    // After the choice made in the list has been taken.
    if (stale_)
        QTimer::singleShot(0, this, guarded([this] { refreshList(); }));
}

bool FolderComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QComboBox::eventFilter(watched, event);
}

void FolderComboBox::setFolderTree(FolderTree* tree)
{
    if (tree_ == tree)
        return;
    // Without this the former tree's signals would still rebuild the list.
    if (tree_)
        disconnect(tree_, nullptr, this, nullptr);
    tree_ = tree;
    if (tree_) {
        connect(tree_, &FolderTree::followedComboBox, this, guarded([this](bool found) {
                    // The list may have been rebuilt since the choice, hence the check against
                    // count().
                    if (found)
                        followTree();
                    else if (chosenRow_ >= 0 && chosenRow_ < count())
                        setCurrentIndex(chosenRow_);
                    chosenRow_ = -1;
                }));
        tree_->setFolderComboBox(this);
    }
}

void FolderComboBox::followTree()
{
    rebuild(tree_ ? tree_->selectedChain() : ShellChain{});
    readAfresh();
}

ShellKeyPath FolderComboBox::keyPathAt(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= entries_.size())
        return {};
    return entries_[static_cast<std::size_t>(row)].keys;
}

int FolderComboBox::depthAt(int row) const
{
    // The Desktop has one key and depth 0; a row outside the list has no keys and gives -1.
    return static_cast<int>(keyPathAt(row).size()) - 1;
}

void FolderComboBox::rebuild(const ShellChain& chain)
{
    const ShellKey desktop{ShellKind::Desktop, {}};
    std::vector<Entry> list;
    list.push_back({{desktop}, QString::fromUtf8(shell::desktopCaption()), ShellKind::Desktop});

    if (shell::homeHasOwnEntry()) {
        const std::string home = shell::homePath();
        // "/home/user" gives "user". A path ending in a slash leaves nothing, and the whole path
        // is shown instead.
        QString homeCaption = shell::displayText(home.substr(home.find_last_of('/') + 1));
        if (homeCaption.isEmpty())
            homeCaption = shell::displayText(home);
        list.push_back({{desktop, {ShellKind::Home, {}}}, homeCaption, ShellKind::Home});
    }

    const ShellKey computer{ShellKind::Computer, {}};
    list.push_back({{desktop, computer}, QString::fromUtf8(shell::computerCaption()), ShellKind::Computer});
    for (const VolumeCandidate& volume : volumes_)
        list.push_back({{desktop, computer, {ShellKind::Volume, volume.mountPoint}},
                        shell::displayText(volume.caption), ShellKind::Volume});
    for (const std::string& folder : desktopFolders_)
        list.push_back({{desktop, {ShellKind::Folder, folder}}, shell::displayText(folder), ShellKind::Folder});

    // The way down to the current folder goes in under the deepest entry of
    // the list that lies on it.
    ShellKeyPath current;
    for (const ShellChainStep& step : chain)
        current.push_back(step.key);
    if (current.empty())
        current.push_back(desktop);
    // The Desktop row is the fallback when no deeper entry lies on the way.
    std::size_t anchor = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (startsWith(current, list[i].keys) && list[i].keys.size() > list[anchor].keys.size())
            anchor = i;
    }
    std::size_t currentRow = anchor;
    std::vector<Entry> way;
    ShellKeyPath keys = list[anchor].keys;
    // For Desktop, Computer, Volume, usr, lib the anchor is the volume's row with three keys, so
    // the steps at depths 3 and 4 are added. While the drives are still unread, the anchor is the
    // computer and the volume's step comes from the chain too.
    for (std::size_t depth = keys.size(); depth < chain.size(); ++depth) {
        keys.push_back(chain[depth].key);
        way.push_back({keys, chain[depth].caption, chain[depth].key.kind});
    }
    if (!way.empty()) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(anchor + 1), way.begin(), way.end());
        // The last step inserted is the current folder: an anchor in row 3 and two steps give row
        // 5.
        currentRow = anchor + way.size();
    }

    chain_ = chain;
    // The way to the current folder is kept when only the rest of the list
    // comes in afresh; what the user typed is not.
    entries_ = std::move(list);
    // Clearing and filling move the current index several times, and no listener should take that
    // for a change of folder.
    const QSignalBlocker quiet(this);
    clear();
    for (const Entry& entry : entries_) {
        addItem(shell::icon(entry.kind), entry.caption);
        setItemData(count() - 1, static_cast<int>(entry.keys.size()) - 1, kDepthRole);
    }
    setCurrentIndex(static_cast<int>(currentRow));
    if (lineEdit())
        lineEdit()->setCursorPosition(0);
}

void FolderComboBox::chosen(int row)
{
    if (!tree_ || row < 0)
        return;
    chosenRow_ = row;
    emit chosenByUser();
    tree_->followComboBox(keyPathAt(row));
}

}  // namespace snimkovna
