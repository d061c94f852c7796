// SPDX-License-Identifier: GPL-3.0-or-later
// The window while a move runs: how far it is, in the title and on the
// taskbar; the busy pointer; a stop by Esc, the close box or Alt+F4 in the
// middle of a copy; and the desktop notification for a user who has looked
// away. On a private session bus with a listener in the desktop's place;
// with SNIMKOVNA_TEST_BUS=none the process has no session bus at all.

#include "Mounts.h"
#include "SessionBusRig.h"
#include "TempTree.h"
#include "UiTestSupport.h"

#include "archive/DatedFolder.h"
#include "archive/MoveRun.h"
#include "archive/RunControl.h"
#include "ui/Application.h"
#include "ui/DesktopNotification.h"
#include "ui/FolderTree.h"
#include "ui/MainWindow.h"
#include "ui/RunProgress.h"
#include "ui/SessionBus.h"
#include "ui/WindowHost.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace snimkovna;
using uitest::testHome;

Q_DECLARE_METATYPE(std::function<void(MainWindow&)>)

namespace {

uitest::SessionBusRig* rig = nullptr;
bool withoutBus = false;

const QString kAppUri = QStringLiteral("application://cz.snimkovna.Snimkovna.desktop");

// Each title the window takes, with the pointer, the active window and how
// many notices had been shown by then.
class TitleRecorder : public QObject {
public:
    TitleRecorder(QWidget& window, const uitest::BoxAnswerer& answerer) : window_(window), answerer_(answerer)
    {
        window.installEventFilter(this);
    }
    struct Seen {
        QString title;
        bool busy;
        std::size_t noticesBefore;
        QWidget* active;
    };
    std::vector<Seen> seen;
    std::function<void()> onFirstTitle;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &window_ && event->type() == QEvent::WindowTitleChange) {
            const QCursor* pointer = QGuiApplication::overrideCursor();
            seen.push_back({window_.windowTitle(), pointer && pointer->shape() == Qt::WaitCursor,
                            answerer_.boxes.size(), QApplication::activeWindow()});
            if (seen.size() == 1 && onFirstTitle)
                onFirstTitle();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& window_;
    const uitest::BoxAnswerer& answerer_;
};

// The window's host with fixed folders, which does what a user does once
// the copy of the named picture is under way.
class InterruptedHost : public WindowHost {
public:
    InterruptedHost(MainWindow& form, std::string source, std::string archive, std::string victim,
                    std::function<void()> act)
        : WindowHost(form), source_(std::move(source)), archive_(std::move(archive)), victim_(std::move(victim)),
          act_(std::move(act))
    {
    }
    std::string sourcePathText() override { return source_; }
    std::string archivePathText() override { return archive_; }
    void progress(const MoveProgress& p) override
    {
        WindowHost::progress(p);
        // On the run's thread: the user acts on the window's, and the copy
        // goes on once the window has taken it.
        if (act_ && !acted && p.currentName == victim_ && p.bytesDone > 0) {
            acted = true;
            QMetaObject::invokeMethod(qApp, act_, Qt::BlockingQueuedConnection);
        }
    }
    bool acted = false;

private:
    std::string source_, archive_, victim_;
    std::function<void()> act_;
};

QString withoutEstimate(QString title)
{
    static const QRegularExpression estimate(QStringLiteral(" · (zbývá asi|odhaduji) [^–]+(?= – )"));
    return title.remove(estimate);
}

}  // namespace

class RunProgressTest : public QObject, public uitest::WindowUnderTest {
    Q_OBJECT

    void select(FolderTree* tree, const QString& relative)
    {
        const QModelIndex entry = uitest::entryUnderDesktop(tree, relative);
        QVERIFY(entry.isValid());
        uitest::clickEntry(tree, entry);
    }

    // Karta and Archiv on the Desktop, chosen in the window.
    void windowOnCardAndArchive()
    {
        freshWindow();
        select(form->sourceTree(), "Karta");
        select(form->archiveTree(), "Archiv");
    }

    void needBus()
    {
        if (withoutBus)
            QSKIP("runs with a session bus");
        if (!rig->ok())
            QSKIP(qPrintable(rig->whyNot()));
        rig->sync();
        rig->clear();
    }

