// SPDX-License-Identifier: GPL-3.0-or-later
// "Vysunout" in the folder trees' menu on real mounts: a FAT card image
// through FUSE, unmounted with fusermount; an ext4 image on a loop device,
// unmounted by udisksd on a bus of the test's own; a card still in use,
// refused with who uses it. A move run from the card leaves it free.

#include "Mounts.h"
#include "TestNames.h"
#include "UDisksRig.h"
#include "UiTestSupport.h"

#include "ui/Application.h"
#include "ui/FolderComboBox.h"
#include "ui/FolderTree.h"
#include "ui/MainWindow.h"
#include "ui/MountTable.h"
#include "ui/ShellFolderModel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <cerrno>
#include <climits>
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

// Ejects real mounted volumes through the folder trees' menu and checks the mount table, both
// trees and both combo boxes afterwards. The card tests mount a volume, select folders with
// select(), trigger the menu entry and compare the texts of the boxes that came up; a volume that
// cannot be had skips the test with its reason. Objects that use a card are declared after it, so
// they let go of it before it is taken down. The environment declared here goes to every program
// started with posix_spawnp, including changes made with setenv.
extern char** environ;

using namespace snimkovna;
using uitest::commandOutput;
using uitest::testHome;
using uitest::writeText;

namespace {

// Resolves links, since the paths are compared with those from the mount table. A path that cannot
// be resolved, for instance because it does not exist, comes back unchanged.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The way from the Desktop through "Počítač" and "/" down to a folder.
ShellKeyPath keysOf(const std::string& absolute)
{
    ShellKeyPath keys{{ShellKind::Desktop, {}}, {ShellKind::Computer, {}}, {ShellKind::Volume, "/"}};
    // Skips the leading slash, so the path has to be absolute. "/tmp/KARTA" gives Desktop,
    // Computer, the volume "/", then the folders "tmp" and "KARTA"; "/" alone adds no folder.
    std::size_t from = 1;
    while (from < absolute.size()) {
        const std::size_t to = absolute.find('/', from);
        keys.push_back({ShellKind::Folder, absolute.substr(from, to == std::string::npos ? to : to - from)});
        if (to == std::string::npos)
            break;
        from = to + 1;
    }
    return keys;
}

// Looks at every key on the way to each row, so a row for a folder below the mount point counts
// too. Folders are matched by their last name alone, "KARTA" for "/tmp/x/KARTA", so a folder of
// that name elsewhere would also be reported.
bool listsFolderOn(FolderComboBox* combo, const std::string& mountPoint)
{
    const std::string name = mountPoint.substr(mountPoint.rfind('/') + 1);
    for (int row = 0; row < combo->count(); ++row) {
        for (const ShellKey& key : combo->keyPathAt(row)) {
            if ((key.kind == ShellKind::Folder && key.bytes == name) || key.bytes == mountPoint)
                return true;
        }
    }
    return false;
}

// The menu's "Vysunout" as it shows (a folder whose links decide it gets
// one that shows once a reader's thread has resolved them).
QAction* ejectAction(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Vysunout") && action->isVisible())
            return action;
    }
    return nullptr;
}

bool isMountPoint(const std::string& path)
{
    return mounts::mountAt(path).has_value();
}

// Descriptors of this process on the given device, and whether its current
// folder is there.
std::vector<std::string> ownUsesOf(dev_t device)
{
    std::vector<std::string> uses;
    struct stat st {};
    if (::stat(".", &st) == 0 && st.st_dev == device)
        uses.push_back("current folder");
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* fd = ::readdir(fds)) {
            const std::string link = std::string("/proc/self/fd/") + fd->d_name;
            // stat() follows the link to the open file itself, so st_dev is the device the file
            // lives on. The entries "." and ".." are no descriptors and are passed over.
            if (fd->d_name[0] != '.' && ::stat(link.c_str(), &st) == 0 && st.st_dev == device) {
                // Filled with zeros and used one byte short, because readlink() does not terminate
                // what it writes.
                char target[PATH_MAX] = {};
                ::readlink(link.c_str(), target, sizeof target - 1);
                uses.push_back(std::string("descriptor ") + fd->d_name + " " + target);
            }
        }
        ::closedir(fds);
    }
    return uses;
}

