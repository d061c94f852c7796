// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on real folders: its controls, keyboard order and layout,
// the two buttons driving the archiving logic, the notice and the error
// display.

#include "Mounts.h"
#include "UiTestSupport.h"

#include "archive/DatedFolder.h"
#include "archive/MoveRun.h"
#include "archive/PackedDateTime.h"
#include "archive/RouteCheck.h"
#include "archive/RunControl.h"
#include "archive/StayReason.h"
#include "archive/card/CardLock.h"
#include "ui/Application.h"
#include "ui/ErrorDisplay.h"
#include "ui/FolderReader.h"
#include "ui/FolderTree.h"
#include "ui/HandlerGuard.h"
#include "ui/MainWindow.h"
#include "ui/Notice.h"
#include "ui/ShellFolderModel.h"
#include "ui/WindowHost.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QCheckBox>
#include <QTest>
#include <QTimer>

#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <map>
#include <memory>
#include <functional>
#include <future>
#include <stdexcept>

using namespace snimkovna;
using uitest::testHome;

// Runs a real main window under Qt Test and compares what a user would see and what ends up on
// disk. init() rebuilds a small Desktop before each test or data row, a test opens its window with
// freshWindow() and works it with synthetic clicks and keys, and cleanup() drops it. A modal box
// blocks the call that opens it, so whatever answers the box, a BoxAnswerer or a timer, has to be
// in place before that call. States that last only while a notice or a run is up are caught by
// event filters and timers and compared afterwards. Tests of runs hold the run's thread on a
// promise, and tests of hanging disks stop a FUSE daemon with SIGSTOP.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(uitest::Dismissal)

namespace {

// Keyed by object name, so a loop over the map goes in name order, not in the order on the window.
// The map is built anew on each call and holds plain pointers, which stay usable after it is gone
// for as long as the window lives.
std::map<QString, QWidget*> fieldsByName(MainWindow& f)
{
    return {{"moveButton", f.moveButton()}, {"routeCheckButton", f.routeCheckButton()},
            {"sourceFrame", f.sourceFrame()}, {"archiveFrame", f.archiveFrame()}, {"titleLabel", f.titleLabel()},
            {"butterfly", f.butterfly()}, {"creditLabel", f.creditLabel()}, {"sourceStatus", f.sourceStatus()},
            {"archiveStatus", f.archiveStatus()}, {"sourceTree", f.sourceTree()},
            {"sourceComboBox", f.sourceComboBox()}, {"archiveComboBox", f.archiveComboBox()},
            {"archiveTree", f.archiveTree()}};
}

// Calls shown each time a notice appears.
class NoticeWatch : public QObject {
public:
    // The filter sits on the application object because the notice does not exist yet when the
    // watch is set up. There it sees the events of every widget on the window's thread and has to
    // pick out the right one.
    explicit NoticeWatch(std::function<void()> shown) : shown_(std::move(shown)) { qApp->installEventFilter(this); }
    ~NoticeWatch() override { qApp->removeEventFilter(this); }
    NoticeWatch(const NoticeWatch&) = delete;
    NoticeWatch& operator=(const NoticeWatch&) = delete;

protected:
    // Runs before the notice itself handles the event, within the call that shows it. A callback
    // can therefore read the window behind the notice at once, but anything that needs the notice
    // open has to be put off with a zero timer.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The children of a notice get Show events of their own; matching the name counts each
        // notice once.
        if (e->type() == QEvent::Show && watched->objectName() == QLatin1String("notice"))
            shown_();
        // False lets the event go on to its widget, so watching changes nothing in what is
        // watched.
        return false;
    }

private:
    std::function<void()> shown_;
};

// Calls back when the widget gets the given event.
class EventSeen : public QObject {
public:
    // Keeps a reference to the widget, and the destructor uses it again, so the widget must
    // outlive this object. In these tests the window is dropped in cleanup(), after the locals of
    // the test are gone.
    EventSeen(QWidget& widget, QEvent::Type type, std::function<void()> seen)
        : widget_(widget), type_(type), seen_(std::move(seen))
    {
        widget_.installEventFilter(this);
    }
    ~EventSeen() override { widget_.removeEventFilter(this); }
    EventSeen(const EventSeen&) = delete;
    EventSeen& operator=(const EventSeen&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == &widget_ && e->type() == type_)
            seen_();
        return false;
    }

private:
    QWidget& widget_;
    QEvent::Type type_;
    std::function<void()> seen_;
};

// Tries the widget classes one after the other and gives an empty text for any other kind, which
// is what the table in controls_data() expects for the trees and combo boxes. A check box is not a
// QPushButton and would come out empty too, so the tests read its text() directly.
QString shownText(QWidget* w)
{
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return {};
}

// The control that holds the focus, a combo box for its text field.
QWidget* focusedControl()
{
    QWidget* w = QApplication::focusWidget();
    // focusWidget() is null while no widget of the application has the focus, so that is checked
    // before the parent is asked for.
    if (w && qobject_cast<QComboBox*>(w->parentWidget()))
        return w->parentWidget();
    return w;
}

// Lets a stopped FUSE daemon go on, also when the test ends early.
struct DaemonResumer {
    pid_t pid;
    // Declared after the card in each test, so it is destroyed first and the daemon is running
    // again when the card's own destructor comes. A SIGCONT to a process that already runs does
    // not disturb it, so the one a test sends itself does no harm.
    ~DaemonResumer()
    {
        // kill() with 0 would signal the test's own process group, and with a negative number
        // other groups or processes; only a real process id may get through.
        if (pid > 0)
            ::kill(pid, SIGCONT);
    }
};

// Throws straight out of an event handler, with no guarded() around it, so that
// errorInAHandlerEndsOnlyThatHandler() can see the application object catch it.
class Thrower : public QWidget {
protected:
    void mousePressEvent(QMouseEvent*) override { throw std::runtime_error("Stiskem se to rozbilo"); }
};

}  // namespace

// Each private slot is a test, a slot ending in _data fills the rows of the test it is named
// after, and init() and cleanup() run around every row. QObject has to stay the first base class,
// as moc requires. The window itself is the inherited form, made by freshWindow(). A helper such
// as select() stays outside the slots, or Qt Test would try to run it.
class WindowTest : public QObject, public uitest::WindowUnderTest {
    Q_OBJECT

    void select(FolderTree* tree, const QString& relative)
    {
        // The path is relative to the Desktop, for example "Archiv". A failing check in this
        // helper returns from the helper only: the test is marked as failed but its next lines
        // still run.
        const QModelIndex entry = uitest::entryUnderDesktop(tree, relative);
        QVERIFY(entry.isValid());
        uitest::clickEntry(tree, entry);
        // Selecting is done with a click as a user does it, so what came of the click is compared
        // before anything builds on it.
        QCOMPARE(tree->selectedEntry(), entry);
    }

private slots:
    // Runs after the _data function, which Qt Test calls once ahead of all rows. A _data function
    // may therefore use the path of the Desktop but not count on the folders made here.
    void init()
    {
        // The move tests leave dated folders and leftover files behind; without clearing them a
        // check such as "no Rok 2012 in the archive" would depend on which test ran before.
        uitest::removeTree(testHome->desktop());
        uitest::makeFolder(testHome->desktop());
        for (const char* folder : {"Karta", "Archiv", "Archiv/starší", "Tom & Jerry"})
            uitest::makeFolder(testHome->desktop() + "/" + folder);
    }

    // Called after a failed test too, so the window is gone before the next init() removes the
    // folders it shows.
    void cleanup() { form.reset(); }

    // Taking the address of what an accessor returns gives the address of the member only because
    // the accessors return references. The 13 fields make 12 distances, each the size of one
    // pointer: with 8-byte pointers the last field starts 96 bytes after the first. A new member
    // in between, or another order, fails here.
    void thirteenControlFieldsInTheirOrder()
    {
        freshWindow();
        MainWindow& f = *form;
        // The accessors hand out the fields themselves.
        const void* const fields[] = {&f.moveButton(),    &f.routeCheckButton(), &f.sourceFrame(),     &f.archiveFrame(),
                                      &f.titleLabel(),    &f.butterfly(),        &f.creditLabel(),     &f.sourceStatus(),
                                      &f.archiveStatus(), &f.sourceTree(),       &f.sourceComboBox(),  &f.archiveComboBox(),
                                      &f.archiveTree()};
        // Declared one after the other with nothing in between.
        for (std::size_t i = 1; i < std::size(fields); ++i)
            QCOMPARE(static_cast<const char*>(fields[i]) - static_cast<const char*>(fields[i - 1]),
                     static_cast<std::ptrdiff_t>(sizeof(void*)));
    }

