// SPDX-License-Identifier: GPL-3.0-or-later
// The folder pickers on real folders: what a tree reports, when it reads the
// disk, how a combo box and its tree follow each other, right-clicks and
// renaming.

#include "UiTestSupport.h"

#include "ui/Application.h"
#include "ui/FolderComboBox.h"
#include "ui/FolderTree.h"
#include "ui/HandlerGuard.h"
#include "ui/MainWindow.h"
#include "ui/ShellFolderModel.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <memory>

using namespace snimkovna;
using uitest::testHome;

// Runs the camera side's folder tree and combo box inside a real main window, over folders made on
// disk in a home of the test's own. init() rebuilds the Desktop before a test row, the test makes
// whatever else has to be listed from the start, and freshWindow() then opens the window and
// points the fixture's tree and combo at it. Clicks, keys and menu actions go in at the widgets,
// and the results are read back from the tree, the combo box, its model and the disk.
// uitest::settle() stands between an action that reads or writes folders and the checks on it,
// because that work does not finish within the call.
Q_DECLARE_METATYPE(std::string)

namespace {

// Joins bytes only: desktopPlus("Fotky/2012") is the Desktop's path followed by "/Fotky/2012".
// Taking std::string lets a name that is not valid UTF-8 through unchanged.
std::string desktopPlus(const std::string& relative)
{
    return testHome->desktop() + "/" + relative;
}

// Compares the whole caption, so a mnemonic "&" in it would have to be part of the text asked for.
// Gives null when nothing matches; the action found is valid only as long as its menu.
QAction* menuAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// An item view makes its in-place editor a child of the viewport, so a line edit found there means
// that an entry is being renamed. Null when none is.
QLineEdit* openEditor(FolderTree* tree)
{
    return tree->viewport()->findChild<QLineEdit*>();
}

}  // namespace

// QTest runs the private slots one by one. A slot named like a test with _data added fills that
// test's rows, and init() and cleanup() run around each row, not just around each test.
class FolderPickerTest : public QObject, public uitest::WindowUnderTest {
    Q_OBJECT
    FolderTree* tree = nullptr;
    // Like tree, a borrowed pointer into the window held by form: usable from freshWindow() until
    // cleanup() resets form, and dangling from then until the next freshWindow().
    FolderComboBox* combo = nullptr;

    // The base makes the window first, since the two pointers have to come from the new form. A
    // test that needs a second window must come through here too, or it would go on using widgets
    // of the old one.
    void freshWindow()
    {
        WindowUnderTest::freshWindow();
        tree = form->sourceTree();
        combo = form->sourceComboBox();
    }

private slots:
    // The whole Desktop goes first, so that renamed, added or deleted folders of one row never
    // reach the next. The list names parents before their children. "Prázdná" stays without
    // subfolders, "Zmizí" is there to be deleted behind the tree's back, and "Tom & Jerry" has a
    // character that menus and captions could swallow.
    void init()
    {
        uitest::removeTree(testHome->desktop());
        uitest::makeFolder(testHome->desktop());
        for (const char* folder : {"Fotky", "Fotky/2011", "Fotky/2012", "Fotky/2012/březen", "Karta",
                                   "Karta/DCIM", "Prázdná", "Zmizí", "Zmizí/uvnitř", "Tom & Jerry"})
            uitest::makeFolder(desktopPlus(folder));
    }

    // QTest calls this after a failed row as well, so no window outlives the folders it was opened
    // on.
    void cleanup() { form.reset(); }

    // Each tree has one top row, the Desktop, already open and selected, and its combo box shows
    // the same entry.
    void startsOnTheDesktop()
    {
        freshWindow();
        for (FolderTree* t : {form->sourceTree(), form->archiveTree()}) {
            QCOMPARE(t->path(), testHome->desktop());
            const QModelIndex top = t->model()->index(0, 0);
            QCOMPARE(t->model()->rowCount(), 1);
            QCOMPARE(top.data().toString(), QStringLiteral("Plocha"));
            QVERIFY(t->isExpanded(top));
        }
        QCOMPARE(form->sourceComboBox()->currentText(), QStringLiteral("Plocha"));
        QCOMPARE(form->archiveComboBox()->currentText(), QStringLiteral("Plocha"));
    }

