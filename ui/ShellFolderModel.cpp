// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ShellFolderModel.h"

#include "archive/Catalogue.h"

#include "ui/FolderReader.h"
#include "ui/ShellFolderNode.h"

#include <algorithm>
#include <utility>

namespace snimkovna {

namespace {

// Rows are asked for far more often than lists change.
template <class Node>
void renumber(Node* parent, std::size_t from = 0)
{
    // indexOf() builds an index from the stored row, so it must match the entry's place in
    // children. After a change at place from, the entries before it have not moved.
    for (std::size_t i = from; i < parent->children.size(); ++i)
        parent->children[i]->row = static_cast<int>(i);
}

}  // namespace

QString ShellFolderModel::loadingText()
{
    return QString::fromUtf8(_("Loading…"));
}

QString ShellFolderModel::silentText()
{
    return QString::fromUtf8(_("Not responding"));
}

QString ShellFolderModel::silentSuffix()
{
    return QStringLiteral(" \u2014 ") + silentText();
}

ShellFolderModel::ShellFolderModel(QObject* parent) : QAbstractItemModel(parent), root_(std::make_unique<Node>())
{
    // The root itself is never shown: it stands for the invalid index. Marked as read, it lets
    // index() and rowCount() give out its one child, the Desktop, which other methods take from
    // the front of its list.
    root_->read = true;
    auto desktop = std::make_unique<Node>();
    desktop->kind = ShellKind::Desktop;
    desktop->path = shell::desktopPath();
    desktop->caption = QString::fromUtf8(shell::desktopCaption());
    desktop->parent = root_.get();
    desktop->expandable = true;
    root_->children.push_back(std::move(desktop));
    // The Desktop opens at once, so its entries are read with the tree.
    readSubfolders(desktopIndex());
}

ShellFolderModel::~ShellFolderModel() = default;

ShellFolderModel::Node* ShellFolderModel::node(const QModelIndex& index) const
{
    // An invalid index means the root, so the result is not null and methods such as kind() or
    // isSilent() can use it unchecked.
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
    // Children are visible once the list is read, or while the placeholder row stands in for it.
    // rowCount() uses the same condition, and the two must agree.
    if (column != 0 || row < 0 || !(p->read || p->loading) || static_cast<std::size_t>(row) >= p->children.size())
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
    return p->read || p->loading ? static_cast<int>(p->children.size()) : 0;
}

int ShellFolderModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool ShellFolderModel::hasChildren(const QModelIndex& parent) const
{
    const Node* p = node(parent);
    // Once read, the list itself decides. Before that, expandable is a guess or a probe's answer
    // that lets the view offer to open an entry nobody has read.
    if (p->read)
        return !p->children.empty();
    return p->loading || p->expandable;
}

bool ShellFolderModel::isSilent(const QModelIndex& index) const
{
    const Node* n = node(index);
    // Worked out from the three tasks an entry can have, not stored. Whoever drops a silent task
    // must therefore read this state first and then announce the changed text.
    return (n->listing && n->listing->silent()) || (n->probe && n->probe->silent())
        || (n->change && n->change->silent());
}

bool ShellFolderModel::isChanging(const QModelIndex& index) const
{
    return index.isValid() && node(index)->change;
}

QString ShellFolderModel::readingState(const QModelIndex& index) const
{
    // Silence comes before loading. During a rereading the entry is not loading, so it has no
    // state to tell unless its disk is silent.
    if (isSilent(index))
        return silentText();
    if (node(index)->loading)
        return loadingText();
    return {};
}

bool ShellFolderModel::isReading(const QModelIndex& index) const
{
    const Node* n = node(index);
    return n->listing || n->probe;
}

bool ShellFolderModel::isListing(const QModelIndex& index) const
{
    return node(index)->listing != nullptr;
}

void ShellFolderModel::followMountTable()
{
    for (const auto& child : root_->children.front()->children) {
        Node* computer = child.get();
        if (computer->kind != ShellKind::Computer || !computer->read)
            continue;
        // The listing under way may have looked before the mounts changed, so it is not trusted to
        // be current: finishReading() starts another one when it sees this mark.
        if (computer->listing)
            computer->readAgain = true;
        else
            rereadSubfolders(indexOf(computer));
    }
}

bool ShellFolderModel::isPlaceholder(const QModelIndex& index) const
{
    return index.isValid() && node(index)->placeholder;
}

QVariant ShellFolderModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node* n = node(index);
    if (n->placeholder) {
        // The placeholder has no task of its own; its text follows the entry it stands under.
        if (role == Qt::DisplayRole)
            return isSilent(indexOf(n->parent)) ? silentText() : loadingText();
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        // The suffix is for display alone. The edit role below gives the bare caption, so a rename
        // does not start from "Photos — Not responding".
        if (isSilent(index))
            return n->caption + silentSuffix();
        return n->caption;
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
        return n->caption;
    case Qt::AccessibleDescriptionRole:
        return readingState(index);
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
    // The row that stands for a list still coming can be neither chosen nor
    // opened.
    if (node(index)->placeholder)
        return Qt::ItemNeverHasChildren;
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
    // The Computer entry is left out because its path is just its caption, not a place in the file
    // system.
    return index.isValid() && node(index)->kind != ShellKind::Computer && !node(index)->placeholder;
}

bool ShellFolderModel::canRename(const QModelIndex& index) const
{
    // Only plain folders: the Desktop, the home folder and mount points are
    // places the desktop itself depends on.
    return index.isValid() && node(index)->kind == ShellKind::Folder && !node(index)->placeholder
        && !node(index)->change;
}

ShellKeyPath ShellFolderModel::keyPath(const QModelIndex& index) const
{
    ShellKeyPath keys;
    // Goes from the entry up to the root, putting each key in front, so the path starts with the
    // Desktop. Volumes and folders are told apart by their key; the Desktop, home and Computer get
    // none and are known by their kind. The root gives an empty path.
    for (const Node* n = node(index); n && n != root_.get(); n = n->parent)
        keys.insert(keys.begin(), ShellKey{n->kind, n->key});
    return keys;
}

ShellFolderModel::Walk ShellFolderModel::walk(const ShellKeyPath& keys) const
{
    const Node* current = root_.get();
    for (const ShellKey& key : keys) {
        // Unread says that the answer is not known yet, and at is the entry to read before trying
        // again. Missing says that the list is there without the key. An entry still loading
        // counts as unread, as its one row is the placeholder.
        if (!current->read)
            return {Walk::Unread, indexOf(current)};
        const Node* next = nullptr;
        for (const auto& child : current->children) {
            if (!child->placeholder && child->kind == key.kind && child->key == key.bytes) {
                next = child.get();
                break;
            }
        }
        if (!next)
            return {Walk::Missing, indexOf(current)};
        current = next;
    }
    // An empty key path ends here at once, with the root's invalid index.
    return {Walk::Found, indexOf(current)};
}

QModelIndex ShellFolderModel::find(const ShellKeyPath& keys) const
{
    const Walk found = walk(keys);
    return found.state == Walk::Found ? found.at : QModelIndex();
}

QModelIndex ShellFolderModel::childByKey(const QModelIndex& parent, ShellKind kind, const std::string& key) const
{
    const Node* p = node(parent);
    // An unread list and a missing key give the same invalid index; subfoldersRead() tells them
    // apart.
    if (!p->read)
        return {};
    for (const auto& child : p->children) {
        if (!child->placeholder && child->kind == kind && child->key == key)
            return indexOf(child.get());
    }
    return {};
}

std::unique_ptr<ShellFolderModel::Node> ShellFolderModel::makeFolder(Node* parent, const std::string& name,
                                                                      bool expandable) const
{
    auto n = std::make_unique<Node>();
    n->kind = ShellKind::Folder;
    // The key and path keep the name's exact bytes, while the caption is text made for display.
    // The file system must be asked with the former. The row is set later, when the entry joins a
    // list and is renumbered.
    n->key = name;
    n->path = shell::joinPath(parent->path, name);
    n->caption = shell::displayText(name);
    n->parent = parent;
    n->expandable = expandable;
    return n;
}

std::vector<std::unique_ptr<ShellFolderModel::Node>> ShellFolderModel::fixedChildren(Node* parent)
{
    std::vector<std::unique_ptr<Node>> children;
    if (parent->kind != ShellKind::Desktop)
        return children;
    // Where the Desktop is the home folder itself, home is not listed under it again.
    if (parent->path != shell::homePath()) {
        auto home = std::make_unique<Node>();
        home->kind = ShellKind::Home;
        home->path = shell::homePath();
        // "/home/user" has its last slash at 5, so the caption is "user". A path that ends in a
        // slash leaves nothing, and the whole path is shown instead.
        home->caption = shell::displayText(home->path.substr(home->path.find_last_of('/') + 1));
        if (home->caption.isEmpty())
            home->caption = shell::displayText(home->path);
        home->parent = parent;
        home->expandable = true;  // until the look at it says otherwise
        children.push_back(std::move(home));
    }
    auto computer = std::make_unique<Node>();
    computer->kind = ShellKind::Computer;
    computer->caption = QString::fromUtf8(shell::computerCaption());
    computer->path = shell::computerCaption();
    computer->parent = parent;
    computer->expandable = true;
    children.push_back(std::move(computer));
    return children;
}

void ShellFolderModel::setExpandable(Node* n, bool expandable)
{
    // A layout change makes views work over the tree again, so none is sent when the answer stays
    // the same.
    if (n->expandable == expandable)
        return;
    // The view keeps whether an entry has children from its last layout.
    emit layoutAboutToBeChanged();
    n->expandable = expandable;
    emit layoutChanged();
}

void ShellFolderModel::dropExpandButton(Node* n)
{
    // Sent even if expandable is already false: for an entry that is read, hasChildren() goes by
    // its list, which may just have become empty.
    emit layoutAboutToBeChanged();
    n->expandable = false;
    emit layoutChanged();
}

void ShellFolderModel::readSubfolders(const QModelIndex& index)
{
    Node* n = node(index);
    if (n->read || n->loading || n->listing || n->placeholder)
        return;
    // Known to have no subfolders, so the empty list counts as read without asking the disk.
    if (!n->expandable) {
        n->read = true;
        return;
    }
    // The row that says the list is coming.
    auto row = std::make_unique<Node>();
    row->placeholder = true;
    row->caption = loadingText();
    row->parent = n;
    beginInsertRows(index, 0, 0);
    n->children.clear();
    n->children.push_back(std::move(row));
    renumber(n);
    // Set between the begin and end calls: until now rowCount() gave 0, and with this flag it
    // gives the 1 row announced.
    n->loading = true;
    endInsertRows();
    n->rereading = false;
    // A drive whose statfs has not come back would only hold a second
    // thread of the pool: its list is asked for once it answers.
    if (!n->probe)
        startReading(n);
}

void ShellFolderModel::startReading(Node* n)
{
    // Both belong to one listing: listed gives the entry for each of its names, and probesApplied
    // counts how many of its probe results have been used. A new listing starts both afresh.
    n->listed.clear();
    n->probesApplied = 0;
    FolderReader& reader = FolderReader::instance();
    auto silence = [this, n] { silenceNews(n); };
    if (n->kind == ShellKind::Computer)
        n->listing = reader.listVolumes(this, [this, n] { volumesNews(n); }, silence);
    else
        n->listing = reader.listFolder(n->path, this, [this, n] { listingNews(n); }, silence);
}

void ShellFolderModel::silenceNews(Node* n)
{
    // Serves listings, probes and changes alike. The entry's own text gains the suffix, and while
    // it loads, its placeholder row changes from loading to silent as well.
    const QModelIndex index = indexOf(n);
    emit dataChanged(index, index, {Qt::DisplayRole});
    if (n->loading && !n->children.empty()) {
        const QModelIndex row = indexOf(n->children.front().get());
        emit dataChanged(row, row, {Qt::DisplayRole});
    }
}

void ShellFolderModel::startProbe(Node* n)
{
    n->probe = FolderReader::instance().probe(
        n->path, this, [this, n] { probeNews(n); }, [this, n] { silenceNews(n); });
}

void ShellFolderModel::probeNews(Node* n)
{
    if (!n->probe || !n->probe->done())
        return;
    // The result and the silence are taken out first, as the reset below gives the subscription
    // up.
    const FolderProbe found = n->probe->probe();
    const bool wasSilent = n->probe->silent();
    n->probe.reset();
    if (n->kind == ShellKind::Volume && !found.mounted) {
        // Gone, or no longer a file system that answers statfs.
        removeChild(n->parent, static_cast<std::size_t>(n->row));
        return;
    }
    // readSubfolders() put up the placeholder but held the listing back while the probe ran; it
    // starts now. An entry neither read nor loading takes its expand button from the probe, and
    // home without an answer keeps the button.
    if (n->loading && !n->listing)
        startReading(n);  // opened while it was being looked at
    else if (!n->read && !n->loading)
        setExpandable(n, found.mounted ? found.hasSubfolders : true);
    if (wasSilent) {
        const QModelIndex index = indexOf(n);
        emit dataChanged(index, index, {Qt::DisplayRole});
    }
}

void ShellFolderModel::replaceLoadingRow(Node* n, std::vector<std::unique_ptr<Node>> children)
{
    const QModelIndex index = indexOf(n);
    // The placeholder goes and the real entries come as two separate row changes. In between, the
    // entry is neither loading nor read, so rowCount() gives 0, as views were told.
    if (n->loading) {
        beginRemoveRows(index, 0, static_cast<int>(n->children.size()) - 1);
        n->children.clear();
        n->loading = false;
        endRemoveRows();
    }
    // No rows can be announced for an empty list. It is marked as read first, so that
    // hasChildren() already says no when the layout change goes out.
    if (children.empty()) {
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

void ShellFolderModel::finishReading(Node* n, bool)
{
    // Must be asked before the reset, after which the silence can no longer be seen.
    const bool wasSilent = n->listing && n->listing->silent();
    n->listing.reset();
    n->listed.clear();
    n->rereading = false;
    const QModelIndex index = indexOf(n);
    if (wasSilent)
        emit dataChanged(index, index, {Qt::DisplayRole});
    // Runs after the listing is dropped, since rereadSubfolders() refuses while one is set. The
    // mark is cleared in the same step, so one request leads to one more reading.
    if (std::exchange(n->readAgain, false) && n->read)
        rereadSubfolders(index);
    emit subfoldersArrived(index);
}

void ShellFolderModel::listingNews(Node* n)
{
    // Lives in n->listing, which finishReading() resets: sub must not be used after that call.
    FolderSubscription& sub = *n->listing;
    const bool done = sub.done();
    // A rereading waits for the complete result and merges it in one go, while the old entries
    // stay visible. A first reading shows the names as soon as they are listed and fills in the
    // probes as they come.
    if (n->rereading) {
        if (!done)
            return;
        const SubfolderList listing = sub.listing();
        std::vector<std::unique_ptr<Node>> fresh = fixedChildren(n);
        // After a failure fresh holds just the fixed entries, so the merge takes the old folders
        // out.
        if (!listing.failed) {
            for (std::size_t i = 0; i < listing.names.size(); ++i)
                fresh.push_back(makeFolder(n, listing.names[i], listing.probes[i] != SubfolderList::None));
        }
        mergeChildren(n, std::move(fresh));
        finishReading(n, !listing.failed);
        return;
    }
    if (n->loading) {
        const SubfolderList listing = sub.listing();
        if (!listing.listed)
            return;
        std::vector<std::unique_ptr<Node>> children = fixedChildren(n);
        // A folder that cannot be listed ends up read and empty. The Desktop goes on, as home and
        // Computer do not depend on its listing.
        if (listing.failed && n->kind != ShellKind::Desktop) {
            replaceLoadingRow(n, {});
            finishReading(n, false);
            return;
        }
        for (Node* fixed : [&] {
                 std::vector<Node*> all;
                 for (auto& c : children)
                     all.push_back(c.get());
                 return all;
             }()) {
            if (fixed->kind == ShellKind::Home)
                startProbe(fixed);
        }
        // Probes arrive in the listing's order, but entries are shown in natural order, so listed
        // keeps the link. For the names "b10", "b2" the order is 1, 0: "b2" is shown first and
        // stored in listed[1], "b10" in listed[0].
        n->listed.assign(listing.names.size(), nullptr);
        for (const std::size_t at : shell::naturalOrder(listing.names)) {
            auto folder = makeFolder(n, listing.names[at], true);  // until its probe comes in
            n->listed[at] = folder.get();
            children.push_back(std::move(folder));
        }
        replaceLoadingRow(n, std::move(children));
    }
    applyProbes(n);
    if (done)
        finishReading(n, true);
}

void ShellFolderModel::applyProbes(Node* n)
{
    // Also empty once an entry has been removed, as its pointer would no longer be valid. The
    // entries left then keep the expand button they have until they are opened.
    if (!n->listing || n->listed.empty())
        return;
    std::vector<SubfolderList::Probe> probes;
    std::size_t to = 0;
    n->listing->probesSince(n->probesApplied, probes, to);
    // Two passes, because the layout signal must go out before the first flag changes. A batch of
    // probes sends one pair of signals, or none if no button changes.
    bool changes = false;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        Node* child = n->listed[n->probesApplied + i];
        const bool expandable = probes[i] != SubfolderList::None;
        if (child && !child->read && !child->loading && child->expandable != expandable)
            changes = true;
    }
    if (changes)
        emit layoutAboutToBeChanged();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        Node* child = n->listed[n->probesApplied + i];
        // An entry already opened is left alone; its own reading decides whether it has children.
        if (child && !child->read && !child->loading)
            child->expandable = probes[i] != SubfolderList::None;
    }
    n->probesApplied = to;
    if (changes)
        emit layoutChanged();
}

void ShellFolderModel::volumesNews(Node* n)
{
    if (!n->listing->done())
        return;
    // The sort below starts at the second volume, so the one the reader puts first stays on top:
    // "/", "/mnt/b", "/mnt/a" becomes "/", "/mnt/a", "/mnt/b". An empty list has no second place
    // to start from, hence the check.
    std::vector<VolumeCandidate> volumes = n->listing->volumes();
    // "/" first, then by mount point.
    std::stable_sort(volumes.begin() + (volumes.empty() ? 0 : 1), volumes.end(),
                     [](const VolumeCandidate& a, const VolumeCandidate& b) {
                         return shell::naturalLess(shell::displayText(a.mountPoint),
                                                   shell::displayText(b.mountPoint));
                     });
    std::vector<std::unique_ptr<Node>> children;
    for (const VolumeCandidate& volume : volumes) {
        auto v = std::make_unique<Node>();
        v->kind = ShellKind::Volume;
        v->key = volume.mountPoint;
        v->path = volume.mountPoint;
        v->caption = shell::displayText(volume.caption);
        v->parent = n;
        v->expandable = true;  // until the look at it says otherwise
        children.push_back(std::move(v));
    }
    // The merge keeps volumes already in the tree, with whatever is open below them.
    if (n->rereading)
        mergeChildren(n, std::move(children));
    else
        replaceLoadingRow(n, std::move(children));
    // Each drive is looked at on its own: one that hangs holds up no other.
    for (auto& child : n->children) {
        // After a merge, volumes already read, loading or being probed are passed over, so no
        // drive gets a second probe while one is running.
        if (child->kind == ShellKind::Volume && !child->read && !child->loading && !child->probe)
            startProbe(child.get());
    }
    finishReading(n, true);
}

void ShellFolderModel::removeChild(Node* parent, std::size_t at)
{
    // The probes of a first reading find their entries by place.
    parent->listed.clear();
    const int row = static_cast<int>(at);
    beginRemoveRows(indexOf(parent), row, row);
    // Destroys the entry with everything below it. Those behind it move up, so they are renumbered
    // before views hear that the removal is over.
    parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(at));
    renumber(parent, at);
    endRemoveRows();
    if (parent->read && parent->children.empty() && parent != root_.get())
        dropExpandButton(parent);
}

