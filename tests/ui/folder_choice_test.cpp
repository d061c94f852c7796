// SPDX-License-Identifier: GPL-3.0-or-later
// Folders chosen for the user: the two given at start (paths, file:// URIs,
// a relative one, one through a link), the notice for one that is missing
// or no folder, the archive folder of the last move chosen at the next
// start, and a card mounted and unmounted while the window is open (a loop
// device with an ext4 image, mounted through udisksctl on a bus of the
// test's own where UDisks2 can be had, else by mount(2) in /mnt).

#include "UDisksRig.h"
#include "UiTestSupport.h"

#include "archive/Catalogue.h"

#include "ui/Application.h"
#include "ui/CommandLine.h"
#include "ui/FolderChoices.h"
#include "ui/FolderComboBox.h"
#include "ui/FolderTree.h"
#include "ui/MainWindow.h"
#include "ui/MountTable.h"
#include "ui/ShellFolderModel.h"

#include <QLineEdit>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace snimkovna;
using uitest::commandOutput;
using uitest::endProcess;
using uitest::spawnQuiet;
using uitest::testHome;
using uitest::writeText;

namespace {

std::string canonical(const std::string& path)
{
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : path;
}

bool udisksdRunning()
{
    bool found = false;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            std::string name;
            if (FILE* f = std::fopen((std::string("/proc/") + entry->d_name + "/comm").c_str(), "r")) {
                char buffer[64] = {};
                if (std::fgets(buffer, sizeof buffer, f))
                    name = buffer;
                std::fclose(f);
            }
            found = found || name == "udisksd\n";
        }
        ::closedir(proc);
    }
    return found;
}

// A card, with a DCIM folder unless asked, named "dcim" in small letters
// when asked: an ext4 image on a loop device, not mounted
// until mount() is called. Through UDisks2 (udisksctl on a system bus of
// the test's own) when asked and it can be had, else by mount(2) in a
// new folder under /mnt, where the desktop keeps its drives.
class Card {
public:
    enum class Way { UDisks, Mount };

    enum class Content { Dcim, SmallDcim, NoDcim };

    explicit Card(Way way, Content content = Content::Dcim) : way_(way)
    {
        if (::geteuid() != 0) {
            whyNot_ = "loop devices need root";
            return;
        }
        char pattern[] = "/tmp/snimkovna-arrive-XXXXXX";
        if (!::mkdtemp(pattern)) {
            whyNot_ = "mkdtemp failed";
            return;
        }
        folder_ = pattern;
        // A label of this run's own: udisksd names the mount point after it.
        label_ = "K" + folder_.substr(folder_.size() - 6);
        uitest::makeFolder(folder_ + "/content");
        const std::string dcim = folder_ + (content == Content::SmallDcim ? "/content/dcim" : "/content/DCIM");
        if (content == Content::NoDcim) {
            uitest::makeFolder(folder_ + "/content/PRIVATE");
        } else {
            uitest::makeFolder(dcim);
            uitest::makeFolder(dcim + "/100CANON");
        }
        dev_t device = 0;
        whyNot_ = uitest::attachExt4Image(folder_ + "/card.img", label_, folder_ + "/content", loop_, device);
        if (!whyNot_.empty())
            return;
        if (way_ == Way::UDisks && !startUDisks(device))
            way_ = Way::Mount;  // said by way() and whyNotUDisks()
    }

    ~Card()
    {
        endProcess(mounter_);
        endProcess(unmounter_);
        if (!mountPoint_.empty() && mounts::mountAt(mountPoint_)) {
            if (::umount2(mountPoint_.c_str(), 0) != 0)
                ::umount2(mountPoint_.c_str(), MNT_DETACH);
        }
        udisks_.stop();
        if (!loop_.empty())
            std::system(("losetup -d " + loop_ + " 2>/dev/null").c_str());
        if (ownMountPoint_)
            ::rmdir(mountPoint_.c_str());
        if (!folder_.empty())
            uitest::removeTree(folder_);
    }

    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    bool ok() const { return whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }
    Way way() const { return way_; }
    const std::string& whyNotUDisks() const { return whyNotUDisks_; }
    const std::string& label() const { return label_; }

    // Starts mounting: udisksctl, whose answer is not waited for (without
    // udevd it comes only after udisksd has waited for a uevent), or
    // mount(2). The mount point is found in the mount table.
    void mount()
    {
        if (way_ == Way::UDisks) {
            mounter_ = spawnQuiet({"udisksctl", "mount", "--no-user-interaction", "-b", loop_}, folder_ + "/log");
            return;
        }
        char pattern[] = "/mnt/snimkovna-card-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        mountPoint_ = pattern;
        ownMountPoint_ = true;
        ::mount(loop_.c_str(), mountPoint_.c_str(), "ext4", 0, nullptr);
    }