    // The fixed entries come first, then the folders, compared without regard to case and with
    // digits taken as numbers: "B2" stands before "b10" because 2 is less than 10, where a plain
    // byte comparison would put every capital first. The hidden folder and the file must be
    // missing from the list.
    void desktopLists_homeComputerThenFoldersInNaturalOrder()
    {
        for (const char* folder : {"b10", "B2", "a1", ".skrytá"})
            uitest::makeFolder(desktopPlus(folder));
        uitest::writeFile(desktopPlus("soubor.jpg"), "x", 2012, 3, 5);
        freshWindow();
        const QStringList captions = uitest::childCaptions(tree->shellModel()->desktopIndex());
        // The home entry's caption is the last part of its path: "/tmp/x/user" gives "user".
        const QString home = QString::fromStdString(testHome->home().substr(testHome->home().rfind('/') + 1));
        QCOMPARE(captions, (QStringList{home, QStringLiteral("Počítač"), "a1", "B2", "b10", "Fotky", "Karta",
                                        QStringLiteral("Prázdná"), "Tom & Jerry", QStringLiteral("Zmizí")}));
    }

    // With no Desktop folder the top entry stands for the home folder itself, and home's
    // subfolders are listed right below it. A separate home entry would then show the same folders
    // twice, so neither the tree nor the combo box may have one.
    void withoutADesktopFolderHomeIsListedOnce()
    {
        uitest::removeTree(testHome->desktop());
        const std::string pictures = testHome->home() + "/Obrázky";
        uitest::makeFolder(pictures);
        freshWindow();
        const QString home = QString::fromStdString(testHome->home().substr(testHome->home().rfind('/') + 1));
        QCOMPARE(tree->path(), testHome->home());
        QCOMPARE(uitest::childCaptions(tree->shellModel()->desktopIndex()),
                 (QStringList{QStringLiteral("Počítač"), QStringLiteral("Obrázky")}));
        QCOMPARE(combo->findText(home), -1);
        // Row 0 is the top entry and -1 means not found, so a real subfolder has to be above 0.
        QVERIFY(combo->findText(QStringLiteral("Obrázky")) > 0);
        uitest::clickEntry(tree, uitest::entryUnderDesktop(tree, QStringLiteral("Obrázky")));
        QCOMPARE(tree->path(), pictures);
        QCOMPARE(combo->currentText(), QStringLiteral("Obrázky"));
        uitest::removeTree(pictures);  // init() brings the Desktop back
    }

    // Entries beginning with "@" are markers that the test resolves itself; the others are
    // captions joined by "/", looked up below the Desktop. The expected text is a std::string
    // because path() gives bytes.
    void pathTextOfTheSelectedEntry_data()
    {
        QTest::addColumn<QString>("entry");  // how to reach it
        QTest::addColumn<std::string>("expected");
        QTest::newRow("folder") << "Fotky" << desktopPlus("Fotky");
        QTest::newRow("nested folder") << "Fotky/2012/březen" << desktopPlus("Fotky/2012/březen");
        QTest::newRow("ampersand kept") << "Tom & Jerry" << desktopPlus("Tom & Jerry");
        QTest::newRow("home folder") << "@home" << testHome->home();
        // An entry with no folder behind it gives its caption in place of a path, so a caller
        // cannot take every non-empty text for a folder.
        QTest::newRow("computer, no folder") << "@computer" << std::string("Počítač");
        QTest::newRow("root of the file system") << "@root" << std::string("/");
        QTest::newRow("nothing selected") << "@none" << std::string();
    }