    // One row for each of the thirteen controls. The rectangles are relative to the parent named
    // in the row, so a control inside a side frame is given in the frame's coordinates, not the
    // window's.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("rect");  // width -1: sized to its text
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<bool>("bold");
        // The object name of the widget that carries everything not inside one of the two side
        // frames.
        const QString face = QStringLiteral("clientArea");
        // With a width of -1 only the corner (296, 56) is compared with the row; the height of 0
        // is not used.
        QTest::newRow("titleLabel") << "titleLabel" << "snimkovna::CaptionLabel" << face << QRect(296, 56, -1, 0)
            << QStringLiteral("Snímkovna") << 29 << true;
        QTest::newRow("butterfly") << "butterfly" << "snimkovna::PictureWidget" << face << QRect(472, 40, 128, 128)
            << QString() << 11 << false;
        QTest::newRow("creditLabel") << "creditLabel" << "snimkovna::CaptionLabel" << face << QRect(328, 112, -1, 0)
            << QStringLiteral("Vytvořil tým Snímkovny") << 13 << false;
        QTest::newRow("moveButton") << "moveButton" << "snimkovna::CommandButton" << face << QRect(280, 168, 321, 81)
            << QStringLiteral("-->>  Přesunout  -->>") << 24 << true;
        QTest::newRow("routeCheckButton") << "routeCheckButton" << "snimkovna::CommandButton" << face
            << QRect(360, 264, 161, 25) << QStringLiteral("Zkontrolovat z kama kam") << 11 << false;
        // The blanks at both ends of the frame titles belong to the expected text, as the
        // comparison is exact.
        QTest::newRow("sourceFrame") << "sourceFrame" << "snimkovna::SideFrame" << face << QRect(16, 16, 241, 281)
            << QStringLiteral(" Složka Fotoaparátu ") << 13 << true;
        // The frame starts at (16, 16), so this tree stands at (32, 72) on the client area.
        QTest::newRow("sourceTree") << "sourceTree" << "snimkovna::FolderTree" << "sourceFrame"
            << QRect(16, 56, 209, 209) << QString() << 13 << true;
        QTest::newRow("sourceComboBox") << "sourceComboBox" << "snimkovna::FolderComboBox" << "sourceFrame"
            << QRect(16, 24, 209, 25) << QString() << 13 << true;
        QTest::newRow("archiveFrame") << "archiveFrame" << "snimkovna::SideFrame" << face << QRect(624, 16, 241, 281)
            << QStringLiteral(" Složka Arcvhivačního Disku ") << 13 << true;
        QTest::newRow("archiveComboBox") << "archiveComboBox" << "snimkovna::FolderComboBox" << "archiveFrame"
            << QRect(16, 24, 209, 25) << QString() << 13 << true;
        QTest::newRow("archiveTree") << "archiveTree" << "snimkovna::FolderTree" << "archiveFrame"
            << QRect(16, 56, 209, 209) << QString() << 13 << true;
        // The frame above ends at 16 + 281 = 297, so the status line at 304 stands 7 pixels below
        // it and is just as wide, 241.
        QTest::newRow("sourceStatus") << "sourceStatus" << "snimkovna::StatusLine" << face << QRect(16, 304, 241, 21)
            << QStringLiteral("Připraveno.") << 11 << false;
        QTest::newRow("archiveStatus") << "archiveStatus" << "snimkovna::StatusLine" << face
            << QRect(624, 304, 241, 21) << QStringLiteral("Připraveno.") << 11 << false;
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, parentName);
        QFETCH(QRect, rect);
        QFETCH(QString, text);
        QFETCH(int, fontPixels);
        QFETCH(bool, bold);
        freshWindow();
        // operator[] puts in a null pointer for a name the map does not have, so a misspelt row
        // fails the next check instead of reading through a bad pointer.
        QWidget* control = fieldsByName(*form)[name];
        QVERIFY(control);
        QCOMPARE(control->objectName(), name);
        // className() gives the nearest class that has Q_OBJECT, namespace included. A control
        // class that loses the macro would report its base class here.
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
        QCOMPARE(control->parentWidget()->objectName(), parentName);
        // The width of a text depends on the fonts of the machine, so such a label is held to its
        // own size hint rather than to a number.
        if (rect.width() < 0) {
            QCOMPARE(control->pos(), rect.topLeft());
            QCOMPARE(control->size(), control->sizeHint());
        } else {
            QCOMPARE(control->geometry(), rect);
        }
        QCOMPARE(shownText(control), text);
        // pixelSize() is -1 for a font set in points, so this also demands that the fonts are set
        // in pixels.
        QCOMPARE(control->font().pixelSize(), fontPixels);
        QCOMPARE(control->font().bold(), bold);
    }

    void coloursAndPicture()
    {
        freshWindow();
        QCOMPARE(form->moveButton()->palette().color(QPalette::ButtonText), QColor(Qt::red));
        QCOMPARE(form->titleLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));
        // Checked before single pixels are read, as the coordinates below are only inside the
        // picture at this size.
        QCOMPARE(form->butterfly()->picture().size(), QSize(128, 128));
        const QImage picture = form->butterfly()->picture().toImage();
        QVERIFY(picture.hasAlphaChannel());
        QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);        // transparent corner
        // Alpha runs from 0 to 255; a bound rather than an exact value leaves room for a pixel
        // that is not fully opaque.
        QVERIFY(qAlpha(picture.pixel(64, 76)) > 200);    // the body
        QVERIFY(!form->windowIcon().isNull());
        QCOMPARE(form->windowTitle(), QStringLiteral("Snímkovna"));
        QVERIFY(form->sourceStatus()->isReadOnly());
        QVERIFY(form->archiveStatus()->isReadOnly());
    }

    void tabOrder_data()
    {
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Tab") << false;
        QTest::newRow("Shift+Tab") << true;
    }

    // Walks the whole ring of controls once and notes where the focus is after each key, then
    // compares the whole walk at once, so a failure shows the first stop that differs.
    void tabOrder()
    {
        QFETCH(bool, backwards);
        freshWindow();
        // Focus is only given within an active window, and the window system may take a while to
        // activate it; without the wait the first keys could go nowhere.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(focusedControl(), form->sourceTree());
        // The stops after the starting one, with the source tree last because the ring has to
        // close where it began.
        QList<QWidget*> expected{form->sourceComboBox(), form->archiveComboBox(), form->archiveTree(),
                                 form->moveButton(),        form->routeCheckButton(),        form->allMediaBox(),
                                 form->verifyCardBox(),
                                 form->sourceTree()};
        if (backwards) {
            // The last entry stays in place, as going backwards ends at the source tree too. The
            // walk then begins with the card check box and reaches the source combo box just
            // before the end.
            std::reverse(expected.begin(), expected.end() - 1);
        }
        QList<QWidget*> visited;
        for (int step = 0; step < expected.size(); ++step) {
            // Qt reports Shift+Tab as a key of its own, Key_Backtab, with Shift held. The focus
            // widget is asked for anew at each step, since the last key has moved it.
            QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            visited << focusedControl();
        }
        QCOMPARE(visited, expected);
    }

    // The status lines refuse focus by Tab but accept it by click, so their text can be selected
    // and copied without lengthening the walk in tabOrder().
    void statusBoxesAreSkippedButCanBeSelected()
    {
        freshWindow();
        QVERIFY(!(form->sourceStatus()->focusPolicy() & Qt::TabFocus));
        QVERIFY(form->sourceStatus()->focusPolicy() & Qt::ClickFocus);
        QTest::mouseClick(form->sourceStatus(), Qt::LeftButton);
        form->sourceStatus()->selectAll();
        QCOMPARE(form->sourceStatus()->selectedText(), QStringLiteral("Připraveno."));
        // Typed while the whole text is selected, the case in which an editable field would lose
        // all of it.
        QTest::keyClicks(form->sourceStatus(), "xyz");
        QCOMPARE(form->sourceStatus()->text(), QStringLiteral("Připraveno."));
    }

    // The archive frame ends at 624 + 241 = 865, and with the 16 pixels left free on the other
    // side too this gives the width of 881 as opened.
    void resizingKeepsControlsAndShowsScrollBars_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("as opened") << QSize(881, 340) << false << false;
        QTest::newRow("larger") << QSize(1200, 800) << false << false;
        // One side is too short and the other has room to spare: 420 is 80 more than the 340
        // needed, so the horizontal bar does not take enough height to call up the vertical one as
        // well. The row "lower" does the same with 950 in width.
        QTest::newRow("narrower") << QSize(800, 420) << true << false;
        QTest::newRow("lower") << QSize(950, 300) << false << true;
        QTest::newRow("smaller") << QSize(600, 250) << true << true;
    }

    void resizingKeepsControlsAndShowsScrollBars()
    {
        QFETCH(QSize, size);
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        freshWindow();
        QCOMPARE(form->size(), QSize(881, 340));
        // Taken in window coordinates before the size changes. The contents are not scrolled, so
        // the button has to be found at the same place afterwards.
        const QPoint button = form->moveButton()->mapTo(form.get(), QPoint(0, 0));
        form->resize(size);
        // The scroll area brings its bars up to date while events are handled, so those have to be
        // worked off before the bars are looked at.
        uitest::drainEvents();
        auto* scroll = form->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QCOMPARE(scroll->horizontalScrollBar()->isVisible(), horizontal);
        QCOMPARE(scroll->verticalScrollBar()->isVisible(), vertical);
        QCOMPARE(form->moveButton()->mapTo(form.get(), QPoint(0, 0)), button);
        QCOMPARE(form->moveButton()->size(), QSize(321, 81));
    }

    // The expected text is each side's path with a slash after it, between quotes. With nothing
    // selected the path is empty and the slash stands alone.
    void routeCheck_data()
    {
        QTest::addColumn<QString>("source");   // "" leaves the Desktop, "-" selects nothing
        QTest::addColumn<QString>("archive");
        QTest::addColumn<std::string>("expected");
        const std::string d = testHome->desktop();
        QTest::newRow("both on the Desktop") << "" << "" << "\"" + d + "/\" -->> \"" + d + "/\"";
        QTest::newRow("two folders") << "Karta" << "Archiv/starší"
                                     << "\"" + d + "/Karta/\" -->> \"" + d + "/Archiv/starší/\"";
        // In many Qt texts an ampersand marks a shortcut letter and disappears; the folder name
        // has to keep it.
        QTest::newRow("ampersand shown as is") << "Tom & Jerry" << "Archiv"
                                               << "\"" + d + "/Tom & Jerry/\" -->> \"" + d + "/Archiv/\"";
        QTest::newRow("nothing selected") << "-" << "-" << std::string("\"/\" -->> \"/\"");
    }

    // Below the buttons, off until ticked; ticked, the window's run reads
    // each picture off the card twice: a card that gives other bytes the
    // second time keeps its picture, and the closing notice says why.
    void verifyCardBoxAsksForTheSecondReadOfTheCard()
    {
        // This window is only for the look and place of the box; the run further down gets a
        // window of its own.
        freshWindow();
        QCheckBox* box = form->verifyCardBox();
        QVERIFY(box);
        QCOMPARE(box->geometry(), QRect(280, 316, 321, 20));
        QCOMPARE(box->text(), QStringLiteral("Číst každý snímek z karty dvakrát"));
        QVERIFY(!box->isChecked());
        QVERIFY(box->isVisible());
        // QRect::bottom() is the last row inside the rectangle, so a larger top means that the two
        // boxes do not share a row.
        QVERIFY(box->geometry().top() > form->allMediaBox()->geometry().bottom());

        // Mounted in a folder on the Desktop, so the tree can reach the card like any other
        // folder. Where no such mount can be made the test is skipped, not failed.
        test::TestCardMount card({"--corrupt-reads"}, testHome->desktop() + "/Čtečka");
        if (!card.ok())
            QSKIP(qPrintable(QString::fromStdString(card.whyNot())));
        // Written to the folder behind the mount, and looked for there again at the end, so
        // neither step goes through the reads that the mount corrupts.
        uitest::writeFile(card.backing() + "/IMG_0001.JPG", std::string(70000, 'x'), 2012, 3, 5);
        // Opened after the mount was made, so that the trees read a Desktop which already has the
        // card on it.
        freshWindow();
        select(form->sourceTree(), QStringLiteral("Čtečka"));
        select(form->archiveTree(), "Archiv");
        QTest::mouseClick(form->verifyCardBox(), Qt::LeftButton);
        QVERIFY(form->verifyCardBox()->isChecked());
        uitest::BoxAnswerer answerer;
        QTest::mouseClick(form->moveButton(), Qt::LeftButton);
        // The notice at the start and the closing one. The count is checked before back() is used
        // below.
        QCOMPARE(answerer.boxes.size(), std::size_t(2));
        // The reason comes from the function that words it for the program, so a new wording needs
        // no change here.
        const QString reason = QString::fromStdString(stayReasonText(StayReason::CardUnstable));
        QVERIFY2(answerer.boxes.back().text.contains(QStringLiteral("IMG_0001.JPG: ") + reason),
                 qPrintable(answerer.boxes.back().text));
        QVERIFY(uitest::exists(card.backing() + "/IMG_0001.JPG"));
        // The picture must not only stay on the card: no year folder may be left in the archive
        // for it either.
        QVERIFY(!uitest::exists(testHome->desktop() + "/Archiv/Rok 2012"));
    }

    // While another run (here the lock it holds) moves from the card, the
    // window's run is refused with a notice and touches nothing.
    void aRunOnACardAnotherRunMovesFromIsRefused()
    {
        const std::string card = testHome->desktop() + "/Karta";
        uitest::writeFile(card + "/IMG_0001.jpg", "první", 2012, 3, 5);
        freshWindow();
        select(form->sourceTree(), "Karta");
        select(form->archiveTree(), "Archiv");
        // CardLock takes an open folder, not a path. The descriptor is closed right after, so the
        // lock has to go on holding without it, and it lasts until held goes out of scope at the
        // end of the test.
        const int cardFd = ::open(card.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(cardFd >= 0);
        const CardLock held = CardLock::take(cardFd);
        ::close(cardFd);
        QCOMPARE(held.outcome(), CardLock::Outcome::Held);

        uitest::BoxAnswerer answerer;
        QTest::mouseClick(form->moveButton(), Qt::LeftButton);
        // A single text, so the refusal comes in place of the start notice and not after it.
        QCOMPARE(answerer.texts(), QStringList{QString::fromUtf8(cardInUseText())});
        // The line above compares with the program's own text; this one also pins how that text
        // begins.
        QVERIFY(answerer.texts().front().startsWith(QStringLiteral("Z této karty")));
        QVERIFY(uitest::exists(card + "/IMG_0001.jpg"));
        QVERIFY(!uitest::exists(testHome->desktop() + "/Archiv/Rok 2012"));
        // A refused run leaves the status line as it was when the window opened.
        QCOMPARE(form->sourceStatus()->text(), QStringLiteral("Připraveno."));
    }

    // Beyond the text shown, this checks that asking for the route has no effect: both paths and
    // both status lines are the same before and after.
    void routeCheck()
    {
        QFETCH(QString, source);
        QFETCH(QString, archive);
        QFETCH(std::string, expected);
        freshWindow();
        const std::pair<FolderTree*, QString> sides[] = {{form->sourceTree(), source},
                                                             {form->archiveTree(), archive}};
        for (const auto& [tree, choice] : sides) {
            // A fresh window has the Desktop selected on both sides, so an empty choice needs no
            // action, while "-" has to clear the selection.
            if (choice == "-")
                tree->selectionModel()->clearSelection();
            else if (!choice.isEmpty())
                select(tree, choice);
        }
        const std::string before1 = form->sourceTree()->path();
        const std::string before2 = form->archiveTree()->path();

        uitest::BoxAnswerer answerer;
        QTest::mouseClick(form->routeCheckButton(), Qt::LeftButton);
        QCOMPARE(answerer.texts(), QStringList{QString::fromStdString(expected)});
        QCOMPARE(answerer.boxes.front().title, QStringLiteral("Snímkovna"));
        // Folder names may hold characters such as < that rich text would take for markup.
        QVERIFY(answerer.boxes.front().plainText);
        QCOMPARE(form->sourceTree()->path(), before1);
        QCOMPARE(form->archiveTree()->path(), before2);
        QCOMPARE(form->sourceStatus()->text(), QStringLiteral("Připraveno."));
        QCOMPARE(form->archiveStatus()->text(), QStringLiteral("Připraveno."));
    }

    // Follows one whole move from the click to the trees: three pictures of two days go to two
    // dated folders, a text file stays behind, and the entries already open in the source tree are
    // not read again by themselves.
    void moveRunThroughTheMoveButton()
    {
        const std::string card = testHome->desktop() + "/Karta";
        const std::string archive = testHome->desktop() + "/Archiv";
        uitest::writeFile(card + "/IMG_0001.jpg", "první", 2012, 3, 5);
        uitest::writeFile(card + "/IMG_0002.JPG", "druhý", 2012, 3, 5);
        // The date given with a file decides its folder: this one belongs to 24 December 2011, the
        // two before it to 5 March 2012.
        uitest::writeFile(card + "/IMG_0003.jpg", "třetí", 2011, 12, 24);
        uitest::writeFile(card + "/poznámky.txt", "zůstane", 2012, 3, 5);
        freshWindow();
        select(form->sourceTree(), "Karta");
        select(form->archiveTree(), "Archiv");
        // The source tree has the archive open already, the archive tree not.
        const QModelIndex openedBefore = uitest::entryUnderDesktop(form->sourceTree(), "Archiv");
        // Opened before the run so that its children are read by then; the comparison after the
        // run needs this older list.
        form->sourceTree()->expand(openedBefore);
        // Reading folders goes on in the background, and without waiting here the run might be
        // under way before the list is complete.
        uitest::settle();

        uitest::BoxAnswerer answerer;
        QTest::mouseClick(form->moveButton(), Qt::LeftButton);

        // The notes file stays on the card, and the closing notice says so.
        const std::string closing = std::string(closingNotice())
            + "\n\nVe složce fotoaparátu zůstal 1 jiný soubor.";
        QCOMPARE(answerer.texts(),
                 (QStringList{QString::fromUtf8(startNotice()), QString::fromStdString(closing)}));
        // The folder names hold month names taken from the locale in main(), so the path is
        // computed instead of being written out.
        const std::string march = archive + "/" + datedFolderPath(CalendarDate{2012, 3, 5});
        const std::string christmas = archive + "/" + datedFolderPath(CalendarDate{2011, 12, 24});
        QVERIFY(uitest::exists(march + "/IMG_0001.jpg"));
        QVERIFY(uitest::exists(march + "/IMG_0002.JPG"));
        QVERIFY(uitest::exists(christmas + "/IMG_0003.jpg"));
        QVERIFY(!uitest::exists(card + "/IMG_0001.jpg"));
        QVERIFY(uitest::exists(card + "/poznámky.txt"));
        QCOMPARE(form->sourceStatus()->text(), QStringLiteral("Připraveno."));
        QCOMPARE(form->archiveStatus()->text(), QStringLiteral("Připraveno."));

        // What the run made shows only under an entry read after it.
        QCOMPARE(uitest::childCaptions(openedBefore), QStringList{QStringLiteral("starší")});
        // Looked up in the archive tree, where this entry has not been opened so far. Expanding it
        // reads the folder now, with the two new years in it.
        const QModelIndex readAfter = uitest::entryUnderDesktop(form->archiveTree(), "Archiv");
        form->archiveTree()->expand(readAfter);
        uitest::settle();
        QCOMPARE(uitest::childCaptions(readAfter), (QStringList{"Rok 2011", "Rok 2012", QStringLiteral("starší")}));
        QCOMPARE(form->archiveTree()->path(), archive);
    }

    // Runs two moves from the same card in one window. The first leaves the RAW file and the video
    // behind, and the second, with the box ticked, has to pick up these leftovers together with a
    // new pair.
    void allMediaIsOffAtStartAndTakesRawAndVideosWhenTicked()
    {
        const std::string card = testHome->desktop() + "/Karta";
        const std::string archive = testHome->desktop() + "/Archiv";
        uitest::writeFile(card + "/IMG_0001.JPG", "jpeg", 2012, 3, 5);
        // Same name as the JPEG but a day later, so its folder shows which of the two dates was
        // used.
        uitest::writeFile(card + "/IMG_0001.CR2", "raw", 2012, 3, 6);
        uitest::writeFile(card + "/MVI_0002.MOV", "video", 2012, 3, 5);
        freshWindow();
        QCheckBox* box = form->allMediaBox();
        QCOMPARE(box->text(), QStringLiteral("Přesunout i RAW, HEIC a videa"));
        QVERIFY(!box->isChecked());
        // Below the buttons, clear of every other control.
        QVERIFY(box->geometry().top() >= form->routeCheckButton()->geometry().bottom());
        // Only controls with the same parent are compared, as geometry() is relative to the parent
        // and rectangles from different parents cannot be set against each other.
        for (const auto& [name, field] : fieldsByName(*form))
            if (field->parentWidget() == box->parentWidget())
                QVERIFY2(!field->geometry().intersects(box->geometry()), qPrintable(name));
        select(form->sourceTree(), "Karta");
        select(form->archiveTree(), "Archiv");

        // Unticked: the JPEG alone, and the notice says what stays.
        {
            // Each run has its own block, so the first answerer is gone before the second is made
            // and every list holds the texts of one run.
            uitest::BoxAnswerer answerer;
            QTest::mouseClick(form->moveButton(), Qt::LeftButton);
            QCOMPARE(answerer.texts().size(), 2);
            QVERIFY2(answerer.texts().back().startsWith(QString::fromUtf8(doNotFormatNote())),
                     qPrintable(answerer.texts().back()));
        }
        const std::string march5 = archive + "/" + datedFolderPath(CalendarDate{2012, 3, 5});
        QVERIFY(uitest::exists(march5 + "/IMG_0001.JPG"));
        QVERIFY(uitest::exists(card + "/IMG_0001.CR2"));

        // Ticked: the RAW goes to its JPEG's day, the video to its own.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(box->isChecked());
        // A pair that is still together, while IMG_0001.CR2 has lost its JPEG to the first run.
        uitest::writeFile(card + "/IMG_0003.JPG", "jpeg", 2012, 3, 6);
        uitest::writeFile(card + "/IMG_0003.CR2", "raw", 2012, 3, 6);
        {
            uitest::BoxAnswerer answerer;
            QTest::mouseClick(form->moveButton(), Qt::LeftButton);
            // An exact match with the plain closing notice: nothing is left on the card now, so no
            // note may be added to it.
            QCOMPARE(answerer.texts(), (QStringList{QString::fromUtf8(startNotice()),
                                                    QString::fromUtf8(closingNotice())}));
        }
        const std::string march6 = archive + "/" + datedFolderPath(CalendarDate{2012, 3, 6});
        QVERIFY(uitest::exists(march6 + "/IMG_0001.CR2"));  // its JPEG was moved before: its own day
        QVERIFY(uitest::exists(march5 + "/MVI_0002.MOV"));
        QVERIFY(uitest::exists(march6 + "/IMG_0003.CR2"));
        QVERIFY(!uitest::exists(card + "/MVI_0002.MOV"));
    }

    void enterOnAFocusedButtonClicksIt_data()
    {
        QTest::addColumn<bool>("moveButton");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("firstNotice");
        // The text for a fresh window, where both trees stand on the Desktop.
        const QString route = QString::fromStdString("\"" + testHome->desktop() + "/\" -->> \"" + testHome->desktop() + "/\"");
        QTest::newRow("move button, Enter") << true << int(Qt::Key_Return) << QString::fromUtf8(startNotice());
        QTest::newRow("move button, keypad Enter") << true << int(Qt::Key_Enter) << QString::fromUtf8(startNotice());
        QTest::newRow("check button, Enter") << false << int(Qt::Key_Return) << route;
        QTest::newRow("check button, keypad Enter") << false << int(Qt::Key_Enter) << route;
    }

    void enterOnAFocusedButtonClicksIt()
    {
        QFETCH(bool, moveButton);
        QFETCH(int, key);
        QFETCH(QString, firstNotice);
        freshWindow();
        QPushButton* button = moveButton ? form->moveButton() : form->routeCheckButton();
        button->setFocus();
        uitest::BoxAnswerer answerer(uitest::Dismissal::Escape);
        // A real keypad Enter arrives with this modifier. Leaving it out would test a key press
        // that no keyboard sends.
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(button, static_cast<Qt::Key>(key), modifiers);
        QVERIFY(!answerer.boxes.empty());
        QCOMPARE(answerer.boxes.front().text, firstNotice);
        // A move shows a notice at its start and one at its end; the route check shows just its
        // answer.
        QCOMPARE(answerer.boxes.size(), std::size_t(moveButton ? 2 : 1));
    }

    // The run works on a thread of its own; while it is stuck (here on a
    // gate, as on a disk that does not answer) the window's event loop goes
    // on: posted events and timers are handled, a screen reader is
    // answered, but a click on the window starts nothing. A notice in the
    // middle of the run takes input as usual.
    void runHoldsUserInputButKeepsProcessingEvents()
    {
        freshWindow();
        int routeChecks = 0;
        // Counts clicks that really came through, both the one sent during the run, which must
        // not, and the one after it, which must.
        connect(form->routeCheckButton(), &QPushButton::clicked, this, [&] { ++routeChecks; });
        // Lives on the window's thread and counts posted events, which shows that the queue is
        // being worked off during the run. It needs no signals, so a local class without Q_OBJECT
        // will do.
        struct Counter : QObject {
            int seen = 0;
            bool event(QEvent* e) override
            {
                if (e->type() == QEvent::User)
                    ++seen;
                return QObject::event(e);
            }
        } counter;
        uitest::BoxAnswerer answerer;
        const QPoint centre = form->routeCheckButton()->rect().center();
        // The run's thread waits on this and the fifth tick opens it. Ticks come only if the
        // window's loop turns while the run is stuck, so if it did not, the test would hang here
        // rather than pass.
        std::promise<void> gate;
        int ticks = 0;
        bool answered = false;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] {
            // On the first tick only, while the run is certainly still waiting, as the gate opens
            // four ticks later.
            if (++ticks == 1) {
                QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
                // A click that arrives while the run works.
                const QPointF global = form->routeCheckButton()->mapToGlobal(QPointF(centre));
                // Posted to the button itself, so the click waits in the queue like input that
                // arrives in the middle of a run. The release has no button held any more, hence
                // NoButton.
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                    QCoreApplication::postEvent(form->routeCheckButton(),
                                                new QMouseEvent(type, QPointF(centre), global, Qt::LeftButton,
                                                                type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                                  : Qt::NoButton,
                                                                Qt::NoModifier));
            }
            // Asked at every tick and remembered once it held, as a screen reader may ask at any
            // moment of the run.
            if (QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get()))
                answered = answered || window->childCount() > 0;
            // Equality, not "at least": ticks go on during the notice, and setting a promise a
            // second time throws.
            if (ticks == 5)
                gate.set_value();
        });
        ticker.start();
        {
            WindowHost host(*form);
            // Comes back when the run has ended, yet the loop turns in the meantime, or the ticker
            // could not open the gate.
            host.run([&](ArchiveHost& runHost) {
                gate.get_future().wait();
                runHost.showNotice("Uprostřed běhu");
            });
        }
        ticker.stop();
        QVERIFY(ticks >= 5);
        QCOMPARE(counter.seen, 1);
        QVERIFY(answered);
        QCOMPARE(routeChecks, 0);
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("Uprostřed běhu")});
        // Here the same button works again. The count of exactly 1 also shows that the click from
        // the run was dropped and not merely put off, as that would make it 2.
        QTest::mouseClick(form->routeCheckButton(), Qt::LeftButton, Qt::NoModifier, centre);
        QCOMPARE(routeChecks, 1);
    }

    // Set on the run's thread, the texts reach the boxes on the window's
    // own turns; a notice shows the latest ones behind it.
    void statusTextsReachTheBoxesWhenTheWindowPaints()
    {
        freshWindow();
        uitest::BoxAnswerer answerer;
        QString behindNotice;
        // Reads the box at the moment the notice appears, before the run goes on to set further
        // texts.
        NoticeWatch watch([&] { behindNotice = form->sourceStatus()->text(); });
        // Holds the run until the first two texts have been seen in the boxes. Otherwise the third
        // text might replace the first before it was ever shown.
        std::promise<void> seen;
        QTimer poll;
        poll.setInterval(5);
        bool reached = false;
        QElapsedTimer patience;
        patience.start();
        connect(&poll, &QTimer::timeout, this, [&] {
            reached = form->sourceStatus()->text() == QStringLiteral("Kopírování a.jpg")
                   && form->archiveStatus()->text() == QStringLiteral("Archivování a.jpg");
            // After 60 seconds the run is let go even if the texts did not come, so the test fails
            // on reached instead of hanging. Stopping the timer first keeps the promise from being
            // set twice.
            if (reached || patience.elapsed() > 60000) {
                poll.stop();
                seen.set_value();
            }
        });
        poll.start();
        bool threw = false;
        try {
            WindowHost host(*form);
            host.run([&](ArchiveHost& runHost) {
                runHost.setStatusText(StatusBox::Source, "Kopírování a.jpg");
                runHost.setStatusText(StatusBox::Archive, "Archivování a.jpg");
                seen.get_future().wait();
                // Set right before the notice, with no wait in between: this is the text that has
                // to be behind it.
                runHost.setStatusText(StatusBox::Source, "Kopírování b.jpg");
                runHost.showNotice("Uprostřed běhu");
                // Set after the notice is closed, so it can reach the box only at the end of the
                // run, which here is an exception.
                runHost.setStatusText(StatusBox::Archive, "Archivování c.jpg");
                throw DateConversionError("Invalid argument to date encode");
            });
        } catch (const DateConversionError&) {
            threw = true;
        }
        QVERIFY(reached);
        QVERIFY(threw);
        QCOMPARE(behindNotice, QStringLiteral("Kopírování b.jpg"));
        // A run that an error ends leaves the boxes with its last texts.
        QCOMPARE(form->archiveStatus()->text(), QStringLiteral("Archivování c.jpg"));
    }

    // An error thrown on the run's thread ends the run and reaches the
    // error display on the window's thread, as a handler's error does; the
    // window then takes input again.
    void errorOfTheRunReachesTheErrorDisplay()
    {
        freshWindow();
        uitest::BoxAnswerer answerer;
        // guarded() gives back a callable that catches what the lambda throws and shows it, as is
        // done for the handlers of the window.
        const auto handler = guarded([this] {
            WindowHost host(*form);
            host.run([](ArchiveHost& runHost) {
                // Asks for something from the window first, so the error comes from a run that has
                // already dealt with it.
                runHost.sourcePathText();
                throw DateConversionError("Invalid argument to date encode");
            });
        });
        handler();
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("Invalid argument to date encode.")});
        QVERIFY(answerer.boxes.front().stopIcon);
        // No wait cursor may be left over, although the run ended by an error and not by its
        // normal way out.
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(form->routeCheckButton()->isVisible());
    }

    // While a move runs, the check button gives its place to the stop
    // button and the progress bar stands between the status boxes; the
    // other controls keep theirs, and the window is busy for a screen
    // reader. All of it is gone by the closing notice.
    void runControlsDuringAMove()
    {
        // Three pictures on three different days, so the run has some work to do between its two
        // notices.
        const std::string card = testHome->desktop() + "/Karta";
        for (int i = 1; i <= 3; ++i)
            uitest::writeFile(card + "/IMG_000" + std::to_string(i) + ".jpg", "snímek", 2012, 3, i);
        freshWindow();
        select(form->sourceTree(), "Karta");
        select(form->archiveTree(), "Archiv");
        QVERIFY(!form->stopButton()->isVisible());
        QVERIFY(!form->runProgressBar()->isVisible());
        // The places before the run, to be compared with those seen at the start notice.
        std::map<QString, QRect> before;
        for (const auto& [name, control] : fieldsByName(*form))
            before[name] = control->geometry();

        struct Seen {
            bool stop = false, bar = false, check = false, busy = false;
            std::map<QString, QRect> controls;
        };
        std::vector<Seen> atNotices;
        // Takes one record per notice, so the first is the window before the work and the second
        // the window after it.
        NoticeWatch watch([&] {
            Seen seen{form->stopButton()->isVisible(), form->runProgressBar()->isVisible(),
                      form->routeCheckButton()->isVisible(),
                      QAccessible::queryAccessibleInterface(form.get())->state().busy != 0, {}};
            for (const auto& [name, control] : fieldsByName(*form))
                seen.controls[name] = control->geometry();
            atNotices.push_back(seen);
        });
        // Between the notices the run goes on: the stop shows, with the bar,
        // and takes the focus, which the move button has again by the end.
        Seen during;
        bool stopFocused = false;
        QWidget* focusAtClosing = nullptr;
        // The stop button is seen only between the notices, so its own Show event is the moment to
        // look. Its first value is simply true, as the event says so.
        EventSeen stopShown(*form->stopButton(), QEvent::Show, [&] {
            during = Seen{true, form->runProgressBar()->isVisible(), form->routeCheckButton()->isVisible(),
                          QAccessible::queryAccessibleInterface(form.get())->state().busy != 0, {}};
        });
        EventSeen stopFocus(*form->stopButton(), QEvent::Show, [&] {
            // The button cannot be expected to have the focus yet while its Show event is still
            // being handled; the zero timer looks when the loop comes round again.
            QTimer::singleShot(0, form.get(), [&] { stopFocused = form->focusWidget() == form->stopButton(); });
        });
        NoticeWatch focusWatch([&] { focusAtClosing = form->focusWidget(); });
        uitest::BoxAnswerer answerer;
        QTest::mouseClick(form->moveButton(), Qt::LeftButton);
        // Checked before front() and back() are used, and it shows that the two records are of
        // different notices.
        QCOMPARE(atNotices.size(), std::size_t{2});
        const Seen& start = atNotices.front();
        QVERIFY(!start.stop && !start.bar && start.check && !start.busy);
        QCOMPARE(start.controls, before);
        QVERIFY(during.stop && during.bar && !during.check && during.busy);
        QVERIFY(stopFocused);
        const Seen& closing = atNotices.back();
        QVERIFY(!closing.stop && !closing.bar && closing.check && !closing.busy);
        QCOMPARE(focusAtClosing, static_cast<QWidget*>(form->moveButton()));
        // The same rectangle that controls_data() has for the check button, whose place it takes.
        QCOMPARE(form->stopButton()->geometry(), QRect(360, 264, 161, 25));
        QCOMPARE(form->stopButton()->text(), QStringLiteral("Zastavit"));
        const QRect bar = form->runProgressBar()->geometry();
        // The bar covers 280 to 600. The left status line ends at 256 and the right one starts at
        // 624, which leaves 23 free pixels on either side.
        QCOMPARE(bar, QRect(280, 304, 321, 21));
        for (QWidget* other : {static_cast<QWidget*>(form->sourceStatus()), static_cast<QWidget*>(form->archiveStatus()),
                               static_cast<QWidget*>(form->moveButton()), static_cast<QWidget*>(form->stopButton())})
            QVERIFY(bar.intersected(other->geometry()).isEmpty());
        QVERIFY(!form->stopButton()->isVisible());
        QVERIFY(form->routeCheckButton()->isVisible());
    }

    // A click on the stop button, through the window as the pointer gives
    // it, asks the run to stop as Esc does; a click on the move button in
    // the same moment starts nothing.
    void stopButtonStopsAsEscDoes()
    {
        freshWindow();
        int moves = 0;
        connect(form->moveButton(), &QPushButton::clicked, this, [&] { ++moves; });
        std::promise<void> gate;
        bool stopSeen = false;
        QTimer clicker;
        clicker.setSingleShot(true);
        // The clicks go to the native window and have to find the button by position, as real ones
        // do, so whatever holds back input during a run applies to them. A click sent to the
        // widget directly would miss part of that way.
        connect(&clicker, &QTimer::timeout, this, [&] {
            // The move button is clicked first, so a click that must be ignored comes before the
            // one that must work.
            for (QPushButton* button : {static_cast<QPushButton*>(form->moveButton()), static_cast<QPushButton*>(form->stopButton())})
                QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  button->mapTo(form.get(), button->rect().center()));
            // Only after both clicks, so the run looks for the request when it has already been
            // made.
            gate.set_value();
        });
        {
            // Puts the stop button on the window; hidden, it could not be hit by a click at its
            // position.
            form->showRunControls(true);
            WindowHost host(*form);
            // Started ahead of the run but due only when a loop turns, which is inside run().
            clicker.start(0);
            host.run([&](ArchiveHost&) {
                gate.get_future().wait();
                // Read on the run's own thread, where a real run would look. The value is checked
                // afterwards on the test's thread, because the test macros only return from the
                // function they stand in.
                stopSeen = cancelRequested();
            });
            // The request to stop has to be told apart from one that also closes the window, so
            // the window is still visible at the end.
            QCOMPARE(host.stopAsked(), WindowHost::StopAsked::StayOpen);
            form->showRunControls(false);
        }
        QVERIFY(stopSeen);
        QCOMPARE(moves, 0);
        QVERIFY(!cancelRequested());  // for that run only
        QVERIFY(form->isVisible());
    }

    // Every notice's text can be selected with the keyboard and copied by
    // Ctrl+C; with nothing selected, Ctrl+C copies the whole text.
    void noticeTextCanBeCopied()
    {
        const QString text = QStringLiteral("Složka fotoaparátu není dostupná: /media/karta");
        QString copiedAll, copiedPart;
        bool selectable = false;
        bool tabReachesText = false;
        NoticeWatch watch([&] {
            // Put off until the notice is open and has its focus, as the filter is called before
            // that. No BoxAnswerer is used here: this lambda does the reading and then closes the
            // notice itself.
            QTimer::singleShot(0, [&] {
                QWidget* notice = QApplication::activeModalWidget();
                auto* label = notice->findChild<QLabel*>(QStringLiteral("noticeText"));
                selectable = label->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard)
                          && label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
                // Whatever was on the clipboard before could otherwise pass for the copied text.
                QGuiApplication::clipboard()->clear();
                QTest::keyClick(notice->focusWidget(), Qt::Key_C, Qt::ControlModifier);
                copiedAll = QGuiApplication::clipboard()->text();
                // Tab reaches the text; Shift+End selects from its start.
                QTest::keyClick(notice->focusWidget(), Qt::Key_Tab);
                tabReachesText = notice->focusWidget() == label;
                QTest::keyClick(label, Qt::Key_Home);
                // Six steps to the right from the start select the six letters of "Složka" and
                // leave out the blank after it.
                for (int i = 0; i < 6; ++i)
                    QTest::keyClick(label, Qt::Key_Right, Qt::ShiftModifier);
                QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
                copiedPart = QGuiApplication::clipboard()->text();
                // Closes the notice; showNotice() below does not return before that.
                QTest::keyClick(label, Qt::Key_Escape);
            });
        });
        showNotice(text.toStdString());
        QVERIFY(selectable);
        QVERIFY(tabReachesText);
        QCOMPARE(copiedAll, text);
        QCOMPARE(copiedPart, QStringLiteral("Složka"));
    }

    // All the rows fit one rule: a period is added when the last byte is greater than the period's
    // own code, 46. The hyphen is 45 and gets none, the slash is 47 and gets one. So a colon or
    // question mark is followed by a period, while an exclamation mark, 33, is not.
    void errorDisplay_data()
    {
        QTest::addColumn<std::string>("message");
        QTest::addColumn<std::string>("shown");
        QTest::newRow("letter gets a period") << std::string("Invalid argument to date encode")
                                              << std::string("Invalid argument to date encode.");
        QTest::newRow("digit") << std::string("Chyba 42") << std::string("Chyba 42.");
        QTest::newRow("colon") << std::string("Cesta:") << std::string("Cesta:.");
        QTest::newRow("question mark") << std::string("Proč?") << std::string("Proč?.");
        QTest::newRow("slash, just past the period") << std::string("/media/karta/") << std::string("/media/karta/.");
        // The last letter ends in the byte 0x88, which is 136. As a signed char it would be -120,
        // below 46, and would get no period, so the bytes must be compared as unsigned.
        QTest::newRow("byte above 127") << std::string("Soubor žluťoučký kůň") << std::string("Soubor žluťoučký kůň.");
        QTest::newRow("period") << std::string("Hotovo.") << std::string("Hotovo.");
        QTest::newRow("closing parenthesis") << std::string("(chyba)") << std::string("(chyba)");
        QTest::newRow("hyphen") << std::string("konec -") << std::string("konec -");
        QTest::newRow("exclamation mark") << std::string("Pozor!") << std::string("Pozor!");
        QTest::newRow("double quote") << std::string("\"x\"") << std::string("\"x\"");
        QTest::newRow("blank") << std::string("mezera ") << std::string("mezera ");
        QTest::newRow("line break") << std::string("řádek\n") << std::string("řádek\n");
        // There is no last byte to look at, so an empty message has to be dealt with before that.
        QTest::newRow("empty") << std::string() << std::string();
    }

    void errorDisplay()
    {
        QFETCH(std::string, message);
        QFETCH(std::string, shown);
        // The text is checked on its own first, so a wrong period can be told from a wrong
        // display.
        QCOMPARE(errorDisplayText(message), shown);
        uitest::BoxAnswerer answerer;
        showErrorDisplay(message);
        QCOMPARE(answerer.boxes.size(), std::size_t{1});
        QCOMPARE(answerer.boxes.front().text, QString::fromStdString(shown));
        QCOMPARE(answerer.boxes.front().title, QStringLiteral("Snímkovna"));
        QVERIFY(answerer.boxes.front().stopIcon);
        QCOMPARE(answerer.boxes.front().buttons, QStringList{QStringLiteral("OK")});
    }

    // The error display's text is selectable too, and Ctrl+C copies it.
    void errorDisplayTextCanBeCopied()
    {
        bool selectable = false;
        QString copied;
        // Set up before the box is opened, as that call blocks; the timer goes off in the box's
        // own loop.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            selectable = box->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)
                      && box->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard);
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            copied = QGuiApplication::clipboard()->text();
            // Ends the box's loop, so that showErrorDisplay() returns and the results can be
            // checked.
            box->button(QMessageBox::Ok)->click();
        });
        showErrorDisplay("Invalid argument to date encode");
        QVERIFY(selectable);
        // Looks for the text within what was copied, as a message box may copy other parts along
        // with it.
        QVERIFY2(copied.contains(QStringLiteral("Invalid argument to date encode.")), qPrintable(copied));
    }

    // Covers both ways an error is caught: by guarded() around a slot, and by the application
    // object around events that have no guard of their own.
    void errorInAHandlerEndsOnlyThatHandler()
    {
        freshWindow();
        QPushButton button;
        QStringList done;
        // The slot takes the checked flag of clicked(), so this is also a guarded handler with an
        // argument.
        connect(&button, &QPushButton::clicked, &button, guarded([&](bool) {
                    done << "před";
                    form->sourceStatus()->setText(QStringLiteral("nastaveno"));
                    // Ends the handler here, so "po" must not turn up in the list. What was done
                    // before it, the new status text, stays.
                    throw std::runtime_error("Neplatné datum");
                    done << "po";
                }));
        uitest::BoxAnswerer answerer;
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::mouseClick(&button, Qt::LeftButton);
        // "před" twice: the second click found the handler working as before, so the first error
        // did not disconnect it.
        QCOMPARE(done, (QStringList{QStringLiteral("před"), QStringLiteral("před")}));
        QCOMPARE(answerer.texts(), (QStringList{QStringLiteral("Neplatné datum."), QStringLiteral("Neplatné datum.")}));
        QCOMPARE(form->sourceStatus()->text(), QStringLiteral("nastaveno"));

        // The application object guards every other event handler the same way.
        Thrower thrower;
        thrower.resize(20, 20);
        thrower.show();
        QTest::mouseClick(&thrower, Qt::LeftButton);
        // The third box of this answerer. The error passed through event delivery, and the program
        // went on to this line.
        QCOMPARE(answerer.texts().last(), QStringLiteral("Stiskem se to rozbilo."));
    }

    // Every way of closing is a row, so one that does not work is named by itself in the result.
    void noticeIsDismissedEveryWay_data()
    {
        QTest::addColumn<uitest::Dismissal>("how");
        QTest::newRow("OK") << uitest::Dismissal::ClickOk;
        QTest::newRow("Enter") << uitest::Dismissal::Enter;
        QTest::newRow("Return") << uitest::Dismissal::Return;
        QTest::newRow("Esc") << uitest::Dismissal::Escape;
        QTest::newRow("close box") << uitest::Dismissal::CloseBox;
    }

    void noticeIsDismissedEveryWay()
    {
        QFETCH(uitest::Dismissal, how);
        uitest::BoxAnswerer answerer(how);
        showNotice("Přesouvání začalo. Čekejte prosím.");
        QCOMPARE(answerer.boxes.size(), std::size_t{1});
        const auto& box = answerer.boxes.front();
        QCOMPARE(box.title, QStringLiteral("Snímkovna"));
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
        // The default button is what makes Enter and Return work wherever the focus is in the
        // notice.
        QVERIFY(box.firstButtonIsDefault);
        // showNotice() has returned, so no box may be left that would block the window.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void noticeShowsTheTextAsGiven_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ampersand") << std::string("\"/media/Tom & Jerry/\"") << QStringLiteral("\"/media/Tom & Jerry/\"");
        QTest::newRow("double ampersand") << std::string("a && b") << QStringLiteral("a && b");
        // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes one replacement character and
        // the rest of the name stays readable. The period after \xfe also ends the escape, which
        // would otherwise swallow any hex digit that followed.
        QTest::newRow("no UTF-8") << std::string("Kopírování \xff\xfe.jpg")
                                  << QStringLiteral("Kopírování \uFFFD\uFFFD.jpg");
    }

    void noticeShowsTheTextAsGiven()
    {
        QFETCH(std::string, text);
        QFETCH(QString, shown);
        uitest::BoxAnswerer answerer;
        showNotice(text);
        QCOMPARE(answerer.texts(), QStringList{shown});
        QVERIFY(answerer.boxes.front().plainText);
    }

    // Lines break only between words, so 200 short words stay within the limit, while 400 letters
    // in one piece have to make the text wider than that.
    void noticeWrapsAtHalfTheScreen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("widerThanHalf");
        QTest::newRow("many words") << QString("slovo ").repeated(200) << false;
        QTest::newRow("one long word") << QString("x").repeated(400) << true;
    }

    void noticeWrapsAtHalfTheScreen()
    {
        QFETCH(QString, text);
        QFETCH(bool, widerThanHalf);
        const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
        uitest::BoxAnswerer answerer;
        showNotice(text.toStdString());
        QCOMPARE(answerer.boxes.size(), std::size_t{1});
        // One pixel is allowed for rounding. On a screen 1920 wide half is 960: the words may take
        // up to 961, and the long word must take more.
        QCOMPARE(answerer.boxes.front().textWidth > half + 1, widerThanHalf);
        // The lower bound, more than 480 in the same example, keeps the words from being wrapped
        // into a needlessly narrow column.
        QVERIFY(answerer.boxes.front().textWidth > half / 2);
    }

    // A share whose server hangs, as a FUSE card in /mnt whose daemon is
    // stopped: while a tree opens "Počítač" and the card, the window's event
    // loop keeps turning and its accessible interface answers; the card says
    // it does not answer after the wait and fills in once its daemon goes on.
    void volumeThatStopsAnsweringLeavesTheWindowUsable()
    {
        // A card of 32 MiB, as 32 shifted left by 20 bits is 33,554,432 bytes.
        test::FatCardMount card(32ull << 20, "/mnt");
        if (!card.ok())
            QSKIP(card.whyNot().c_str());
        uitest::makeFolder(card.path() + "/DCIM");
        // Before the card is taken away, also when a check below fails.
        DaemonResumer resumer{card.daemon()};
        freshWindow();
        FolderTree* tree = form->sourceTree();
        ShellFolderModel* model = tree->shellModel();
        // Stopped before the tree has opened "Počítač", so the very first look at the card already
        // finds it silent.
        QCOMPARE(::kill(card.daemon(), SIGSTOP), 0);
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();

        // Persistent, because entries are added while the readers report and an ordinary index
        // would not be kept up to date.
        const QPersistentModelIndex computer(uitest::reach(tree, {{ShellKind::Desktop, {}}, {ShellKind::Computer, {}}}));
        QVERIFY(computer.isValid());
        tree->expand(computer);
        // The drives come from the mount table, which waits on none of them.
        QPersistentModelIndex dead, root;
        // The macro evaluates its expression again at each try, so the assignment inside it looks
        // the entry up anew until it is there.
        QTRY_VERIFY_WITH_TIMEOUT((dead = model->childByKey(computer, ShellKind::Volume, card.path())).isValid(), 30000);
        root = model->childByKey(computer, ShellKind::Volume, "/");
        // The root volume is finished while the card is still being read: one hanging disk must
        // not hold up the others.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isReading(root), 30000);
        QVERIFY(model->isReading(dead));
        // The edit role gives the bare name, without the remark that the display role adds while
        // the card is silent.
        const QString caption = dead.data(Qt::EditRole).toString();
        tree->expand(dead);
        // The only child for now is a line saying that the folder is being read. The same line
        // changes its text once the wait is over.
        QCOMPARE(model->rowCount(dead), 1);
        QCOMPARE(model->index(0, 0, dead).data().toString(), QStringLiteral("Načítání…"));

        const int ticksBefore = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(model->isSilent(dead), 30000);
        QCOMPARE(dead.data().toString(), caption + QStringLiteral(" — Neodpovídá"));
        QCOMPARE(model->index(0, 0, dead).data().toString(), QStringLiteral("Neodpovídá"));
        // More than ten turns of a 10 ms timer, so the loop went round repeatedly during the wait
        // and did not just wake at its end.
        QVERIFY(ticks > ticksBefore + 10);
        // A screen reader is told as much: the entry by its caption, its
        // state as what it says of itself.
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(tree);
        QVERIFY(access);
        QStringList entries;
        // Name and description are joined by a slash so that one search proves that both belong to
        // the same entry.
        for (int i = 0; i < access->childCount(); ++i)
            entries << access->child(i)->text(QAccessible::Name) + QLatin1Char('/')
                           + access->child(i)->text(QAccessible::Description);
        QVERIFY2(entries.contains(caption + QStringLiteral("/Neodpovídá")), qPrintable(entries.join('|')));
        // The card reached as a folder of /mnt: its menu, which asks the
        // mount table whether it can be ejected, opens all the same.
        tree->expand(root);
        QPersistentModelIndex mnt, asFolder;
        QTRY_VERIFY_WITH_TIMEOUT((mnt = model->childByKey(root, ShellKind::Folder, "mnt")).isValid(), 30000);
        tree->expand(mnt);
        // The part after the last slash: for "/mnt/karta" the slash is at 4, and the name "karta"
        // starts at 5.
        const std::string cardName = card.path().substr(card.path().rfind('/') + 1);
        QTRY_VERIFY_WITH_TIMEOUT((asFolder = model->childByKey(mnt, ShellKind::Folder, cardName)).isValid(), 30000);
        {
            // Building the menu is what is tested, as it happens on the window's thread while the
            // card is still stopped.
            std::unique_ptr<QMenu> menu(tree->contextMenuFor(asFolder));
            QStringList actions;
            for (QAction* action : menu->actions())
                actions << action->text();
            QVERIFY2(actions.contains(QStringLiteral("Vysunout")), qPrintable(actions.join('|')));
        }
        // The window goes on being used meanwhile.
        uitest::clickEntry(tree, model->desktopIndex());
        // Selecting another folder works although the card entry is still waiting.
        QCOMPARE(tree->path(), testHome->desktop());
        QTRY_COMPARE(form->sourceComboBox()->currentText(), QStringLiteral("Plocha"));

        QCOMPARE(::kill(card.daemon(), SIGCONT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!model->isReading(dead), 30000);
        // With the card answering again the remark has to go from the caption too, not only from
        // the list below it.
        QCOMPARE(dead.data().toString(), caption);
        QTRY_COMPARE_WITH_TIMEOUT(uitest::childCaptions(dead), QStringList{"DCIM"}, 30000);
        // Lets the readers finish before the locals go, as the card is unmounted at the end of
        // this function.
        uitest::settle();
    }

    // A FAT card on the Desktop whose daemon stops: a new folder made on it,
    // a folder renamed on it, and the menu of a link to it (whose links only
    // the disk can resolve) all wait on the readers' threads. The window's
    // event loop keeps turning, the entry says it does not answer, and once
    // the card answers the outcome comes in: fusefat refuses both changes
    // (it takes no "Nová složka" and renames only over what is there), so
    // each error is shown with its reason; the link offers "Vysunout".
    void changesOnACardThatStopsAnsweringLeaveTheWindowUsable_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("new folder") << QStringLiteral("new folder");
        QTest::newRow("rename") << QStringLiteral("rename");
        QTest::newRow("menu of a link") << QStringLiteral("link");
    }

    void changesOnACardThatStopsAnsweringLeaveTheWindowUsable()
    {
        QFETCH(QString, change);
        test::FatCardMount card(32ull << 20, testHome->desktop());
        if (!card.ok())
            QSKIP(card.whyNot().c_str());
        uitest::makeFolder(card.path() + "/DCIM");
        const std::string cardName = card.path().substr(card.path().rfind('/') + 1);
        const std::string link = testHome->desktop() + "/odkaz";
        // To the card's root by way of a folder on it: the link resolves
        // only by asking the card.
        QCOMPARE(::symlink((card.path() + "/DCIM/..").c_str(), link.c_str()), 0);
        DaemonResumer resumer{card.daemon()};
        freshWindow();
        FolderTree* tree = form->sourceTree();
        ShellFolderModel* model = tree->shellModel();
        // The three entries are looked up while the card still answers, since finding them means
        // reading it.
        const QPersistentModelIndex cardEntry(uitest::entryUnderDesktop(tree, QString::fromStdString(cardName)));
        const QPersistentModelIndex dcim(uitest::entryUnderDesktop(tree, QString::fromStdString(cardName + "/DCIM")));
        const QPersistentModelIndex linkEntry(uitest::entryUnderDesktop(tree, QStringLiteral("odkaz")));
        QVERIFY(cardEntry.isValid() && dcim.isValid() && linkEntry.isValid());
        tree->expand(cardEntry);
        // No read may be under way when the daemon is stopped, so that what falls silent below is
        // the change itself.
        uitest::settle();

        // Should the window's thread wait on the card after all, the card
        // wakes after a while and the check below fails.
        std::atomic<bool> hadToWake{false};
        std::promise<void> returned;
        // Waits for returned or for 60 seconds. It is a thread of its own because a timer could
        // not fire if the window's thread were the one stuck on the card.
        std::thread watchdog([&, daemon = card.daemon(), done = returned.get_future()] {
            if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
                hadToWake = true;
                ::kill(daemon, SIGCONT);
            }
        });
        // Runs on every way out, including a failed check in the middle. A std::thread destroyed
        // without being joined would end the whole program.
        const auto joinWatchdog = qScopeGuard([&] {
            // Wakes the watchdog at once; without it the join would last up to the full 60
            // seconds.
            returned.set_value();
            watchdog.join();
        });
        QCOMPARE(::kill(card.daemon(), SIGSTOP), 0);
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();
        uitest::BoxAnswerer answerer;

        // Kept outside the branch because the entry being tested appears in this same menu only
        // after the card answers.
        std::unique_ptr<QMenu> linkMenu;
        // Stays invalid in the case of the link, which is how the code below tells it from the two
        // changes.
        QPersistentModelIndex waiting;
        if (change == "new folder") {
            tree->createFolderIn(cardEntry);
            waiting = cardEntry;
        } else if (change == "rename") {
            tree->renameLater(dcim, QStringLiteral("Snímky"));
            waiting = dcim;
        } else {
            // Past the kernel's cache of the card's entries (a second in
            // FUSE's defaults): resolving the link now asks the daemon.
            QTest::qWait(1500);
            linkMenu.reset(tree->contextMenuFor(linkEntry));
        }
        // The call has come back, and without the watchdog's help, so it did not wait for the
        // card.
        QVERIFY(!hadToWake);
        const int ticksBefore = ticks;
        // Both changes must show on the entry they concern: its caption says that it does not
        // answer, and it counts as being changed.
        if (waiting.isValid()) {
            const QString caption = waiting.data(Qt::EditRole).toString();
            QTRY_VERIFY_WITH_TIMEOUT(model->isSilent(waiting), 30000);
            QCOMPARE(waiting.data().toString(), caption + QStringLiteral(" — Neodpovídá"));
            QVERIFY(model->isChanging(waiting));
            // No second change meanwhile.
            std::unique_ptr<QMenu> menu(tree->contextMenuFor(waiting));
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("Nová složka") || action->text() == QStringLiteral("Přejmenovat"))
                    QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        } else {
            // Turns the loop for about twenty ticks, enough for the check on ticks below, while
            // the card cannot answer yet.
            QTest::qWait(200);
            // The entry may be missing or hidden at this point, but not visible: whether it
            // applies depends on where the link leads.
            for (QAction* action : linkMenu->actions())
                QVERIFY2(action->text() != QStringLiteral("Vysunout") || !action->isVisible(), "known at once");
        }
        QVERIFY2(ticks > ticksBefore + 10, qPrintable(QString::number(ticks - ticksBefore)));
        // The window goes on being used meanwhile.
        uitest::clickEntry(tree, model->desktopIndex());
        QCOMPARE(tree->path(), testHome->desktop());

        QCOMPARE(::kill(card.daemon(), SIGCONT), 0);
        if (change == "new folder") {
            QTRY_VERIFY_WITH_TIMEOUT(!model->isChanging(cardEntry), 30000);
            // The change ends first and its error box follows, so both are waited for one after
            // the other.
            QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), std::size_t{1}, 30000);
            const QString said = answerer.texts().front();
            const QString folder = QString::fromStdString(card.path() + "/Nová složka");
            const QString start = QStringLiteral("Složku ") + folder + QStringLiteral(" nelze vytvořit: ");
            // The reason comes from the system and is not compared word for word; more than one
            // character has to follow the known beginning.
            QVERIFY2(said.startsWith(start) && said.size() > start.size() + 1, qPrintable(said));
            QVERIFY(answerer.boxes.front().stopIcon);
            QCOMPARE(cardEntry.data().toString(), QString::fromStdString(cardName));
            QVERIFY(!model->isSilent(cardEntry));
        } else if (change == "rename") {
            QTRY_VERIFY_WITH_TIMEOUT(!model->isChanging(dcim), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(answerer.texts(), QStringList{QStringLiteral("Rename to Snímky failed.")}, 30000);
            QVERIFY(uitest::exists(card.path() + "/DCIM"));
            // The refused name must not stay in the tree: the caption, the path and the folder on
            // the card all still say DCIM.
            QCOMPARE(dcim.data().toString(), QStringLiteral("DCIM"));
            QCOMPARE(model->pathText(dcim), card.path() + "/DCIM");
        } else {
            // The macro needs an expression it can evaluate again, so the search through the
            // actions is a lambda called on the spot. It looks at the menu opened earlier, which
            // has to change while it exists.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (QAction* action : linkMenu->actions())
                        if (action->text() == QStringLiteral("Vysunout"))
                            return action->isVisible();
                    return false;
                }(),
                30000);
        }
        QVERIFY(!hadToWake);
        // Taken apart in order: the menu before the window whose tree made it, then the work still
        // under way, and the link last.
        linkMenu.reset();
        form.reset();
        uitest::settle();
        ::unlink(link.c_str());
    }

    // The window closed while a thread of the readers hangs on the card: it
    // closes at once, and the thread, when the card answers at last, finds
    // nothing freed under it (the sanitizer build sees to that).
    void windowClosedWhileAVolumeHangs()
    {
        test::FatCardMount card(32ull << 20, "/mnt");
        if (!card.ok())
            QSKIP(card.whyNot().c_str());
        DaemonResumer resumer{card.daemon()};
        freshWindow();
        FolderTree* tree = form->sourceTree();
        ShellFolderModel* model = tree->shellModel();
        QCOMPARE(::kill(card.daemon(), SIGSTOP), 0);
        const QPersistentModelIndex computer(uitest::reach(tree, {{ShellKind::Desktop, {}}, {ShellKind::Computer, {}}}));
        tree->expand(computer);
        QPersistentModelIndex dead;
        QTRY_VERIFY_WITH_TIMEOUT((dead = model->childByKey(computer, ShellKind::Volume, card.path())).isValid(), 30000);
        tree->expand(dead);
        // Makes sure that a read is really hanging; otherwise the window would close under easier
        // conditions than the test is about.
        QVERIFY(model->isReading(dead));
        // The reader is shared and not owned by the window, so its work can be counted after the
        // window is gone.
        QVERIFY(FolderReader::instance().pending() > 0);
        form->close();
        // The window is destroyed, not just hidden, while the card is still stopped. Waiting for
        // the reader here would block, as the daemon goes on only in the next line.
        form.reset();
        QCOMPARE(::kill(card.daemon(), SIGCONT), 0);
        // The hanging read now ends, with the model that asked for it already gone.
        QTRY_COMPARE_WITH_TIMEOUT(FolderReader::instance().pending(), 0, 30000);
        // Works off anything the reader may have posted for the window, so a late result would
        // arrive within this test.
        uitest::drainEvents();
    }
};

// The test home is made before the application and, being a local declared earlier, is removed
// after it, so the application has it for its whole life. The month names are filled in before the
// tests because the dated folders use them. The value returned is that of qExec(), which is not
// zero when a test failed.
int main(int argc, char** argv)
{
    uitest::TestHome home;
    Application application(argc, argv);
    fillMonthNamesFromLocale();
    Application::setTitle(QStringLiteral("Snímkovna"));
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