    // Where the card is mounted now; empty while it is not.
    std::string mountedAt()
    {
        for (const mounts::MountEntry& mount : mounts::mountTable()) {
            if (mount.source == loop_) {
                mountPoint_ = mount.mountPoint;
                return mountPoint_;
            }
        }
        return {};
    }

    void unmount()
    {
        if (way_ == Way::UDisks) {
            unmounter_ = spawnQuiet({"udisksctl", "unmount", "--no-user-interaction", "-b", loop_}, folder_ + "/log");
            return;
        }
        ::umount2(mountPoint_.c_str(), 0);
    }

private:
    bool startUDisks(dev_t device)
    {
        for (const char* tool : {"/usr/libexec/udisks2/udisksd", "/usr/bin/dbus-daemon", "/usr/bin/udisksctl"}) {
            if (::access(tool, X_OK) != 0) {
                whyNotUDisks_ = std::string(tool) + " is not installed (Debian packages udisks2, dbus-daemon)";
                return false;
            }
        }
        // A second udisksd beside the system's own would fight it.
        if (udisksdRunning()) {
            whyNotUDisks_ = "a udisksd is running already";
            return false;
        }
        whyNotUDisks_ = udisks_.start(folder_, device,
                                      "E:ID_FS_USAGE=filesystem\nE:ID_FS_TYPE=ext4\nE:ID_FS_LABEL=" + label_
                                          + "\nE:ID_FS_LABEL_ENC=" + label_ + "\n",
                                      folder_ + "/log");
        return whyNotUDisks_.empty();
    }

    Way way_;
    std::string whyNot_;
    std::string whyNotUDisks_;
    std::string folder_;
    std::string label_;
    std::string loop_;
    std::string mountPoint_;
    bool ownMountPoint_ = false;
    uitest::PrivateUDisks udisks_;
    pid_t mounter_ = 0;
    pid_t unmounter_ = 0;
};

std::string percentEncoded(const std::string& path)
{
    const QByteArray encoded =
        QByteArray(path.data(), static_cast<qsizetype>(path.size())).toPercentEncoding("/");
    return encoded.toStdString();
}

ShellKeyPath volumeKeys(const std::string& mountPoint)
{
    return {{ShellKind::Desktop, {}}, {ShellKind::Computer, {}}, {ShellKind::Volume, mountPoint}};
}

}  // namespace

class FolderChoiceTest : public QObject, public uitest::WindowUnderTest {
    Q_OBJECT

    // A window as the program opens it, with the folders given at start.
    void startWith(const std::optional<std::string>& camera, const std::optional<std::string>& archive)
    {
        freshWindow();
        auto given = [](const std::optional<std::string>& argument) {
            return argument ? std::optional<std::string>(folderOfArgument(*argument)) : std::nullopt;
        };
        form->folderChoices().chooseAtStart(given(camera), given(archive));
        uitest::settle();
        for (FolderTree* tree : {form->sourceTree(), form->archiveTree()}) {
            while (tree->isFollowing())
                QTest::qWait(5);
        }
        uitest::settle();
    }

    // The tree has the folder selected with the way to it open, and the
    // combo box shows it.
    static void checkChosen(FolderTree* tree, const std::string& path)
    {
        QCOMPARE(tree->path(), path);
        const QModelIndex selected = tree->selectedEntry();
        for (QModelIndex up = selected.parent(); up.isValid(); up = up.parent())
            QVERIFY2(tree->isExpanded(up), qPrintable(up.data().toString()));
        QCOMPARE(tree->folderComboBox()->currentText(), selected.data(Qt::EditRole).toString());
        QCOMPARE(tree->folderComboBox()->keyPathAt(tree->folderComboBox()->currentIndex()),
                 tree->shellModel()->keyPath(selected));
    }

    // "Počítač" opened in the tree, its drives read.
    static bool openComputer(FolderTree* tree)
    {
        const QModelIndex computer = uitest::reach(tree, {{ShellKind::Desktop, {}}, {ShellKind::Computer, {}}});
        if (!computer.isValid())
            return false;
        tree->expand(computer);
        uitest::settle();
        return tree->shellModel()->subfoldersRead(computer);
    }