// A program of its own that holds a file of the card open until it is ended.
class Holder {
public:
    // The child gets the file as its standard input and then merely sleeps, so the card is in use
    // by a process whose name and number the test knows. When it cannot be started, pid() is 0.
    explicit Holder(const std::string& file)
    {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, file.c_str(), O_RDONLY, 0);
        // Arrays and not literals, because the argument list takes pointers to writable
        // characters.
        char sleep[] = "sleep";
        char seconds[] = "100000";
        char* argv[] = {sleep, seconds, nullptr};
        // The file is opened before the program runs, and posix_spawn comes
        // back once it runs.
        if (::posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0)
            pid_ = 0;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~Holder() { end(); }
    // A copy would end and wait for the same process a second time.
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    pid_t pid() const { return pid_; }
    void end()
    {
        // Guards against a process that was not started or has already been ended: kill() with 0
        // would hit the test's whole process group. Waiting after the kill makes sure the file is
        // closed when this returns, so the card can be ejected at once.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    pid_t pid_ = 0;
};

// An ext4 image on a loop device, mounted in a folder of its own, with a
// system bus of the test's own and udisksd on it. Skips with the reason when
// any part of that cannot be had.
class UDisksCard {
public:
    UDisksCard()
    {
        if (::geteuid() != 0) {
            whyNot_ = "loop devices and udisksd need root";
            return;
        }
        for (const char* tool : {"/usr/libexec/udisks2/udisksd", "/usr/bin/dbus-daemon"}) {
            if (::access(tool, X_OK) != 0) {
                whyNot_ = std::string(tool) + " is not installed (Debian packages udisks2, dbus-daemon)";
                return;
            }
        }
        // One udisksd at a time on the machine, whichever checkout's suite
        // starts it (the udev records written below are the machine's too).
        if (!turn_.take()) {
            whyNot_ = turn_.whyNot();
            return;
        }
        std::string pattern = test::testFolderPattern("/tmp", "udisks");
        if (!::mkdtemp(pattern.data())) {
            whyNot_ = "mkdtemp failed";
            return;
        }
        folder_ = pattern;
        mountPoint_ = folder_ + "/KARTA";
        uitest::makeFolder(mountPoint_);
        dev_t device = 0;
        whyNot_ = uitest::attachExt4Image(folder_ + "/card.img", "KARTA", "", loop_, device);
        if (!whyNot_.empty())
            return;
        if (::mount(loop_.c_str(), mountPoint_.c_str(), "ext4", 0, nullptr) != 0) {
            whyNot_ = std::string("cannot mount ext4 from a loop device: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        whyNot_ = udisks_.start(folder_, device,
                                "E:ID_FS_USAGE=filesystem\nE:ID_FS_TYPE=ext4\nE:ID_FS_LABEL=KARTA\n",
                                folder_ + "/daemons.log");
    }

    ~UDisksCard()
    {
        udisks_.stop();
        // Ejected by the test, or else taken away here; what cannot be
        // taken away fails the test.
        if (mounted_ && isMountPoint(mountPoint_)) {
            if (::umount2(mountPoint_.c_str(), 0) != 0) {
                test::failRunningTest("the ext4 card at " + mountPoint_ + " cannot be unmounted: "
                                      + std::strerror(errno));
                ::umount2(mountPoint_.c_str(), MNT_DETACH);
            }
        }
        if (!loop_.empty() && std::system(("losetup -d " + loop_ + " 2>/dev/null").c_str()) != 0
            && commandOutput("losetup -l -n -O NAME " + loop_) == loop_)
            test::failRunningTest("the loop device " + loop_ + " cannot be detached");
        if (!folder_.empty())
            uitest::removeTree(folder_);
    }

    UDisksCard(const UDisksCard&) = delete;
    UDisksCard& operator=(const UDisksCard&) = delete;

    // To be asked before path() is used: after a failure the path may be empty or a folder with
    // nothing mounted on it.
    bool ok() const { return whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& path() const { return mountPoint_; }

private:
    std::string whyNot_;
    std::string folder_;
    std::string mountPoint_;
    std::string loop_;
    bool mounted_ = false;
    test::UDisksTurn turn_;  // given back once the destructor has ended udisksd
    uitest::PrivateUDisks udisks_;  // its udev record goes before the turn is given back
};

}  // namespace

class EjectTest : public QObject, public uitest::WindowUnderTest {
    Q_OBJECT

