// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiTestSupport.h"
#include "TestNames.h"

#include "ui/FolderReader.h"
#include "ui/FolderTree.h"
#include "ui/ShellFolderModel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPersistentModelIndex>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace uitest {

// Gives window tests a home folder of their own and drives the main window without a user. The
// TestHome object publishes itself here while it lives. Folder reads finish in the background, so
// the helpers that reach, follow or open something run the event loop through settle() before they
// look at the result, each wait bounded by a deadline. BoxAnswerer works from a timer instead,
// because a modal box holds up the code that opened it.
TestHome* testHome = nullptr;

TestHome::TestHome()
{
    // mkdtemp fills in the pattern in place, so afterwards it holds the real path.
    std::string pattern = snimkovna::test::testFolderPattern("/tmp", "ui");
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    desktop_ = home_ + "/Plocha";
    makeFolder(desktop_);
    makeFolder(home_ + "/.config");
    // Names Plocha as the desktop folder for whatever reads the XDG user folders; HOME and
    // XDG_CONFIG_HOME below lead to this file.
    const std::string dirs = home_ + "/.config/user-dirs.dirs";
    if (FILE* f = std::fopen(dirs.c_str(), "w")) {
        std::fputs("XDG_DESKTOP_DIR=\"$HOME/Plocha\"\n", f);
        std::fclose(f);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
    testHome = this;
}

TestHome::~TestHome()
{
    removeTree(home_);
    testHome = nullptr;
}

void makeFolder(const std::string& path)
{
    // A folder already there is fine, but the parent must exist: only the last part of the path is
    // made.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + path);
}

// Contents go before their folder (FTW_DEPTH), and symbolic links are removed, not followed
// (FTW_PHYS). The callback returns 0 whatever remove() says, so one stubborn entry does not end
// the walk.
void removeTree(const std::string& path)
{
    ::nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p) == 0 ? 0 : 0; }, 16,
        FTW_DEPTH | FTW_PHYS);
}

int runCasesLeavingOut(QObject& test, int argc, char** argv, const QStringList& elsewhere)
{
    if (argc > 1)
        return QTest::qExec(&test, argc, argv);
    // The cases as QtTest finds them: private slots without arguments, but
    // the data functions and the set-ups and clean-ups it calls itself.
    static const QStringList itsOwn{"init", "cleanup", "initTestCase", "cleanupTestCase"};
    // Owns the bytes that the argument list points into, so it must live until qExec returns.
    std::vector<QByteArray> names;
    const QMetaObject* meta = test.metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private
            && method.parameterCount() == 0 && !name.endsWith(QLatin1String("_data")) && !itsOwn.contains(name)
            && !elsewhere.contains(name))
            names.push_back(method.name());
    }
    std::vector<char*> arguments{argv[0]};
    for (QByteArray& name : names)
        arguments.push_back(name.data());
    return QTest::qExec(&test, static_cast<int>(arguments.size()), arguments.data());
}

bool exists(const std::string& path)
{
    // lstat looks at the link itself, so a dangling symbolic link counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void writeFile(const std::string& path, const std::string& content, int year, int month, int day)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("create " + path);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    // Noon local time keeps the date clear of midnight. For 2012-05-03 the fields are tm_year 112,
    // tm_mon 4 and tm_mday 3; tm_isdst -1 lets mktime work out summer time. The times are set
    // after fclose, since the flushed write would otherwise renew them.
    struct tm noon {};
    noon.tm_year = year - 1900;
    noon.tm_mon = month - 1;
    noon.tm_mday = day;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const timespec when{std::mktime(&noon), 0};
    const timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

BoxAnswerer::BoxAnswerer(Dismissal how) : how_(how)
{
    // A zero interval fires on every idle turn of whichever event loop is running, a modal box's
    // own included.
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::answer);
    timer_.start();
}

QStringList BoxAnswerer::texts() const
{
    QStringList result;
    for (const Box& box : boxes)
        result << box.text;
    return result;
}

void BoxAnswerer::answer()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    Box box;
    box.title = modal->windowTitle();
    box.busyPointer = QGuiApplication::overrideCursor() != nullptr;
    if (auto* message = qobject_cast<QMessageBox*>(modal)) {
        box.text = message->text();
        box.stopIcon = message->icon() == QMessageBox::Critical;
    } else if (auto* label = modal->findChild<QLabel*>(QStringLiteral("noticeText"))) {
        box.text = label->text();
        box.textWidth = label->width();
        box.plainText = label->textFormat() == Qt::PlainText;
    }
    const auto buttons = modal->findChildren<QPushButton*>();
    for (QPushButton* button : buttons)
        box.buttons << button->text();
    box.firstButtonIsDefault = !buttons.isEmpty() && buttons.front()->isDefault();
    // Recorded before the box is dismissed, while its widgets are still there to be read. A box
    // that stays open is recorded again on the next turn.
    boxes.push_back(box);

    switch (how_) {
    case Dismissal::Enter:
        QTest::keyClick(modal, Qt::Key_Enter);
        break;
    case Dismissal::Return:
        QTest::keyClick(modal, Qt::Key_Return);
        break;
    case Dismissal::Escape:
        QTest::keyClick(modal, Qt::Key_Escape);
        break;
    case Dismissal::ClickOk:
        if (!buttons.isEmpty())
            QTest::mouseClick(buttons.front(), Qt::LeftButton);
        break;
    case Dismissal::CloseBox:
        modal->close();
        break;
    }
}