    std::string card() const { return testHome->desktop() + "/Karta"; }
    std::string archive() const { return testHome->desktop() + "/Archiv"; }

private slots:
    void init()
    {
        uitest::removeTree(testHome->desktop());
        uitest::makeFolder(testHome->desktop());
        uitest::makeFolder(card());
        uitest::makeFolder(archive());
    }

    void cleanup()
    {
        form.reset();
        clearCancelRequest();
    }

    void titleDuringARun_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("found");
        QTest::addColumn<bool>("working");  // on a picture, or between the last and the end
        QTest::addColumn<qulonglong>("bytesDone");
        QTest::addColumn<qulonglong>("bytesTotal");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("barPercent");  // the share of the bytes; -1: the bar untouched
        const qulonglong full = 1600000000;
        // No figure before the pace says something: a first "1 h" for a
        // seven-minute move is worse than none.
        QTest::newRow("the first picture") << 0 << 200 << true << 0ull << full << 0ll
                                           << QStringLiteral("1 z 200 · odhaduji zbývající čas… – Snímkovna") << 0;
        QTest::newRow("no estimate in the first seconds")
            << 36 << 200 << true << 288000000ull << full << 2999ll
            << QStringLiteral("37 z 200 · odhaduji zbývající čas… – Snímkovna") << 18;
        QTest::newRow("no estimate before a hundredth of the bytes")
            << 1 << 200 << true << 15999999ull << full << 10000ll
            << QStringLiteral("2 z 200 · odhaduji zbývající čas… – Snímkovna") << 0;
        QTest::newRow("an estimate from a hundredth of the bytes on")
            << 1 << 200 << true << 16000000ull << full << 4000ll
            << QStringLiteral("2 z 200 · zbývá asi 7 min – Snímkovna") << 1;
        QTest::newRow("minutes") << 36 << 200 << true << 400000000ull << full << 60000ll
                                 << QStringLiteral("37 z 200 · zbývá asi 3 min – Snímkovna") << 25;
        QTest::newRow("seconds in steps of five") << 1 << 2 << true << 100ull << 142ull << 100000ll
                                                  << QStringLiteral("2 z 2 · zbývá asi 45 s – Snímkovna") << 70;
        QTest::newRow("56 s is a minute") << 1 << 2 << true << 100ull << 156ull << 100000ll
                                          << QStringLiteral("2 z 2 · zbývá asi 1 min – Snímkovna") << 64;
        QTest::newRow("a minute and a half") << 1 << 2 << true << 100ull << 190ull << 100000ll
                                             << QStringLiteral("2 z 2 · zbývá asi 2 min – Snímkovna") << 52;
        QTest::newRow("hours and minutes") << 1 << 2 << true << 100ull << 4900ull << 100000ll
                                           << QStringLiteral("2 z 2 · zbývá asi 1 h 20 min – Snímkovna") << 2;
        QTest::newRow("whole hours") << 1 << 2 << true << 100ull << 7300ull << 100000ll
                                     << QStringLiteral("2 z 2 · zbývá asi 2 h – Snímkovna") << 1;
        QTest::newRow("nothing copied yet") << 0 << 3 << true << 0ull << 300ull << 100000ll
                                            << QStringLiteral("1 z 3 · odhaduji zbývající čas… – Snímkovna") << 0;
        QTest::newRow("every byte copied") << 3 << 3 << false << 300ull << 300ull << 100000ll
                                           << QStringLiteral("3 z 3 – Snímkovna") << 100;
        QTest::newRow("only empty files: the count") << 1 << 4 << true << 0ull << 0ull << 100000ll
                                                     << QStringLiteral("2 z 4 – Snímkovna") << 25;
        QTest::newRow("nothing to move") << 0 << 0 << false << 0ull << 0ull << 0ll << QStringLiteral("Snímkovna") << -1;
    }

    void titleDuringARun()
    {
        QFETCH(int, done);
        QFETCH(int, found);
        QFETCH(bool, working);
        QFETCH(qulonglong, bytesDone);
        QFETCH(qulonglong, bytesTotal);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, title);
        QFETCH(int, barPercent);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Snímkovna"));
        QProgressBar bar;
        {
            RunProgress progress(window);
            progress.setBar(&bar);
            MoveProgress p;
            p.entriesDone = static_cast<std::size_t>(done);
            p.entriesFound = static_cast<std::size_t>(found);
            p.bytesDone = bytesDone;
            p.bytesTotal = bytesTotal;
            p.currentName = working ? "IMG_0001.JPG" : "";
            progress.update(p, elapsedMs);
            QCOMPARE(window.windowTitle(), title);
            // The bar's value follows the bytes, its text counts the pictures.
            QCOMPARE(bar.value(), barPercent);
            if (barPercent >= 0) {
                QCOMPARE(bar.maximum(), 100);
                QCOMPARE(bar.format() + QStringLiteral(" – Snímkovna"), title);
            }
        }
        QCOMPARE(window.windowTitle(), QStringLiteral("Snímkovna"));
    }

    // Thousands of small pictures in a second must not send the window
    // manager thousands of titles.
    void titleChangesAtMostFourTimesASecond()
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Snímkovna"));
        RunProgress progress(window);
        MoveProgress p;
        p.entriesFound = 1000;
        p.currentName = "IMG.JPG";
        const std::pair<std::size_t, qint64> steps[] = {{0, 0}, {1, 100}, {2, 249}, {3, 250}, {4, 400}, {5, 500}};
        QStringList titles;
        for (const auto& [done, atMs] : steps) {
            p.entriesDone = done;
            progress.update(p, atMs);
            titles << window.windowTitle();
        }
        QCOMPARE(titles, (QStringList{"1 z 1000 – Snímkovna", "1 z 1000 – Snímkovna", "1 z 1000 – Snímkovna",
                                      "4 z 1000 – Snímkovna", "4 z 1000 – Snímkovna", "6 z 1000 – Snímkovna"}));
    }

    void summaryLineInCzech_data()
    {
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("stayed");
        QTest::addColumn<QString>("line");
        QTest::newRow("1 and 0") << 1 << 0 << QStringLiteral("Přesunut 1 snímek, na místě nezůstal žádný.");
        QTest::newRow("2 and 1") << 2 << 1 << QStringLiteral("Přesunuty 2 snímky, na místě zůstal 1 snímek.");
        QTest::newRow("4 and 3") << 4 << 3 << QStringLiteral("Přesunuty 4 snímky, na místě zůstaly 3 snímky.");
        QTest::newRow("5 and 2") << 5 << 2 << QStringLiteral("Přesunuto 5 snímků, na místě zůstaly 2 snímky.");
        QTest::newRow("12 and 14") << 12 << 14 << QStringLiteral("Přesunuto 12 snímků, na místě zůstalo 14 snímků.");
        QTest::newRow("21 and 22") << 21 << 22 << QStringLiteral("Přesunuto 21 snímků, na místě zůstalo 22 snímků.");
        QTest::newRow("0 and 3") << 0 << 3 << QStringLiteral("Žádný snímek nebyl přesunut, na místě zůstaly 3 snímky.");
        QTest::newRow("0 and 0") << 0 << 0 << QStringLiteral("Ve složce fotoaparátu nebyl žádný snímek.");
    }

    void summaryLineInCzech()
    {
        QFETCH(int, moved);
        QFETCH(int, stayed);
        QFETCH(QString, line);
        QCOMPARE(runSummaryLine(static_cast<std::size_t>(moved), static_cast<std::size_t>(stayed)), line);
    }

    // Through the move button, on one volume: the title counts, the pointer
    // is busy while the run holds the window and only then, and the taskbar
    // gets the fraction of the bytes moved (a large picture last is most of
    // the run, not a third of it); all of it is gone before the closing
    // notice.
    void titleTaskbarAndPointerDuringARun()
    {
        needBus();
        const std::size_t sizes[] = {100, 100, 800};  // in date order
        for (int day = 1; day <= 3; ++day)
            uitest::writeFile(card() + "/IMG_000" + std::to_string(day) + ".jpg",
                              std::string(sizes[day - 1], 'x'), 2012, 3, day);
        windowOnCardAndArchive();
        uitest::BoxAnswerer answerer;
        TitleRecorder titles(*form, answerer);
        QTest::mouseClick(form->moveButton(), Qt::LeftButton);

        QCOMPARE(answerer.texts(), (QStringList{QString::fromUtf8(startNotice()), QString::fromUtf8(closingNotice())}));
        // A new title at most every so often, taken over from the run at the
        // window's own pace (a run this short may show only its last count):
        // the count only ever up, the window's own title back at the end.
        QVERIFY(titles.seen.size() >= 2);
        QCOMPARE(titles.seen.back().title, QStringLiteral("Snímkovna"));
        QVERIFY(!titles.seen.back().busy);
        static const QRegularExpression counted(QStringLiteral("^([123]) z 3 – Snímkovna$"));
        int last = 0;
        for (std::size_t i = 0; i + 1 < titles.seen.size(); ++i) {
            const auto& seen = titles.seen[i];
            const QRegularExpressionMatch match = counted.match(withoutEstimate(seen.title));
            QVERIFY2(match.hasMatch(), qPrintable(seen.title));
            QVERIFY(match.captured(1).toInt() > last);
            last = match.captured(1).toInt();
            QVERIFY(seen.busy);
        }
        for (const auto& seen : titles.seen)  // after the start notice, before the closing one
            QCOMPARE(seen.noticesBefore, std::size_t{1});
        for (const auto& box : answerer.boxes)
            QVERIFY2(!box.busyPointer, qPrintable(box.text));
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(uitest::exists(archive() + "/" + datedFolderPath(CalendarDate{2012, 3, 3}) + "/IMG_0003.jpg"));

        rig->sync();
        QList<double> fractions;
        for (const auto& update : rig->updates) {
            QCOMPARE(update.uri, kAppUri);
            QCOMPARE(update.properties.value(QStringLiteral("progress-visible")).toBool(), &update != &rig->updates.back());
            if (&update != &rig->updates.back())
                fractions << update.properties.value(QStringLiteral("progress")).toDouble();
        }
        // Only ever up, by the bytes of the pictures done (a tenth, two
        // tenths, the whole; never the thirds a count of pictures gives),
        // and the whole at the end.
        QVERIFY(!fractions.isEmpty());
        for (qsizetype i = 0; i < fractions.size(); ++i) {
            QVERIFY2(qFuzzyCompare(fractions[i] * 10 + 1, std::round(fractions[i] * 10) + 1)
                         && (fractions[i] <= 0.2 || fractions[i] == 1.0),
                     qPrintable(QString::number(fractions[i])));
            QVERIFY(i == 0 || fractions[i] > fractions[i - 1]);
        }
        QCOMPARE(fractions.back(), 1.0);
        QVERIFY(rig->notifications.empty() || !form->isActiveWindow());
    }

    // The window or another one active while the run works: a notification
    // with the program's name and icon only for the user who looked away;
    // the closing notice waits either way.
    void notificationOnlyWhenTheWindowIsNotActive_data()
    {
        QTest::addColumn<bool>("lookAway");
        QTest::newRow("window active") << false;
        QTest::newRow("another window active") << true;
    }

    void notificationOnlyWhenTheWindowIsNotActive()
    {
        QFETCH(bool, lookAway);
        needBus();
        uitest::writeFile(card() + "/a.jpg", "a", 2012, 3, 5);
        uitest::writeFile(card() + "/b.jpg", "b", 2012, 3, 5);
        uitest::writeFile(card() + "/c.jpg", "c", 2012, 3, 5);
        // c.jpg stays: the archive has a picture of that name already.
        const std::string day = archive() + "/" + datedFolderPath(CalendarDate{2012, 3, 5});
        for (const std::string& folder : {archive() + "/Rok 2012", day.substr(0, day.rfind('/')), day})
            uitest::makeFolder(folder);
        uitest::writeFile(day + "/c.jpg", "jiný", 2012, 3, 5);
        windowOnCardAndArchive();
        QWidget elsewhere;
        elsewhere.resize(100, 100);
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
        uitest::BoxAnswerer answerer;
        TitleRecorder titles(*form, answerer);
        // While the run works, the user turns to another window, or back.
        QWidget* looksAt = lookAway ? &elsewhere : static_cast<QWidget*>(form.get());
        titles.onFirstTitle = [looksAt] {
            looksAt->activateWindow();
            QCoreApplication::processEvents();
        };
        QTest::mouseClick(form->moveButton(), Qt::LeftButton);

        QCOMPARE(titles.seen.back().active, looksAt);  // as the run ended
        QCOMPARE(answerer.boxes.size(), std::size_t{2});
        // c.jpg stayed (its name is taken): the card is not to be formatted.
        QVERIFY(answerer.boxes.back().text.startsWith(QString::fromUtf8(doNotFormatNote()) + QStringLiteral("\n\n")
                                                      + QString::fromUtf8(closingNotice())));
        rig->sync();
        if (!lookAway) {
            QCOMPARE(rig->notifications.size(), std::size_t{0});
            return;
        }
        QCOMPARE(rig->notifications.size(), std::size_t{1});
        const uitest::Notification& sent = rig->notifications.front();
        QCOMPARE(sent.appName, QStringLiteral("Snímkovna"));
        QCOMPARE(sent.icon, QStringLiteral("cz.snimkovna.Snimkovna"));
        QCOMPARE(sent.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("cz.snimkovna.Snimkovna"));
        QCOMPARE(sent.summary, QStringLiteral("Přesunuty 2 snímky, na místě zůstal 1 snímek."));
        QCOMPARE(sent.body, QString());
    }

    // Mid-copy across volumes, the user asks to stop. The picture being
    // copied is abandoned with its unfinished copy, the next is not begun,
    // the closing notice says what moved and what stayed, and the window
    // then closes or stays open; the next run moves the rest.
    void stopInTheMiddleOfACopy_data()
    {
        QTest::addColumn<std::function<void(MainWindow&)>>("ask");
        QTest::addColumn<bool>("closes");
        QTest::newRow("close box") << std::function<void(MainWindow&)>([](MainWindow& window) {
            // What the window manager's close box arrives as.
            QCloseEvent close;
            QCoreApplication::sendEvent(window.windowHandle(), &close);
        }) << true;
        QTest::newRow("Alt+F4 as a key") << std::function<void(MainWindow&)>([](MainWindow& window) {
            QTest::keyClick(window.windowHandle(), Qt::Key_F4, Qt::AltModifier);
        }) << true;
        QTest::newRow("Esc") << std::function<void(MainWindow&)>([](MainWindow& window) {
            QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
        }) << false;
    }

    void stopInTheMiddleOfACopy()
    {
        using namespace snimkovna::test;
        QFETCH(std::function<void(MainWindow&)>, ask);
        QFETCH(bool, closes);
        // NTFS through ntfs-3g has no unnamed temporaries: an unfinished copy
        // left behind would show.
        ImageMount disk("ntfs", 32ull << 20);
        if (!disk.ok())
            QSKIP(disk.whyNot().c_str());
        TempTree cardTree;
        writeFile(cardTree / "0.jpg", pictureBytes(1000, 0), localTime(2012, 3, 4));
        writeFile(cardTree / "a.jpg", pictureBytes(1 << 20, 1), localTime(2012, 3, 5));
        writeFile(cardTree / "b.jpg", pictureBytes(1000, 2), localTime(2012, 3, 6));
        freshWindow();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));

        uitest::BoxAnswerer answerer;
        MoveReport report;
        {
            InterruptedHost host(*form, cardTree.path(), disk.path(), "a.jpg", [&] { ask(*form); });
            host.run([&](ArchiveHost& runHost) { report = runMove(runHost); });
            QVERIFY(host.acted);
            QCOMPARE(host.stopAsked(), closes ? WindowHost::StopAsked::Close : WindowHost::StopAsked::StayOpen);
        }
        QVERIFY(report.interrupted);
        QCOMPARE(report.moved, std::size_t{1});
        QCOMPARE(report.stayed.size(), std::size_t{2});
        QCOMPARE(report.stayed[0].name, std::string("a.jpg"));
        QCOMPARE(report.stayed[0].reason, StayReason::Interrupted);
        QCOMPARE(report.stayed[1].name, std::string("b.jpg"));
        QCOMPARE(report.stayed[1].reason, StayReason::NotReached);
        QCOMPARE(readFile(cardTree / "a.jpg"), pictureBytes(1 << 20, 1));
        QCOMPARE(readFile(cardTree / "b.jpg"), pictureBytes(1000, 2));
        const std::string movedTo = datedFolderPath(CalendarDate{2012, 3, 4}) + "/0.jpg";
        for (const auto& entry : listTree(disk.path()))
            QVERIFY2(entry.back() == '/' || entry == movedTo, ("left in the archive: " + entry).c_str());
        QCOMPARE(readFile(disk.path() + "/" + movedTo), pictureBytes(1000, 0));

        // The notice is shown even though the run was stopped, and names
        // what stayed.
        QCOMPARE(answerer.texts(),
                 (QStringList{QString::fromUtf8(startNotice()), QString::fromStdString(closingNoticeText(report))}));
        const QString closing = answerer.texts().back();
        QVERIFY(closing.startsWith(QString::fromUtf8(doNotFormatNote()) + QStringLiteral("\n\n")
                                   + QString::fromUtf8(interruptedNotice())));
        QVERIFY(closing.contains(QStringLiteral("Přesunuto: 1, zůstalo na místě: 2.")));
        QVERIFY(closing.contains(QStringLiteral("\na.jpg: ")));
        QVERIFY(closing.contains(QStringLiteral("\nb.jpg: ")));
        QVERIFY(form->isVisible());  // until the notice has been read
        uitest::drainEvents();
        QCOMPARE(form->isVisible(), !closes);
        QCOMPARE(form->windowTitle(), QStringLiteral("Snímkovna"));
        QVERIFY(!QGuiApplication::overrideCursor());

        // The stop was for that run only.
        QVERIFY(!cancelRequested());
        {
            InterruptedHost host(*form, cardTree.path(), disk.path(), "", nullptr);
            host.run([&](ArchiveHost& runHost) { report = runMove(runHost); });
        }
        QCOMPARE(report.moved, std::size_t{2});
        QVERIFY(report.stayed.empty());
        QCOMPARE(readFile(disk.path() + "/" + datedFolderPath(CalendarDate{2012, 3, 5}) + "/a.jpg"), pictureBytes(1 << 20, 1));
    }

    // Run as run_progress_test_no_bus: no session bus in the process, a
    // user who has looked away, and the run goes as always.
    void withoutASessionBusNothingIsSentAndNothingFails()
    {
        if (!withoutBus)
            QSKIP("runs as run_progress_test_no_bus");
        QVERIFY(!sessionBusReachable());
        uitest::writeFile(card() + "/a.jpg", "a", 2012, 3, 5);
        uitest::writeFile(card() + "/b.jpg", "b", 2012, 3, 6);
        windowOnCardAndArchive();
        QWidget elsewhere;
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
        uitest::BoxAnswerer answerer;
        TitleRecorder titles(*form, answerer);
        titles.onFirstTitle = [&elsewhere] {
            elsewhere.activateWindow();
            QCoreApplication::processEvents();
        };
        QTest::mouseClick(form->moveButton(), Qt::LeftButton);
        QCOMPARE(titles.seen.back().active, &elsewhere);
        QCOMPARE(answerer.texts(), (QStringList{QString::fromUtf8(startNotice()), QString::fromUtf8(closingNotice())}));
        QVERIFY(QRegularExpression(QStringLiteral("^[12] z 2 – Snímkovna$")).match(withoutEstimate(titles.seen.front().title)).hasMatch());
        QCOMPARE(form->windowTitle(), QStringLiteral("Snímkovna"));
        QVERIFY(uitest::exists(archive() + "/" + datedFolderPath(CalendarDate{2012, 3, 6}) + "/b.jpg"));
    }
};

int main(int argc, char** argv)
{
    uitest::TestHome home;
    withoutBus = qEnvironmentVariable("SNIMKOVNA_TEST_BUS") == QStringLiteral("none");
    if (withoutBus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/snimkovna-test-bus", 1);
    Application application(argc, argv);
    // A window closed by a test must not end the test program's later event
    // loops (the notices') the way it ends the program.
    application.setQuitOnLastWindowClosed(false);
    fillMonthNamesFromLocale();
    Application::setTitle(QStringLiteral("Snímkovna"));
    std::unique_ptr<uitest::SessionBusRig> bus;
    if (!withoutBus) {
        bus = std::make_unique<uitest::SessionBusRig>();
        rig = bus.get();
    }
    RunProgressTest test;
    const int failed = uitest::runCasesLeavingOut(test, argc, argv, {"withoutASessionBusNothingIsSentAndNothingFails"});
    rig = nullptr;
    return failed;
}

#include "run_progress_test.moc"
