// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FolderChoices.h"

#include "archive/Catalogue.h"

#include "ui/FolderComboBox.h"
#include "ui/FolderTree.h"
#include "ui/HandlerGuard.h"
#include "ui/MainWindow.h"
#include "ui/MountTable.h"
#include "ui/Notice.h"
#include "ui/ShellFolderModel.h"

#include <QByteArray>
#include <QSettings>

#include <algorithm>
#include <cctype>

namespace snimkovna {

namespace {

// Chooses folders for the two trees of the window without the user's hand: from arguments at
// start, from the remembered archive folder, and from newly mounted volumes. Each look at a disk
// is a subscription kept in looking_ under an id, and its callback finds it there when an answer
// comes. Located folders become key paths that a tree follows as it would a combo box pick.
// Counters of the user's choices and the cameraChosen_ flag let the user's own choice win over a
// late answer. Mount changes during a run are only noted, and taken in by runEnded.
const QString kArchiveKey = QStringLiteral("archiveFolder");

// Returned by value without a copy or move, which QSettings, being a QObject, does not have.
QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("snimkovna"),
                     QStringLiteral("snimkovna"));
}

// The names of the folders below top on the way to path, which lies at or
// below it.
void appendSteps(ShellKeyPath& keys, const std::string& path, const std::string& top)
{
    // With path "/media/card/DCIM/100" and top "/media/card" this adds "DCIM" and "100". Repeated
    // and trailing slashes add no empty step, and a path equal to top adds nothing.
    std::size_t from = top.size();
    while (from < path.size()) {
        while (from < path.size() && path[from] == '/')
            ++from;
        if (from >= path.size())
            break;
        const std::size_t to = std::min(path.find('/', from), path.size());
        keys.push_back({ShellKind::Folder, path.substr(from, to - from)});
        from = to;
    }
}