    static QModelIndex entryOf(FolderTree* tree, const std::string& path)
    {
        // Gives an invalid index when the tree does not list the path, which the checks after an
        // eject rely on.
        return uitest::reach(tree, keysOf(path));
    }

    // A failed check here leaves just this helper; the failure is recorded, but the calling test
    // goes on.
    static void select(FolderTree* tree, const std::string& path)
    {
        QVERIFY(uitest::follow(tree, keysOf(path)));
        tree->folderComboBox()->followTree();
    }

    // Both trees list the volume; the source tree has a folder on it
    // selected, the archive tree one elsewhere. Ejects from the archive
    // tree's menu, answering whatever box comes up.
    QStringList ejectFromMenu(const std::string& mountPoint)
    {
        FolderTree* other = form->archiveTree();
        const QModelIndex entry = entryOf(other, mountPoint);
        // Returned as if it were the text of a box, so that a caller expecting an empty list fails
        // with this sentence.
        if (!entry.isValid())
            return {"the archive tree does not list " + QString::fromStdString(mountPoint)};
        // Kept until the end of the function, since the triggered action belongs to it.
        std::unique_ptr<QMenu> menu(other->contextMenuFor(entry));
        QAction* eject = ejectAction(menu.get());
        if (!eject)
            return {"no Vysunout in the menu"};
        // Has to be in place before the trigger, because a box may come up in any of the event
        // processing below.
        uitest::BoxAnswerer answerer;
        eject->trigger();
        // The eject goes on after trigger() has returned. Waiting for events sleeps between them
        // and still lets the result arrive.
        while (other->isEjecting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Handles what was queued when the eject ended, so that the texts and the state of the
        // trees are final for the caller.
        uitest::drainEvents();
        return answerer.texts();
    }

    // After a successful eject: gone from both trees and both combo boxes;
    // the tree whose selection was on it has none, the other keeps its own.
    void checkForgotten(const std::string& mountPoint, const std::string& otherSelection)
    {
        QVERIFY(!isMountPoint(mountPoint));
        for (FolderTree* tree : {form->sourceTree(), form->archiveTree()}) {
            QVERIFY(!entryOf(tree, mountPoint).isValid());
            // The folder above the mount point, "/tmp/x" for "/tmp/x/KARTA", must still be found;
            // otherwise a tree that had lost everything would pass the check before it.
            QVERIFY(uitest::reach(tree, keysOf(mountPoint.substr(0, mountPoint.rfind('/')))).isValid());
            QVERIFY(!listsFolderOn(tree->folderComboBox(), mountPoint));
        }
        // Holds just when the source tree's selection was on the card before the eject, so the
        // tests have to select it there.
        QCOMPARE(form->sourceTree()->path(), std::string());
        QVERIFY(!form->sourceTree()->selectedEntry().isValid());
        QCOMPARE(form->sourceComboBox()->currentText(), QString());
        QCOMPARE(form->archiveTree()->path(), otherSelection);
    }

private slots:
    void cleanup() { form.reset(); }

    void offeredOnlyForVolumes()
    {
        freshWindow();
        FolderTree* tree = form->sourceTree();
        const std::string plain = testHome->desktop() + "/Fotky";
        uitest::makeFolder(plain);
        tree->shellModel()->rereadSubfolders(tree->shellModel()->desktopIndex());
        uitest::settle();
        for (const QModelIndex& index : {uitest::entryUnderDesktop(tree, "Fotky"), entryOf(tree, "/"),
                                         tree->shellModel()->desktopIndex()}) {
            QVERIFY(index.isValid());
            std::unique_ptr<QMenu> menu(tree->contextMenuFor(index));
            uitest::settle();
            QVERIFY2(!ejectAction(menu.get()), qPrintable(index.data().toString()));
        }
    }

    // The mount table writes a blank as "\\040"; other bytes come as they are.
    void mountPointNamedWithBlanksAndOtherBytes()
    {
        // A blank, a tab, a byte that is not valid UTF-8 and a backslash: the mount table escapes
        // some of them, and the path found must match the real one byte for byte.
        const std::string where = testHome->home() + "/Karta 1\tb\xff\\x";
        test::TmpfsMount tmpfs(where, 1 << 20);
        if (!tmpfs.ok())
            QSKIP(tmpfs.whyNot().c_str());
        const auto mount = mounts::mountAt(where);
        QVERIFY(mount.has_value());
        QCOMPARE(mount->mountPoint, canonical(where));
        QCOMPARE(mount->fsType, std::string("tmpfs"));
        struct stat st {};
        QCOMPARE(::stat(where.c_str(), &st), 0);
        QCOMPARE(mount->device, st.st_dev);
        // Asking for the parent folder must not find the mount inside it; a match is accepted just
        // when that parent is the root.
        QVERIFY(!mounts::mountAt(where + "/..").has_value() || canonical(where + "/..") == "/");
        // Unmounted first, so that the lookup must come back empty and the folder can then be
        // removed.
        tmpfs.detach();
        QVERIFY(!mounts::mountAt(where).has_value());
        ::rmdir(where.c_str());
    }

    void fuseCardEjectedAfterAMoveRun()
    {
        test::FatCardMount card;
        if (!card.ok())
            QSKIP(card.whyNot().c_str());
        const std::string mountPoint = canonical(card.path());
        uitest::makeFolder(mountPoint + "/DCIM");
        // The date given here decides the folder "Rok 2012" that the move is checked for below.
        uitest::writeFile(mountPoint + "/DCIM/IMG_0001.JPG", "snímek", 2012, 3, 5);
        const std::string archive = canonical(testHome->desktop()) + "/Archiv";
        uitest::makeFolder(archive);
        freshWindow();
        select(form->sourceTree(), mountPoint + "/DCIM");
        select(form->archiveTree(), archive);
        {
            // Answers the boxes of the move in a block of its own, so that it is gone before
            // ejectFromMenu() sets up another for the eject.
            uitest::BoxAnswerer notices;
            form->moveClicked();
        }
        QVERIFY(uitest::exists(archive + "/Rok 2012"));
        QVERIFY(!uitest::exists(mountPoint + "/DCIM/IMG_0001.JPG"));
        // The run is over: nothing of this process is left on the card.
        const dev_t device = mounts::mountAt(mountPoint)->device;
        // Compared as lists and not by size, so that a failure can name the descriptor or folder
        // that is still on the card.
        QCOMPARE(ownUsesOf(device), std::vector<std::string>());

        // The menu of the card folder in the archive tree, whose selection
        // is elsewhere; the archive tree lists the card too.
        QVERIFY(uitest::follow(form->archiveTree(), keysOf(mountPoint)));
        select(form->archiveTree(), archive);
        const QStringList boxes = ejectFromMenu(mountPoint);
        // Joined into one string so that a failure shows the text of every unexpected box.
        QCOMPARE(boxes.join(QStringLiteral(" | ")), QString());
        checkForgotten(mountPoint, archive);
    }

    void busyCardRefusedWithWhoUsesIt()
    {
        test::FatCardMount card;
        if (!card.ok())
            QSKIP(card.whyNot().c_str());
        const std::string mountPoint = canonical(card.path());
        uitest::writeFile(mountPoint + "/IMG_0001.JPG", "snímek", 2012, 3, 5);
        freshWindow();
        select(form->sourceTree(), mountPoint);
        QVERIFY(uitest::follow(form->archiveTree(), keysOf(mountPoint)));
        select(form->archiveTree(), "/");
        // Started after the selections and declared after the card, so that it is ended before the
        // card is taken down when a check fails.
        Holder holder(mountPoint + "/IMG_0001.JPG");
        QVERIFY(holder.pid() > 0);

        const QStringList boxes = ejectFromMenu(mountPoint);
        QCOMPARE(boxes.size(), 1);
        const QString cardName = QString::fromStdString(mountPoint.substr(mountPoint.rfind('/') + 1));
        // The whole sentence is compared, with the card's last path component and the number of
        // the process that holds the file.
        QCOMPARE(boxes.front(), QStringLiteral("Kartu „%1“ nelze vysunout: stále se používá (sleep, proces %2). "
                                               "Zavřete, co ji používá, a zkuste to znovu.")
                                    .arg(cardName)
                                    .arg(holder.pid()));
        // Left mounted and listed, the selection where it was.
        QVERIFY(isMountPoint(mountPoint));
        QVERIFY(uitest::exists(mountPoint + "/IMG_0001.JPG"));
        QVERIFY(entryOf(form->archiveTree(), mountPoint).isValid());
        QCOMPARE(form->sourceTree()->path(), mountPoint);

        // Once nothing holds it, the same menu ejects it.
        holder.end();
        QCOMPARE(ejectFromMenu(mountPoint), QStringList());
        checkForgotten(mountPoint, "/");
    }

    // While fusermount works, the window paints and answers the window
    // system but takes no click and no close; then the card is gone as
    // after any eject. The fusermount here waits until the test lets it go,
    // which a window blocked on it could never do.
    void windowStaysResponsiveWhileEjecting()
    {
        test::FatCardMount card;
        if (!card.ok())
            QSKIP(card.whyNot().c_str());
        // Looked up before PATH is changed; afterwards the search would find the script below,
        // which would then run itself.
        const QString realFusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount3"));
        if (realFusermount.isEmpty())
            QSKIP("fusermount3 is not installed (Debian package fuse3)");
        const std::string mountPoint = canonical(card.path());
        char pattern[] = "/tmp/snimkovna-slow-unmount-XXXXXX";
        QVERIFY(::mkdtemp(pattern));
        const std::string tools = pattern;
        const std::string started = tools + "/started";
        const std::string go = tools + "/go";
        // Gives up after 20 seconds, so that a window that does block
        // fails the checks below instead of hanging the test.
        writeText(tools + "/fusermount3", "#!/bin/sh\n: > '" + started + "'\nn=0\nwhile [ ! -e '" + go
                                              + "' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\nexec '"
                                              + realFusermount.toStdString() + "' \"$@\"\n");
        // The script was written without the right to execute, and a search through PATH passes
        // over such files.
        QCOMPARE(::chmod((tools + "/fusermount3").c_str(), 0755), 0);
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (tools + ":" + path).c_str(), 1);
        // Puts PATH back and removes the script even when a check leaves the test early. Being
        // declared after the card, it does so before the card is taken down.
        struct Restore {
            std::string path, tools;
            ~Restore()
            {
                ::setenv("PATH", path.c_str(), 1);
                uitest::removeTree(tools);
            }
        } restore{path, tools};

        freshWindow();
        FolderTree* tree = form->archiveTree();
        QVERIFY(uitest::follow(tree, keysOf(mountPoint)));
        select(tree, "/");
        std::unique_ptr<QMenu> menu(tree->contextMenuFor(entryOf(tree, mountPoint)));
        QAction* eject = ejectAction(menu.get());
        QVERIFY(eject);
        uitest::BoxAnswerer answerer;
        eject->trigger();
        // The trigger has returned with the eject still going on, which is what lets the rest of
        // the test run at all.
        QVERIFY(tree->isEjecting());
        // The script creates this file as its first act, so from here on it is known to be
        // waiting.
        QTRY_VERIFY_WITH_TIMEOUT(uitest::exists(started), 60000);
        QVERIFY(isMountPoint(mountPoint));

        // Counts the paint events that reach the button. It returns false, so the events go on to
        // the button as usual.
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        form->routeCheckButton()->installEventFilter(&counter);
        // Asks for a repaint, which is delivered just when the event loop is running.
        form->routeCheckButton()->update();
        QTRY_VERIFY(counter.paints > 0);
        QSignalSpy clicks(form->routeCheckButton(), &QPushButton::clicked);
        QTest::mouseClick(form->routeCheckButton(), Qt::LeftButton);
        QTest::keyClick(form->routeCheckButton(), Qt::Key_Space);
        // Closes by both ways, through the native window and through the widget; the window has to
        // withstand each.
        form->windowHandle()->close();
        form->close();
        QCoreApplication::processEvents();
        QCOMPARE(clicks.count(), 0);
        QVERIFY(form->isVisible());
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QVERIFY(tree->isEjecting());

        // The waiting script sees this file and turns into the real fusermount3 with the arguments
        // it was given.
        writeText(go, "");
        QSignalSpy finished(tree, &FolderTree::ejectFinished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(!isMountPoint(mountPoint));
        QVERIFY(!entryOf(tree, mountPoint).isValid());
        QVERIFY(!QApplication::overrideCursor());
        QTest::mouseClick(form->routeCheckButton(), Qt::LeftButton);
        // Exactly one: the button works again, and the click and key press made during the eject
        // were dropped, not saved up and delivered late.
        QCOMPARE(clicks.count(), 1);
    }

    void loopDeviceEjectedThroughUDisks()
    {
        UDisksCard card;
        if (!card.ok()) {
            test::failWhenRequiredAsRoot("udisksd on a bus of the test's own", card.whyNot());
            if (QTest::currentTestFailed())
                return;
            QSKIP(card.whyNot().c_str());
        }
        const std::string mountPoint = card.path();
        uitest::makeFolder(mountPoint + "/DCIM");
        uitest::writeFile(mountPoint + "/DCIM/IMG_0001.JPG", "snímek", 2012, 3, 5);
        freshWindow();
        select(form->sourceTree(), mountPoint + "/DCIM");
        QVERIFY(uitest::follow(form->archiveTree(), keysOf(mountPoint)));
        select(form->archiveTree(), testHome->desktop());

        // In use: udisksd refuses, and the message says by what.
        {
            Holder holder(mountPoint + "/DCIM/IMG_0001.JPG");
            const QStringList boxes = ejectFromMenu(mountPoint);
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.front().contains(QStringLiteral("stále se používá (sleep, proces %1)").arg(holder.pid())),
                     qPrintable(boxes.front()));
            QVERIFY(isMountPoint(mountPoint));
        }
        QCOMPARE(ejectFromMenu(mountPoint), QStringList());
        checkForgotten(mountPoint, testHome->desktop());
    }
};

int main(int argc, char** argv)
{
    uitest::TestHome home;
    Application application(argc, argv);
    Application::setTitle(QStringLiteral("Snímkovna"));
    EjectTest test;
    // The UDisks2 case sets the system bus for the whole process, before
    // anything asks for it: CTest runs it alone (eject_test_udisks).
    return uitest::runCasesLeavingOut(test, argc, argv, {"loopDeviceEjectedThroughUDisks"});
}

#include "eject_test.moc"