QModelIndex entryUnderDesktop(snimkovna::FolderTree* tree, const QString& relative)
{
    // "Fotky/2012" becomes Desktop, Fotky, 2012. Empty parts are skipped, so an empty path gives
    // the Desktop itself.
    snimkovna::ShellKeyPath keys{{snimkovna::ShellKind::Desktop, {}}};
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        keys.push_back({snimkovna::ShellKind::Folder, part.toStdString()});
    return reach(tree, keys);
}

void settle()
{
    QDeadlineTimer deadline(60000);
    for (;;) {
        while (snimkovna::FolderReader::instance().pending() > 0 && !deadline.hasExpired())
            QTest::qWait(5);
        // Taking in the answers can ask for further reads, so the pending count is checked again
        // after this. At the deadline it returns without reporting anything.
        drainEvents();
        if (snimkovna::FolderReader::instance().pending() == 0 || deadline.hasExpired())
            return;
    }
}

QModelIndex reach(snimkovna::FolderTree* tree, const snimkovna::ShellKeyPath& keys)
{
    snimkovna::ShellFolderModel* model = tree->shellModel();
    QDeadlineTimer deadline(60000);
    for (;;) {
        const auto walk = model->walk(keys);
        if (walk.state == snimkovna::ShellFolderModel::Walk::Found)
            return walk.at;
        if (walk.state == snimkovna::ShellFolderModel::Walk::Missing || deadline.hasExpired())
            return {};
        // Waiting runs the event loop, where the model may change its rows; a plain QModelIndex
        // could go stale. If the entry vanishes, the wait ends and the walk starts over from the
        // top.
        const QPersistentModelIndex at(walk.at);
        model->readSubfolders(at);
        while (at.isValid() && !model->subfoldersRead(at) && !deadline.hasExpired())
            QTest::qWait(5);
        settle();
    }
}

bool follow(snimkovna::FolderTree* tree, const snimkovna::ShellKeyPath& keys)
{
    tree->followComboBox(keys);
    QDeadlineTimer deadline(60000);
    while (tree->isFollowing() && !deadline.hasExpired())
        QTest::qWait(5);
    settle();
    const QModelIndex selected = tree->selectedEntry();
    // Running out of time is no separate result: what counts is whether the selected entry has
    // exactly these keys.
    return selected.isValid() && tree->shellModel()->keyPath(selected) == keys;
}

void clickEntry(snimkovna::FolderTree* tree, const QModelIndex& index, Qt::MouseButton button)
{
    // An entry under a collapsed parent has no visible rectangle, so its ancestors are opened
    // first.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        tree->expand(up);
    tree->scrollTo(index);
    // Near the start of the caption: the column may reach past the tree's edge.
    const QRect rect = tree->visualRect(index);
    // A 200 pixel wide entry is clicked 24 pixels in, a 30 pixel wide one at its middle, 15. The
    // rectangle is in viewport coordinates, hence read after scrolling and clicked on the
    // viewport.
    const QPoint at(rect.left() + std::min(rect.width() / 2, 24), rect.center().y());
    QTest::mouseClick(tree->viewport(), button, Qt::NoModifier, at);
}

QStringList childCaptions(const QModelIndex& index)
{
    // The index must be valid, as its model is taken from it. Only rows the model already has are
    // listed; nothing is read here.
    QStringList captions;
    const QAbstractItemModel* model = index.model();
    for (int row = 0; row < model->rowCount(index); ++row)
        captions << model->index(row, 0, index).data().toString();
    return captions;
}

}  // namespace uitest

namespace uitest {

void WindowUnderTest::freshWindow()
{
    // The new window is built before the assignment destroys the last one, so for a moment both
    // exist.
    form = std::make_unique<snimkovna::MainWindow>();
    form->show();
    // On failure QVERIFY returns from this method only, not from the test case that called it.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    settle();
}

void drainEvents()
{
    // A fixed number of turns ends even when a zero-interval timer such as BoxAnswerer's keeps
    // supplying events.
    for (int turn = 0; turn < 4; ++turn)
        QCoreApplication::processEvents();
}

}  // namespace uitest