bool isDcim(const std::string& name)
{
    // The length is compared first because std::equal reads as many characters of "dcim" as the
    // name has. Upper and lower case both match, "DCIM" as well as "Dcim".
    return name.size() == 4 && std::equal(name.begin(), name.end(), "dcim", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

QByteArray bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ShellKeyPath keysForLocation(const FolderLocation& location)
{
    const std::string& path = location.path;
    ShellKeyPath keys{{ShellKind::Desktop, {}}};
    // The Desktop is tried before the home folder because it usually lies inside it: with the
    // desktop at /home/u/Desktop, the folder /home/u/Desktop/a becomes Desktop, "a" and not a way
    // through Home.
    if (!location.desktop.empty() && ShellFolderModel::isAtOrBelow(path, location.desktop)) {
        appendSteps(keys, path, location.desktop);
    } else if (shell::homeHasOwnEntry() && !location.home.empty()
               && ShellFolderModel::isAtOrBelow(path, location.home)) {
        keys.push_back({ShellKind::Home, {}});
        appendSteps(keys, path, location.home);
    } else {
        // For /media/card/DCIM on the volume /media/card the keys are Desktop, Computer, Volume
        // "/media/card", Folder "DCIM".
        keys.push_back({ShellKind::Computer, {}});
        const std::string volume = location.volume.empty() ? std::string("/") : location.volume;
        keys.push_back({ShellKind::Volume, volume});
        appendSteps(keys, path, volume == "/" ? std::string() : volume);
    }
    return keys;
}

std::string folderOfArgument(const std::string& argument)
{
    static const std::string scheme = "file://";
    // The scheme is matched in either case; an argument that does not begin with it is a plain
    // path and goes back untouched, percent signs included.
    if (argument.size() < scheme.size()
        || !std::equal(scheme.begin(), scheme.end(), argument.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return argument;
    // file://HOST/PATH: this machine's host is empty or "localhost".
    std::string rest = argument.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string host = rest.substr(0, slash);
    if (slash == std::string::npos || !(host.empty() || host == "localhost"))
        return argument;
    rest = rest.substr(slash);
    const QByteArray decoded = QByteArray::fromPercentEncoding(bytes(rest));
    return std::string(decoded.constData(), static_cast<std::size_t>(decoded.size()));
}

std::optional<std::string> rememberedArchiveFolder()
{
    const QSettings settings = userSettings();
    if (settings.status() != QSettings::NoError)
        return std::nullopt;
    // Kept as a byte array, not as a QString, so that a path that is not valid UTF-8 comes back
    // byte for byte.
    const QByteArray folder = settings.value(kArchiveKey).toByteArray();
    if (folder.isEmpty())
        return std::nullopt;
    return std::string(folder.constData(), static_cast<std::size_t>(folder.size()));
}

void rememberArchiveFolder(const std::string& folder)
{
    // An empty folder leaves the remembered one as it was.
    if (folder.empty())
        return;
    QSettings settings = userSettings();
    settings.setValue(kArchiveKey, bytes(folder));
}

const char* FolderChoices::cardRemovedText()
{
    return _("The card was removed.");
}

FolderChoices::FolderChoices(MainWindow& window) : QObject(&window), window_(window), watch_(this)
{
    // What is mounted already is the baseline for later comparisons, so only volumes that come in
    // after this count as new.
    for (const mounts::MountEntry& mount : mounts::mountTable())
        mounted_.insert(mount.mountPoint);
    connect(&watch_, &MountWatch::changed, this, guarded([this] { mountTableChanged(); }));

    auto chosenBy = [this](Side side) {
        return guarded([this, side] {
            ++userChoices_[side];
            if (side == Camera)
                cameraChosen_ = true;
        });
    };
    connect(window_.sourceTree(), &FolderTree::chosenByUser, this, chosenBy(Camera));
    connect(window_.sourceComboBox(), &FolderComboBox::chosenByUser, this, chosenBy(Camera));
    connect(window_.archiveTree(), &FolderTree::chosenByUser, this, chosenBy(Archive));
    connect(window_.archiveComboBox(), &FolderComboBox::chosenByUser, this, chosenBy(Archive));
    connect(window_.sourceTree(), &FolderTree::selectionLostWithVolume, this, guarded([this] {
                window_.sourceStatus()->setText(QString::fromUtf8(cardRemovedText()));
            }));
}

FolderChoices::~FolderChoices() = default;

bool FolderChoices::runGoing() const
{
    return window_.runGoing();
}

int FolderChoices::watchFor(std::unique_ptr<FolderSubscription> subscription)
{
    // Callers read nextLook_ beforehand to give their callback this same id, so no other
    // subscription may be added between that reading and this call.
    const int id = nextLook_++;
    looking_[id] = std::move(subscription);
    return id;
}

void FolderChoices::chooseAtStart(const std::optional<std::string>& camera, const std::optional<std::string>& archive)
{
    // Set before the folder is found, so that a card coming in meanwhile does not take its place;
    // takeStartAnswers clears it again if the folder is missing.
    if (camera) {
        cameraChosen_ = true;
        choose(Camera, *camera, true);
    }
    if (archive) {
        choose(Archive, *archive, true);
    } else if (const std::optional<std::string> remembered = rememberedArchiveFolder()) {
        choose(Archive, *remembered, false);
    }
}

void FolderChoices::choose(Side side, const std::string& folder, bool sayWhenMissing)
{
    StartFolder& start = start_[side];
    // The present count of the user's choices is stored with the request, to be compared when the
    // answer is taken.
    start = StartFolder{true, false, folder, sayWhenMissing, userChoices_[side], {}};
    const int id = nextLook_;
    auto answer = [this, id, side] {
        const auto at = looking_.find(id);
        if (at == looking_.end() || !at->second->done())
            return;
        // The location is copied out before the erase below destroys the subscription that holds
        // it.
        start_[side].location = at->second->location();
        start_[side].answered = true;
        looking_.erase(at);
        takeStartAnswers();
    };
    watchFor(FolderReader::instance().locate(folder, this, guarded(answer)));
}

void FolderChoices::takeStartAnswers()
{
    // A side never asked for does not hold up the other. If the archive's answer comes first, it
    // waits here until the camera's is in, and that call then handles both.
    for (const StartFolder& start : start_) {
        if (start.asked && !start.answered)
            return;
    }
    for (const Side side : {Camera, Archive}) {
        // The slot is emptied as it is taken, so a later pass cannot handle the same answer twice.
        StartFolder start = std::exchange(start_[side], StartFolder{});
        // The user's own choice since then wins.
        if (!start.asked || userChoices_[side] != start.userChoicesBefore)
            continue;
        FolderTree* tree = side == Camera ? window_.sourceTree() : window_.archiveTree();
        if (start.location.folder) {
            tree->followComboBox(keysForLocation(start.location), FolderTree::WhenMissing::KeepSelection);
            continue;
        }
        // Reached only if the user has chosen nothing since, so no choice of theirs is lost; a
        // card that comes in later may now be chosen.
        if (side == Camera)
            cameraChosen_ = false;
        // The notice a move gives for the folder, with the system's reason.
        if (start.sayWhenMissing)
            showNotice(formatted(side == Camera ? _("The camera folder is not available: %s: %s")
                                                : _("The archive disk folder is not available: %s: %s"),
                                 start.folder.c_str(), systemErrorText(start.location.error).c_str()));
    }
}

void FolderChoices::runEnded()
{
    // The flag is cleared before the call because mountTableChanged sets it again if a run is
    // still going.
    if (std::exchange(changedDuringRun_, false))
        mountTableChanged();
}

void FolderChoices::mountTableChanged()
{
    // A run in progress is left alone: it has its own checks, and the
    // status boxes are its own until it ends.
    if (runGoing()) {
        // One flag is enough for several changes: mounted_ stays as it was, and the later
        // comparison with it covers them together.
        changedDuringRun_ = true;
        return;
    }
    std::set<std::string> now;
    std::vector<std::string> appeared;
    for (const mounts::MountEntry& mount : mounts::mountTable()) {
        now.insert(mount.mountPoint);
        if (!mounted_.count(mount.mountPoint) && mounts::isUserVolume(mount))
            appeared.push_back(mount.mountPoint);
    }
    std::vector<std::string> gone;
    // Both sets are sorted, as set_difference requires. From {"/", "/a"} to {"/", "/b"}, "/a" is
    // gone and "/b" has appeared. mounted_ may be replaced only after both comparisons.
    std::set_difference(mounted_.begin(), mounted_.end(), now.begin(), now.end(), std::back_inserter(gone));
    mounted_ = std::move(now);
    FolderReader::instance().mountTableChanged();

    for (FolderTree* tree : {window_.sourceTree(), window_.archiveTree()}) {
        for (const std::string& mountPoint : gone) {
            if (tree->shellModel()->hasEntriesUnder(mountPoint))
                tree->forgetVolume(mountPoint);
        }
        tree->shellModel()->followMountTable();
        tree->folderComboBox()->readVolumesAgain();
    }
    for (const std::string& mountPoint : appeared) {
        if (!cameraChosen_)
            lookForCard(mountPoint);
    }
}

void FolderChoices::lookForCard(const std::string& mountPoint)
{
    const int id = nextLook_;
    auto answer = [this, id, mountPoint] {
        const auto at = looking_.find(id);
        if (at == looking_.end())
            return;
        const SubfolderList listing = at->second->listing();
        // The callback can come before the names are there; the subscription then stays for the
        // next call.
        if (!listing.listed)
            return;
        looking_.erase(at);
        // Things may have changed while the disk was read, so the user's choice, a run and the
        // mount itself are checked again before the card is opened.
        if (cameraChosen_ || runGoing() || !mounted_.count(mountPoint) || listing.failed
            || std::none_of(listing.names.begin(), listing.names.end(), isDcim))
            return;
        window_.sourceTree()->followComboBox(
            {{ShellKind::Desktop, {}}, {ShellKind::Computer, {}}, {ShellKind::Volume, mountPoint}},
            FolderTree::WhenMissing::KeepSelection);
    };
    watchFor(FolderReader::instance().listFolder(mountPoint, this, guarded(answer), nullptr));
}

}  // namespace snimkovna