void ShellFolderModel::insertSorted(Node* parent, std::unique_ptr<Node> child)
{
    // Behind the fixed entries of the Desktop, then by natural order among
    // the folders; the list may be out of order after a rename, so this only
    // looks for the first folder that sorts after the new one.
    std::size_t at = 0;
    if (child->kind == ShellKind::Volume) {
        // "/" first, then by mount point, as when "Počítač" was first read.
        const QString place = shell::displayText(child->path);
        // With "/", "/media/a" and "/mnt/c" in the list, "/mnt/b" passes the first two and stops
        // at "/mnt/c", place 2.
        while (at < parent->children.size()
               && (parent->children[at]->path == "/"
                   || !shell::naturalLess(place, shell::displayText(parent->children[at]->path))))
            ++at;
    } else {
        while (at < parent->children.size() && parent->children[at]->kind != ShellKind::Folder)
            ++at;
        // A folder whose caption sorts equal to one in the list goes behind it.
        while (at < parent->children.size()
               && !shell::naturalLess(child->caption, parent->children[at]->caption))
            ++at;
    }
    const int row = static_cast<int>(at);
    beginInsertRows(indexOf(parent), row, row);
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(at), std::move(child));
    renumber(parent, at);
    endInsertRows();
}

void ShellFolderModel::rereadSubfolders(const QModelIndex& index)
{
    Node* n = node(index);
    if (n->placeholder || n->loading || n->listing)
        return;  // never two readings of one folder at once
    // Nothing to compare with yet, so this becomes a first reading. Without expandable set,
    // readSubfolders() would mark the entry as read without looking at the disk.
    if (!n->read) {
        n->expandable = true;
        readSubfolders(index);
        return;
    }
    n->rereading = true;
    startReading(n);
}