    // Rows 0 and 1 below the Desktop are the home folder and the computer, in the fixed order
    // checked by the listing test. For "@none" the target stays invalid and the selection is
    // cleared instead.
    void pathTextOfTheSelectedEntry()
    {
        QFETCH(QString, entry);
        QFETCH(std::string, expected);
        freshWindow();
        ShellFolderModel* model = tree->shellModel();
        const QModelIndex desktop = model->desktopIndex();
        QModelIndex target;
        if (entry == "@home")
            target = model->index(0, 0, desktop);
        else if (entry == "@computer")
            target = model->index(1, 0, desktop);
        else if (entry == "@root") {
            // The computer's entries are read only when it is opened, so it is expanded and
            // settled before its first row, the root, can be asked for.
            const QModelIndex computer = model->index(1, 0, desktop);
            tree->expand(computer);
            uitest::settle();
            target = model->index(0, 0, computer);
        } else if (entry != "@none")
            target = uitest::entryUnderDesktop(tree, entry);

        if (entry == "@none") {
            tree->selectionModel()->clearSelection();
        } else {
            QVERIFY(target.isValid());
            uitest::clickEntry(tree, target);
            QCOMPARE(tree->selectedEntry(), target);
        }
        QCOMPARE(tree->path(), expected);
    }

    // The bytes 0xff and 0xfe cannot occur in UTF-8. The caption has to show replacement
    // characters for them, while path() must still give the original bytes, or the folder could
    // not be found on disk again.
    void folderNameThatIsNoUtf8KeepsItsBytes()
    {
        const std::string name = "Fotky \xff\xfe z karty";
        uitest::makeFolder(desktopPlus(name));
        freshWindow();
        const QModelIndex desktop = tree->shellModel()->desktopIndex();
        QModelIndex target;
        // The caption cannot be turned back into the name, so the entry is found by its beginning,
        // up to the first replacement character. How many of them follow does not matter.
        for (int row = 0; row < tree->model()->rowCount(desktop); ++row) {
            const QModelIndex child = tree->model()->index(row, 0, desktop);
            if (child.data().toString().startsWith(QStringLiteral("Fotky \uFFFD")))
                target = child;
        }
        QVERIFY(target.isValid());
        uitest::clickEntry(tree, target);
        QCOMPARE(tree->path(), desktopPlus(name));
        // Equal strings alone would not show that the path works; this asks the disk with the path
        // the tree gave.
        QVERIFY(uitest::exists(tree->path()));
    }

    // A folder passes through three states here: known to have subfolders but not read, read once
    // on the first expansion, and read again only on request from the menu. Folders made on disk
    // in between show which step really looked.
    void subfoldersReadOnFirstExpansionOnly()
    {
        freshWindow();
        const QModelIndex fotky = uitest::entryUnderDesktop(tree, "Fotky");
        QVERIFY(tree->model()->hasChildren(fotky));
        // The expand button comes from a cheaper look than the listing: hasChildren() is already
        // true while the subfolders themselves are not yet read.
        QVERIFY(!tree->shellModel()->subfoldersRead(fotky));

        // Made after the tree listed "Fotky" but before it was opened: shows.
        uitest::makeFolder(desktopPlus("Fotky/2013"));
        tree->expand(fotky);
        uitest::settle();
        QCOMPARE(uitest::childCaptions(fotky), (QStringList{"2011", "2012", "2013"}));

        // Made after it was opened: the tree does not read it again.
        uitest::makeFolder(desktopPlus("Fotky/2014"));
        tree->collapse(fotky);
        tree->expand(fotky);
        uitest::settle();
        QCOMPARE(uitest::childCaptions(fotky), (QStringList{"2011", "2012", "2013"}));

        // An entry that had no subfolders keeps no expand button.
        const QModelIndex empty = uitest::entryUnderDesktop(tree, QStringLiteral("Prázdná"));
        QVERIFY(!tree->model()->hasChildren(empty));
        uitest::makeFolder(desktopPlus("Prázdná/nová"));
        QVERIFY(!tree->model()->hasChildren(empty));

        // The user's own "read again" brings the new folder in and keeps what
        // was open below the others.
        tree->expand(uitest::entryUnderDesktop(tree, "Fotky/2012"));
        uitest::settle();
        // The caller owns the menu from contextMenuFor(). It is triggered without being shown, and
        // fotky goes on serving as the index after the reading, so the entry itself must survive
        // it.
        std::unique_ptr<QMenu> menu(tree->contextMenuFor(fotky));
        menuAction(menu.get(), QStringLiteral("Znovu načíst podsložky"))->trigger();
        uitest::settle();
        QCOMPARE(uitest::childCaptions(fotky), (QStringList{"2011", "2012", "2013", "2014"}));
        QVERIFY(tree->shellModel()->subfoldersRead(uitest::entryUnderDesktop(tree, "Fotky/2012")));
    }