    std::string settingsFile() const { return testHome->home() + "/.config/snimkovna/snimkovna.conf"; }

private slots:
    // First of all: libdbus reads the system bus's address once, at the
    // first connection to any bus (a window's notification uses the
    // session bus), and the card's udisksd listens on a bus of its own.
    //
    // A card with DCIM mounted while the window is open: "Počítač" lists it,
    // the camera side, which holds no choice of the user's, takes it; on
    // unmounting it leaves the lists, the selection goes and the camera
    // side's status box says the card was removed.
    void cardComesAndGoes()
    {
        Card card(Card::Way::UDisks);
        if (!card.ok())
            QSKIP(card.whyNot().c_str());
        if (card.way() != Card::Way::UDisks)
            qInfo("mounted by mount(2), not through UDisks2: %s", card.whyNotUDisks().c_str());
        startWith(std::nullopt, std::nullopt);
        FolderTree* archiveTree = form->archiveTree();
        QVERIFY(openComputer(archiveTree));

        card.mount();
        QTRY_VERIFY_WITH_TIMEOUT(!card.mountedAt().empty(), 60000);
        const std::string mountPoint = card.mountedAt();
        QTRY_COMPARE_WITH_TIMEOUT(form->sourceTree()->path(), mountPoint, 60000);
        checkChosen(form->sourceTree(), mountPoint);
        QTRY_VERIFY_WITH_TIMEOUT(archiveTree->shellModel()->find(volumeKeys(mountPoint)).isValid(), 60000);
        QCOMPARE(archiveTree->path(), testHome->desktop());
        QVERIFY(!form->folderChoices().cameraChosen());

        card.unmount();
        QTRY_VERIFY_WITH_TIMEOUT(card.mountedAt().empty(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(form->sourceStatus()->text(), QStringLiteral("Karta byla vyjmuta."), 60000);
        QVERIFY(!form->sourceTree()->selectedEntry().isValid());
        QCOMPARE(form->sourceComboBox()->currentText(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!archiveTree->shellModel()->find(volumeKeys(mountPoint)).isValid(), 60000);
        QCOMPARE(archiveTree->path(), testHome->desktop());
        QCOMPARE(form->archiveStatus()->text(), QStringLiteral("Připraveno."));
    }

    // What the window takes from its command line once Qt has taken its own
    // options out: up to two folders, bytes as given; "--" ends the options.
    void commandLine()
    {
        struct Case {
            std::vector<std::string> arguments;
            int status;  // -1: the window opens
            std::optional<std::string> camera, archive;
        };
        const Case cases[] = {
            {{}, -1, std::nullopt, std::nullopt},
            {{"/media/u/KARTA"}, -1, "/media/u/KARTA", std::nullopt},
            {{"file:///media/u/KARTA", "Archiv \xff"}, -1, "file:///media/u/KARTA", "Archiv \xff"},
            {{"--", "-karta", "--help"}, -1, "-karta", "--help"},
            {{"-", "b"}, -1, "-", "b"},
            {{"a", "b", "c"}, 2, std::nullopt, std::nullopt},
            {{"--bogus"}, 2, std::nullopt, std::nullopt},
            {{"a", "-x"}, 2, std::nullopt, std::nullopt},
            {{"a", "--version"}, 0, std::nullopt, std::nullopt},
            {{"-h", "a"}, 0, std::nullopt, std::nullopt},
        };
        for (const Case& c : cases) {
            std::vector<std::string> strings{"snimkovna"};
            strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
            std::vector<char*> argv;
            for (std::string& a : strings)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            int status = -1;
            WindowFolders folders;
            try {
                folders = windowFolders(static_cast<int>(strings.size()), argv.data());
            } catch (const CommandLineEnd& end) {
                status = end.status();
            }
            const QByteArray what = QByteArray::number(static_cast<int>(c.arguments.size())) + " arguments, "
                                    + QByteArray(strings.back().c_str());
            QVERIFY2(status == c.status, what.constData());
            QVERIFY2(folders.camera == c.camera && folders.archive == c.archive, what.constData());
        }
        // A file:// URI is decoded to its bytes; another host's is no local folder.
        QCOMPARE(folderOfArgument("file:///tmp/Karta%201/%FF"), std::string("/tmp/Karta 1/\xff"));
        QCOMPARE(folderOfArgument("FILE://localhost/tmp/a%2Fb"), std::string("/tmp/a/b"));
        QCOMPARE(folderOfArgument("file://server/tmp"), std::string("file://server/tmp"));
        QCOMPARE(folderOfArgument("/tmp/100%"), std::string("/tmp/100%"));
    }

    void cleanup()
    {
        form.reset();
        uitest::removeTree(testHome->home() + "/.config/snimkovna");
    }

    void foldersGivenAtStart_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("cameraChosen");
        QTest::addColumn<QString>("archiveChosen");
        const std::string desktop = testHome->desktop();
        const std::string home = testHome->home();
        const std::string card = desktop + "/Karta 1\xff/DCIM";
        uitest::makeFolder(desktop + "/Karta 1\xff");
        uitest::makeFolder(card);
        uitest::makeFolder(home + "/Archiv");
        uitest::makeFolder(home + "/Archiv/2012");
        ::symlink((home + "/Archiv").c_str(), (desktop + "/odkaz").c_str());
        auto q = [](const std::string& bytes) { return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())); };
        QTest::newRow("paths") << q(card) << q(home + "/Archiv/2012") << q(card) << q(home + "/Archiv/2012");
        QTest::newRow("file URIs") << q("file://" + percentEncoded(card))
                                   << q("file://localhost" + percentEncoded(home + "/Archiv")) << q(card)
                                   << q(home + "/Archiv");
        QTest::newRow("relative, and through a link")
            << q("Plocha/Karta 1\xff") << q(desktop + "/odkaz/2012") << q(desktop + "/Karta 1\xff")
            << q(home + "/Archiv/2012");
        QTest::newRow("the root and a trailing slash") << q("/") << q(home + "/") << q("/") << q(home);
    }