void ShellFolderModel::mergeChildren(Node* n, std::vector<std::unique_ptr<Node>> fresh)
{
    const QModelIndex index = indexOf(n);
    // Kind and key make two entries the same. An old entry that is still there stays as the same
    // object, so its open subtree, its running tasks and the indexes that views hold remain valid.
    auto same = [](const Node& a, const Node& b) { return a.kind == b.kind && a.key == b.key; };
    n->listed.clear();
    // From the back, so that a removal does not shift the places still to be checked.
    for (std::size_t i = n->children.size(); i-- > 0;) {
        const Node& old = *n->children[i];
        const bool stays = std::any_of(fresh.begin(), fresh.end(), [&](const auto& f) { return same(*f, old); });
        if (!stays) {
            beginRemoveRows(index, static_cast<int>(i), static_cast<int>(i));
            n->children.erase(n->children.begin() + static_cast<std::ptrdiff_t>(i));
            renumber(n, i);
            endRemoveRows();
        }
    }
    for (auto& f : fresh) {
        const bool known = std::any_of(n->children.begin(), n->children.end(),
                                       [&](const auto& c) { return same(*c, *f); });
        if (known)
            continue;
        // Taken before the move, which leaves f empty; the entry itself stays where it is in
        // memory. Volumes need no probe here, as volumesNews() starts theirs.
        Node* added = f.get();
        insertSorted(n, std::move(f));
        if (added->kind == ShellKind::Home)
            startProbe(added);
    }
    if (n->children.empty())
        dropExpandButton(n);
    else
        setExpandable(n, true);
}