    // The folder is deleted after it was listed with a subfolder. Opening it then finds nothing to
    // read, and the entry has to drop its button instead of staying open over an empty list.
    void unreadableFolderLosesItsExpandButton()
    {
        freshWindow();
        const QModelIndex gone = uitest::entryUnderDesktop(tree, QStringLiteral("Zmizí"));
        QVERIFY(tree->model()->hasChildren(gone));
        uitest::removeTree(desktopPlus("Zmizí"));
        tree->expand(gone);
        uitest::settle();
        QVERIFY(!tree->model()->hasChildren(gone));
        QCOMPARE(tree->model()->rowCount(gone), 0);
    }

    // The combo box is a flat list with a depth for each row. For "Fotky/2012/březen" the selected
    // row has depth 3 and the rows just above it are "2012" at 2 and "Fotky" at 1. "2011" does not
    // come between them, so only the way to the selection is listed, not the siblings along it.
    void comboFollowsTheTree()
    {
        freshWindow();
        uitest::clickEntry(tree, uitest::entryUnderDesktop(tree, QStringLiteral("Fotky/2012/březen")));
        QCOMPARE(combo->currentText(), QStringLiteral("březen"));
        const int current = combo->currentIndex();
        QCOMPARE(combo->depthAt(current), 3);
        QCOMPARE(combo->itemText(current - 1), QStringLiteral("2012"));
        QCOMPARE(combo->depthAt(current - 1), 2);
        QCOMPARE(combo->itemText(current - 2), QStringLiteral("Fotky"));
        QCOMPARE(combo->depthAt(current - 2), 1);
        QCOMPARE(combo->itemText(0), QStringLiteral("Plocha"));
        QCOMPARE(combo->maxVisibleItems(), 8);
        // The other picker is not touched.
        QCOMPARE(form->archiveComboBox()->currentText(), QStringLiteral("Plocha"));
        QCOMPARE(form->archiveTree()->path(), testHome->desktop());
    }