    void foldersGivenAtStart()
    {
        QFETCH(QString, camera);
        QFETCH(QString, archive);
        QFETCH(QString, cameraChosen);
        QFETCH(QString, archiveChosen);
        const std::string before = canonical(".");
        QCOMPARE(::chdir(testHome->home().c_str()), 0);
        uitest::BoxAnswerer boxes;
        startWith(camera.toLatin1().toStdString(), archive.toLatin1().toStdString());
        QCOMPARE(::chdir(before.c_str()), 0);
        QCOMPARE(boxes.texts(), QStringList());
        checkChosen(form->sourceTree(), cameraChosen.toLatin1().toStdString());
        checkChosen(form->archiveTree(), archiveChosen.toLatin1().toStdString());
        QVERIFY(form->folderChoices().cameraChosen());
    }

    void missingOrNoFolderGivesTheNotice()
    {
        const std::string file = testHome->home() + "/soubor.txt";
        writeText(file, "x");
        const std::string missing = testHome->home() + "/není tu";
        uitest::BoxAnswerer boxes;
        startWith(missing, "file://" + percentEncoded(file));
        QCOMPARE(boxes.texts(),
                 QStringList({QString::fromStdString("Složka fotoaparátu není dostupná: " + missing + ": "
                                                     + systemErrorText(ENOENT)),
                              QString::fromStdString("Složka archivačního disku není dostupná: " + file + ": "
                                                     + systemErrorText(ENOTDIR))}));
        // Each side as it opens without a folder given.
        for (FolderTree* tree : {form->sourceTree(), form->archiveTree()}) {
            QCOMPARE(tree->path(), testHome->desktop());
            QCOMPARE(tree->folderComboBox()->currentText(), QStringLiteral("Plocha"));
        }
        QVERIFY(!form->folderChoices().cameraChosen());
    }