bool ShellFolderModel::isAtOrBelow(const std::string& path, const std::string& top)
{
    if (top.empty() || path.compare(0, top.size(), top) != 0)
        return false;
    // The same beginning is not enough, the match must end at a folder's border. For the top
    // "/mnt/usb", "/mnt/usb/a" has a slash at place 8 and matches, while "/mnt/usb2" has a 2 there
    // and does not. A top ending in a slash, such as "/", already ends at one.
    return path.size() == top.size() || top.back() == '/' || path[top.size()] == '/';
}

bool ShellFolderModel::hasEntriesUnder(const std::string& path) const
{
    // Searches what the tree holds so far; nothing is read from the disk for it. The Desktop, home
    // and Computer are not counted themselves, but what lies below them is.
    std::vector<const Node*> pending{root_.get()};
    while (!pending.empty()) {
        const Node* n = pending.back();
        pending.pop_back();
        for (const auto& child : n->children) {
            const bool entry = child->kind == ShellKind::Volume || child->kind == ShellKind::Folder;
            if (entry && !child->placeholder && isAtOrBelow(child->path, path))
                return true;
            pending.push_back(child.get());
        }
    }
    return false;
}

void ShellFolderModel::removeEntriesUnder(const std::string& path)
{
    removeEntriesUnder(root_.get(), path);
}

void ShellFolderModel::removeEntriesUnder(Node* parent, const std::string& path)
{
    // Backwards, as removeChild() shifts the entries behind the removed one. A match goes with its
    // whole subtree, so the search goes deeper just into entries that stay.
    for (std::size_t i = parent->children.size(); i-- > 0;) {
        Node* child = parent->children[i].get();
        const bool removable = child->kind == ShellKind::Volume || child->kind == ShellKind::Folder;
        if (removable && !child->placeholder && isAtOrBelow(child->path, path))
            removeChild(parent, i);
        else
            removeEntriesUnder(child, path);
    }
}

}  // namespace snimkovna