    void treeFollowsAChoiceInTheCombo_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("mouse") << true;
        QTest::newRow("arrow key") << false;
    }

    // The row above the current one is the parent folder, so choosing it has to move the tree from
    // "březen" up to "2012", whether it was clicked in the popup or reached with the arrow key.
    void treeFollowsAChoiceInTheCombo()
    {
        QFETCH(bool, byMouse);
        freshWindow();
        uitest::clickEntry(tree, uitest::entryUnderDesktop(tree, QStringLiteral("Fotky/2012/březen")));
        const int parentRow = combo->currentIndex() - 1;  // "2012"
        if (byMouse) {
            combo->showPopup();
            QAbstractItemView* list = combo->view();
            const QModelIndex item = list->model()->index(parentRow, 0);
            // The popup shows few rows at a time; an item outside the visible part would have its
            // rectangle outside the viewport, and the click would miss it.
            list->scrollTo(item);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(item).center());
        } else {
            QTest::keyClick(combo, Qt::Key_Up);
        }
        QCOMPARE(tree->path(), desktopPlus("Fotky/2012"));
        QVERIFY(tree->isExpanded(tree->selectedEntry()));
        QCOMPARE(combo->currentText(), QStringLiteral("2012"));
    }

    // The combo box reads its list again on a new selection, while the tree keeps what it read
    // when it was opened, so the two can differ. A folder that only the combo box knows leaves the
    // tree with no selection and an empty path, not with the previous folder, which the user would
    // no longer see named.
    void comboChoiceTheTreeDoesNotListLeavesNothingSelected()
    {
        freshWindow();
        uitest::makeFolder(desktopPlus("Po startu"));
        // Any new selection makes the combo read its list afresh.
        uitest::clickEntry(tree, uitest::entryUnderDesktop(tree, "Karta"));
        uitest::settle();
        const int row = combo->findText(QStringLiteral("Po startu"));
        QVERIFY(row >= 0);
        combo->setCurrentIndex(row);
        // setCurrentIndex() does not emit activated(), which stands for a choice made by the user,
        // so it is emitted here by hand.
        emit combo->activated(row);
        uitest::settle();
        QCOMPARE(tree->path(), std::string());
        QVERIFY(!tree->selectedEntry().isValid());
        QCOMPARE(combo->currentText(), QStringLiteral("Po startu"));
    }

    // Typing a caption that exists and pressing Return still selects nothing. The current row is
    // read through itemText() because currentText() of an editable combo box gives what was typed.
    void typedTextMovesNothing()
    {
        freshWindow();
        uitest::clickEntry(tree, uitest::entryUnderDesktop(tree, "Karta"));
        combo->lineEdit()->clear();
        QTest::keyClicks(combo->lineEdit(), "Fotky");
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        QCOMPARE(tree->path(), desktopPlus("Karta"));
        QCOMPARE(combo->itemText(combo->currentIndex()), QStringLiteral("Karta"));
    }

    // Qt's item views by default select on a right press too, which would change the chosen folder
    // just by asking for its menu. Both the press and the menu request are checked, since they
    // arrive as separate events.
    void rightClickNeverMovesTheSelection()
    {
        freshWindow();
        uitest::clickEntry(tree, uitest::entryUnderDesktop(tree, "Fotky"));
        const QModelIndex other = uitest::entryUnderDesktop(tree, "Karta");
        uitest::clickEntry(tree, other, Qt::RightButton);
        QCOMPARE(tree->path(), desktopPlus("Fotky"));

        // The menu opens for the entry under the pointer, still selecting nothing.
        QContextMenuEvent request(QContextMenuEvent::Mouse, tree->visualRect(other).center(),
                                  tree->viewport()->mapToGlobal(tree->visualRect(other).center()));
        // Goes to the viewport because the position is in the viewport's coordinates. The menu is
        // still open when the call returns, so it can be looked up as the active popup.
        QCoreApplication::sendEvent(tree->viewport(), &request);
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QVERIFY(menuAction(menu, QStringLiteral("Přejmenovat")));
        QVERIFY(menuAction(menu, QStringLiteral("Nová složka")));
        QVERIFY(menuAction(menu, QStringLiteral("Otevřít ve správci souborů")));
        // An open popup would take the input of whatever comes next and be found as the active one
        // there.
        menu->close();
        QCOMPARE(tree->path(), desktopPlus("Fotky"));
        QCOMPARE(combo->currentText(), QStringLiteral("Fotky"));
    }

    void keyboardMenuOpensAtTheEntryInsideTheTree_data()
    {
        QTest::addColumn<bool>("menuKey");  // else Shift+F10
        QTest::newRow("menu key") << true;
        QTest::newRow("Shift+F10") << false;
    }

    // The selected row is far wider than the tree, so a menu placed at the middle of the row would
    // open outside the window. Its corner has to lie within the visible part of the tree and at
    // the height of the entry.
    void keyboardMenuOpensAtTheEntryInsideTheTree()
    {
        QFETCH(bool, menuKey);
        const QString longName = QStringLiteral("Dovolená v Krkonoších a na Šumavě 2012 s celou rodinou, psem a kočkou");
        uitest::makeFolder(desktopPlus(longName.toStdString()));
        freshWindow();
        const QModelIndex entry = uitest::entryUnderDesktop(tree, longName);
        uitest::clickEntry(tree, entry);
        tree->setFocus();
        // Makes sure the case is a real one: with a viewport 200 wide the caption takes over 400,
        // and so its middle lies beyond 200, past the right edge.
        QVERIFY(tree->sizeHintForIndex(entry).width() > 2 * tree->viewport()->width());
        if (menuKey) {
            // What Qt sends for the menu key: the middle of the current row.
            const QPoint at = tree->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
            QContextMenuEvent request(QContextMenuEvent::Keyboard, at, tree->mapToGlobal(at));
            // A keyboard request goes to the widget with the focus, the tree itself, so its
            // position is mapped from the tree and not from the viewport.
            QCoreApplication::sendEvent(tree, &request);
        } else {
            QTest::keyClick(tree, Qt::Key_F10, Qt::ShiftModifier);
        }
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // Both rectangles are turned into global coordinates, as the geometry of a popup is given
        // in them.
        const QRect shown(tree->viewport()->mapToGlobal(QPoint(0, 0)), tree->viewport()->size());
        const QRect row(tree->viewport()->mapToGlobal(tree->visualRect(entry).topLeft()),
                        tree->visualRect(entry).size());
        const QPoint corner = menu->geometry().topLeft();
        menu->close();
        QVERIFY2(shown.contains(corner), qPrintable(QStringLiteral("menu at %1,%2").arg(corner.x()).arg(corner.y())));
        // QRect::bottom() is the last row of pixels inside: a row at 100 with height 20 has its
        // bottom at 119. The added 1 admits a menu that opens directly below it, at 120.
        QVERIFY(corner.y() >= row.top() && corner.y() <= row.bottom() + 1);
        QCOMPARE(tree->path(), desktopPlus(longName.toStdString()));
    }

    void rightArrow_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("opens");
        QTest::newRow("folder without subfolders") << QStringLiteral("Prázdná") << false;
        QTest::newRow("folder with subfolders") << QStringLiteral("Fotky") << true;
    }

    // QTreeView scrolls sideways on the right arrow when there is nothing to expand. Here the key
    // may only open an entry: the scroll bar stays at 0 in both rows and the selection stays put.
    void rightArrow()
    {
        QFETCH(QString, entry);
        QFETCH(bool, opens);
        // A caption wider than the tree, so that there is a way to scroll sideways.
        uitest::makeFolder(desktopPlus("Dovolená v Krkonoších a na Šumavě 2012 s celou rodinou"));
        freshWindow();
        const QModelIndex target = uitest::entryUnderDesktop(tree, entry);
        uitest::clickEntry(tree, target);
        tree->setFocus();
        // Without room to scroll the check for 0 after the key would pass whatever the tree did.
        QVERIFY(tree->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(tree->horizontalScrollBar()->value(), 0);
        QTest::keyClick(tree, Qt::Key_Right);
        QCOMPARE(tree->horizontalScrollBar()->value(), 0);
        QCOMPARE(tree->isExpanded(target), opens);
        QCOMPARE(tree->selectedEntry(), target);
    }

    // The failing rows share the beginning of the message, which names the folder. Exit status 3
    // has a text of its own, while 4 stands for the others, whose number is put into the message.
    // An empty error means that no box may appear.
    void openInFileManager_data()
    {
        QTest::addColumn<QString>("opener");  // body of a stand-in xdg-open, "" for none at all
        QTest::addColumn<QString>("error");
        const QString start = QStringLiteral("Složku \u201E") + QString::fromStdString(desktopPlus("Tom & Jerry"))
                              + QStringLiteral("\u201C nelze otevřít ve správci souborů: ");
        QTest::newRow("no opener installed")
            << QString() << start + QStringLiteral("chybí program, který by ji otevřel (v Debianu je to balíček xdg-utils).");
        QTest::newRow("opener finds no file manager")
            << QStringLiteral("exit 3") << start + QStringLiteral("chybí program, který by ji otevřel (správce souborů).");
        QTest::newRow("opener fails otherwise") << QStringLiteral("exit 4") << start + QStringLiteral("xdg-open skončil s chybou 4.");
        QTest::newRow("opened") << QStringLiteral("exit 0") << QString();
    }

    // A shell script named xdg-open plays the opener. It writes its first argument to a file and
    // ends with the row's exit status, so both what was asked for and how the answer is reported
    // can be checked.
    void openInFileManager()
    {
        QFETCH(QString, opener);
        QFETCH(QString, error);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString asked = bin.filePath(QStringLiteral("asked"));
        if (!opener.isEmpty()) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + asked + "'\n" + opener + "\n").toUtf8());
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        // PATH holds nothing but the temporary folder, so an opener installed on the system is
        // never found. The script still runs: its shell is named by full path and printf is built
        // into the shell.
        qputenv("PATH", bin.path().toLocal8Bit());
        freshWindow();
        const QModelIndex entry = uitest::entryUnderDesktop(tree, QStringLiteral("Tom & Jerry"));
        uitest::BoxAnswerer answerer;
        // Stays null if the call throws, and then there is no process to wait for.
        QProcess* started = nullptr;
        try {
            started = tree->openInFileManager(entry);
        } catch (const std::exception& failure) {
            showException(failure);  // as the menu's guard does
        }
        // Put back after the try block, so it is reached whether or not the call threw. The
        // program has been looked up by then.
        qputenv("PATH", path);
        if (started) {
            // Waits without a time limit, as the error box for a bad exit status can come only
            // after the script has ended. The next statement carries out pending deleteLater()
            // calls, so started is not to be used after it.
            QVERIFY(started->waitForFinished(-1));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        uitest::drainEvents();
        QCOMPARE(answerer.texts(), error.isEmpty() ? QStringList{} : QStringList{error});
        if (!error.isEmpty())
            QVERIFY(answerer.boxes.front().stopIcon);
        // With no opener the file was never written. Otherwise the argument is decoded as a URL
        // before comparing, so it does not matter which characters of "Tom & Jerry" were
        // percent-encoded.
        if (!opener.isEmpty()) {
            QFile given(asked);
            QVERIFY(given.open(QIODevice::ReadOnly));
            QCOMPARE(QUrl::fromEncoded(given.readAll()).toLocalFile().toStdString(), desktopPlus("Tom & Jerry"));
        }
    }

    // The message repeats the name as typed, hence the two spaces in the last row, where the name
    // is empty.
    void renameInPlace_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QString>("error");
        QTest::newRow("new name") << QStringLiteral("Karta 2012") << true << QString();
        QTest::newRow("name of an existing folder") << QStringLiteral("Fotky") << false
                                                    << QStringLiteral("Rename to Fotky failed.");
        QTest::newRow("separator in the name") << "a/b" << false << "Rename to a/b failed.";
        QTest::newRow("empty name") << QString() << false << "Rename to  failed.";
    }

    // F2 opens the editor on the selected entry and Return sends the new name off. On failure the
    // caption, the path and both folders on disk must be as before; on success they all change
    // together, and the index held since before the rename still means the same entry.
    void renameInPlace()
    {
        QFETCH(QString, newName);
        QFETCH(bool, renamed);
        QFETCH(QString, error);
        freshWindow();
        const QModelIndex karta = uitest::entryUnderDesktop(tree, "Karta");
        // Opened beforehand so that "DCIM" is already in the model when its parent changes its
        // name; its path is checked at the end.
        tree->expand(karta);
        uitest::settle();
        uitest::clickEntry(tree, karta);
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_F2);
        QLineEdit* editor = openEditor(tree);
        QVERIFY(editor);
        editor->selectAll();
        if (newName.isEmpty())
            QTest::keyClick(editor, Qt::Key_Backspace);
        else
            editor->insert(newName);
        // Has to exist before Return is pressed, so that a box about a failed rename finds someone
        // to answer it.
        uitest::BoxAnswerer answerer;
        QTest::keyClick(editor, Qt::Key_Return);
        // The rename goes to the disk on a reader's thread.
        uitest::settle();

        const std::string newPath = desktopPlus(newName.toStdString());
        if (renamed) {
            QVERIFY(answerer.boxes.empty());
            QVERIFY(!uitest::exists(desktopPlus("Karta")));
            QVERIFY(uitest::exists(newPath + "/DCIM"));
            QCOMPARE(karta.data().toString(), newName);
            QCOMPARE(tree->path(), newPath);
            QCOMPARE(combo->currentText(), newName);
            // What was read below follows the new name.
            const QModelIndex dcim = tree->model()->index(0, 0, karta);
            QCOMPARE(tree->shellModel()->pathText(dcim), newPath + "/DCIM");
        } else {
            QCOMPARE(answerer.texts(), QStringList{error});
            QVERIFY(answerer.boxes.front().stopIcon);
            QVERIFY(uitest::exists(desktopPlus("Karta/DCIM")));
            // The folder whose name was asked for in the second row keeps its contents: it is
            // neither replaced nor merged.
            QVERIFY(uitest::exists(desktopPlus("Fotky/2012")));
            QCOMPARE(karta.data().toString(), QStringLiteral("Karta"));
            QCOMPARE(tree->path(), desktopPlus("Karta"));
        }
    }

    // "Fotky" is selected first, so the change to "Karta" can only come from the menu action.
    // Unlike opening the menu, choosing Rename does move the selection.
    void menuRenameSelectsAndEdits()
    {
        freshWindow();
        uitest::clickEntry(tree, uitest::entryUnderDesktop(tree, "Fotky"));
        const QModelIndex karta = uitest::entryUnderDesktop(tree, "Karta");
        std::unique_ptr<QMenu> menu(tree->contextMenuFor(karta));
        menuAction(menu.get(), QStringLiteral("Přejmenovat"))->trigger();
        QCOMPARE(tree->path(), desktopPlus("Karta"));
        QVERIFY(openEditor(tree));
    }

    // The folder is made on disk under a default name at once, then selected with its editor open,
    // so typing a name is a second step, an ordinary rename. That is why settle() is needed twice:
    // before looking for the editor and again after Return.
    void menuNewFolderCreatesAndEditsIt()
    {
        freshWindow();
        const QModelIndex fotky = uitest::entryUnderDesktop(tree, "Fotky");
        std::unique_ptr<QMenu> menu(tree->contextMenuFor(fotky));
        menuAction(menu.get(), QStringLiteral("Nová složka"))->trigger();
        uitest::settle();
        QVERIFY(uitest::exists(desktopPlus("Fotky/Nová složka")));
        QCOMPARE(tree->path(), desktopPlus("Fotky/Nová složka"));
        QLineEdit* editor = openEditor(tree);
        QVERIFY(editor);
        editor->selectAll();
        editor->insert(QStringLiteral("Výlet"));
        QTest::keyClick(editor, Qt::Key_Return);
        uitest::settle();
        QVERIFY(uitest::exists(desktopPlus("Fotky/Výlet")));
        QVERIFY(!uitest::exists(desktopPlus("Fotky/Nová složka")));
        QCOMPARE(tree->path(), desktopPlus("Fotky/Výlet"));
    }

    void cutOffCaptionShowsWholeUnderThePointer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("tip");
        QTest::newRow("cut off") << QStringLiteral("Dovolená v Krkonoších a na Šumavě 2012") << true;
        QTest::newRow("fits") << QStringLiteral("Léto") << false;
    }

    // The tip is for captions that do not fit the visible width. The short name sits in the same
    // wide column and must give none, so the caption's own width has to decide, not the column's.
    void cutOffCaptionShowsWholeUnderThePointer()
    {
        QFETCH(QString, name);
        QFETCH(bool, tip);
        // Both are listed, so the column is wider than the tree either way.
        uitest::makeFolder(desktopPlus("Dovolená v Krkonoších a na Šumavě 2012"));
        uitest::makeFolder(desktopPlus("Léto"));
        freshWindow();
        const QModelIndex entry = uitest::entryUnderDesktop(tree, name);
        tree->scrollTo(entry);
        // A point a little inside the row, to the right of its left edge and below its top, so
        // that it belongs to this entry for the short name as well.
        const QPoint at = tree->visualRect(entry).topLeft() + QPoint(30, 4);
        QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(tree->viewport(), &help);
        QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), tip ? name : QString());
        // The tip belongs to the whole application; left showing, it could be taken for the next
        // row's.
        QToolTip::hideText();
    }

    // The Desktop, the home folder and the computer have captions or places that are not the
    // user's to change here. The ordinary folder at the end shows that the flag is not simply
    // missing everywhere.
    void fixedEntriesCannotBeRenamed()
    {
        freshWindow();
        ShellFolderModel* model = tree->shellModel();
        const QModelIndex desktop = model->desktopIndex();
        for (const QModelIndex& fixed : {desktop, model->index(0, 0, desktop), model->index(1, 0, desktop)})
            QVERIFY(!(model->flags(fixed) & Qt::ItemIsEditable));
        QVERIFY(model->flags(uitest::entryUnderDesktop(tree, "Fotky")) & Qt::ItemIsEditable);
    }
};

// The test's home is constructed before the application and, as locals go in reverse order,
// destroyed after it, so no window ever runs without it. The result of qExec() is nonzero when a
// test failed and becomes the exit status.
int main(int argc, char** argv)
{
    uitest::TestHome home;
    Application application(argc, argv);
    Application::setTitle(QStringLiteral("Snímkovna"));
    FolderPickerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "folder_picker_test.moc"