    // Two starts with the same configuration: the archive folder of the
    // first one's move is chosen at the second; a run that moves nothing
    // changes nothing; a folder gone, a configuration that cannot be read,
    // are left unused without a word; a given archive folder wins.
    void archiveFolderRemembered()
    {
        const std::string card = testHome->desktop() + "/Karta";
        const std::string archive = testHome->home() + "/Archiv";
        const std::string other = testHome->home() + "/Jiný";
        for (const std::string& folder : {card, archive, other})
            uitest::makeFolder(folder);
        uitest::writeFile(card + "/IMG_0001.JPG", "snímek", 2012, 3, 5);
        {
            uitest::BoxAnswerer boxes;
            startWith(std::nullopt, std::nullopt);
            QCOMPARE(form->archiveTree()->path(), testHome->desktop());
            QVERIFY(!uitest::exists(settingsFile()));
            startWith(card, archive);
            form->moveClicked();
            QVERIFY(uitest::exists(archive + "/Rok 2012"));
            QVERIFY(!uitest::exists(card + "/IMG_0001.JPG"));
        }
        {
            uitest::BoxAnswerer boxes;
            startWith(std::nullopt, std::nullopt);
            QCOMPARE(boxes.texts(), QStringList());
            checkChosen(form->archiveTree(), archive);
            QCOMPARE(form->sourceTree()->path(), testHome->desktop());
            QVERIFY(!form->folderChoices().cameraChosen());
        }
        {
            // Nothing to move: the folder of this run is not kept.
            uitest::BoxAnswerer boxes;
            startWith(card, other);
            form->moveClicked();
            startWith(std::nullopt, std::nullopt);
            checkChosen(form->archiveTree(), archive);
            startWith(std::nullopt, other);
            checkChosen(form->archiveTree(), other);
        }
        uitest::removeTree(archive);
        {
            uitest::BoxAnswerer boxes;
            startWith(std::nullopt, std::nullopt);
            QCOMPARE(boxes.texts(), QStringList());
            QCOMPARE(form->archiveTree()->path(), testHome->desktop());
        }
        uitest::removeTree(testHome->home() + "/.config/snimkovna");
        uitest::makeFolder(testHome->home() + "/.config/snimkovna");
        uitest::makeFolder(settingsFile());  // a folder where the file belongs: it cannot be read
        {
            uitest::BoxAnswerer boxes;
            startWith(std::nullopt, std::nullopt);
            QCOMPARE(boxes.texts(), QStringList());
            QCOMPARE(form->archiveTree()->path(), testHome->desktop());
        }
    }

    // The empty camera side takes a card whose DCIM is in small letters, and
    // no card without one.
    void onlyACardWithDcimIsChosen()
    {
        for (const Card::Content content : {Card::Content::NoDcim, Card::Content::SmallDcim}) {
            Card card(Card::Way::Mount, content);
            if (!card.ok())
                QSKIP(card.whyNot().c_str());
            startWith(std::nullopt, std::nullopt);
            QVERIFY(openComputer(form->archiveTree()));
            card.mount();
            const std::string mountPoint = card.mountedAt();
            QVERIFY(!mountPoint.empty());
            if (content == Card::Content::SmallDcim) {
                QTRY_COMPARE_WITH_TIMEOUT(form->sourceTree()->path(), mountPoint, 60000);
                continue;
            }
            // Seen: the other tree lists it; the camera side stays where it was.
            QTRY_VERIFY_WITH_TIMEOUT(form->archiveTree()->shellModel()->find(volumeKeys(mountPoint)).isValid(), 60000);
            uitest::settle();
            QCOMPARE(form->sourceTree()->path(), testHome->desktop());
        }
    }

    // A camera folder the user has chosen stays, however it was chosen.
    void cardDoesNotReplaceAChoice_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("clicked") << "clicked";
        QTest::newRow("given at start") << "given";
        QTest::newRow("typed into the combo box") << "typed";
    }

    void cardDoesNotReplaceAChoice()
    {
        QFETCH(QString, how);
        Card card(Card::Way::Mount);
        if (!card.ok())
            QSKIP(card.whyNot().c_str());
        const std::string chosen = testHome->desktop() + "/Vybraná";
        uitest::makeFolder(chosen);
        if (how == QLatin1String("given")) {
            startWith(chosen, std::nullopt);
        } else {
            startWith(std::nullopt, std::nullopt);
            if (how == QLatin1String("clicked")) {
                uitest::clickEntry(form->sourceTree(), uitest::entryUnderDesktop(form->sourceTree(), "Vybraná"));
                QCOMPARE(form->sourceTree()->path(), chosen);
            } else {
                QTest::keyClicks(form->sourceComboBox()->lineEdit(), QStringLiteral("/mnt"));
            }
        }
        const std::string before = form->sourceTree()->path();
        QVERIFY(form->folderChoices().cameraChosen());
        FolderTree* archiveTree = form->archiveTree();
        QVERIFY(openComputer(archiveTree));

        card.mount();
        const std::string mountPoint = card.mountedAt();
        QVERIFY(!mountPoint.empty());
        // Seen: the other tree lists it.
        QTRY_VERIFY_WITH_TIMEOUT(archiveTree->shellModel()->find(volumeKeys(mountPoint)).isValid(), 60000);
        uitest::settle();
        QCOMPARE(form->sourceTree()->path(), before);
    }
};

int main(int argc, char** argv)
{
    uitest::TestHome home;
    Application application(argc, argv);
    Application::setTitle(QStringLiteral("Snímkovna"));
    FolderChoiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "folder_choice_test.moc"
