// SPDX-License-Identifier: GPL-3.0-or-later
// A card reader or an archive disk that stops answering in the middle of a
// copy: a FAT card, or an NTFS disk, through FUSE whose daemon is stopped
// (SIGSTOP). The window's event loop
// goes on while the run's read hangs, the progress bar says which disk does
// not answer, and a stop or a quit then loses nothing: the picture in
// progress stays on the card whole, its unfinished copy is never published,
// and the next run moves everything.

#include "ChildProgram.h"
#include "Mounts.h"
#include "TempTree.h"
#include "UiTestSupport.h"

#include "archive/DatedFolder.h"
#include "archive/MoveRun.h"
#include "archive/RunControl.h"
#include "archive/StayReason.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"
#include "ui/WindowHost.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace snimkovna;
using namespace snimkovna::test;

namespace {

constexpr std::size_t kFirstSize = 8u << 20;  // far more than one read of the copy

// The window's host with fixed folders, which stops the card's daemon once
// the first bytes of the first picture have reached the archive.
class StallingHost : public WindowHost {
public:
    StallingHost(MainWindow& form, std::string source, std::string archive, pid_t daemon)
        : WindowHost(form), source_(std::move(source)), archive_(std::move(archive)), daemon_(daemon)
    {
    }
    std::string sourcePathText() override { return source_; }
    std::string archivePathText() override { return archive_; }
    void progress(const MoveProgress& p) override
    {
        WindowHost::progress(p);
        if (daemon_ > 0 && !stopped && p.currentName == "a.jpg" && p.bytesDone > 0) {
            ::kill(daemon_, SIGSTOP);
            stopped = true;
        }
    }
    std::atomic<bool> stopped{false};

private:
    std::string source_, archive_;
    pid_t daemon_;
};

// Wakes the card's daemon, whatever happened, before the card is unmounted.
struct WakeCard {
    pid_t daemon;
    ~WakeCard() { ::kill(daemon, SIGCONT); }
};

// The ntfs-3g process that serves the image (it goes to the background, so
// the mount does not know it).
pid_t ntfsDaemonOf(const std::string& image)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline");
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string program = cmdline.substr(0, cmdline.find('\0'));
        if (program.size() >= 7 && program.substr(program.size() - 7) == "ntfs-3g"
            && cmdline.find(image) != std::string::npos)
            return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

void writePictures(const std::string& card)
{
    writeFile(card + "/a.jpg", pictureBytes(kFirstSize, 1), localTime(2012, 3, 4));
    writeFile(card + "/b.jpg", pictureBytes(1000, 2), localTime(2012, 3, 5));
    writeFile(card + "/c.jpg", pictureBytes(2000, 3), localTime(2012, 3, 6));
}

// Every picture on the card as written.
bool cardIntact(const std::string& card)
{
    return readFile(card + "/a.jpg") == pictureBytes(kFirstSize, 1) && readFile(card + "/b.jpg") == pictureBytes(1000, 2)
        && readFile(card + "/c.jpg") == pictureBytes(2000, 3);
}

std::string dayFolder(int day)
{
    return datedFolderPath(CalendarDate{2012, 3, day});
}

// What a run did, for a failing check: how many moved, and each picture
// that stayed with its reason ("moved 1; stayed: b.jpg vanished, ...").
QByteArray outcomeOf(const MoveReport& report)
{
    std::string text = "moved " + std::to_string(report.moved) + "; stayed:";
    for (const StayedEntry& entry : report.stayed) {
        text += ' ';
        if (!entry.folder.empty())
            text.append(entry.folder).append(1, '/');
        text.append(entry.name).append(1, ' ').append(stayReasonCode(entry.reason)).append(1, ',');
    }
    if (report.stayed.empty())
        text += " none";
    else
        text.pop_back();
    if (report.interrupted)
        text += "; interrupted";
    if (report.listingBrokeOff)
        text += "; the listing broke off";
    return QByteArray::fromStdString(text);
}

// The child's part in quitDuringAStallLosesNothing: the window over the
// card, the start notice accepted, the close box as soon as the card has
// stopped, and "Ukončit" once the window asks. Exits 0 from the quit itself.
int quitDuringAStall(int argc, char** argv)
{
    Application application(argc, argv);
    fillMonthNamesFromLocale();
    Application::setTitle(QStringLiteral("Snímkovna"));
    MainWindow form;
    form.show();
    StallingHost host(form, argv[2], argv[3], static_cast<pid_t>(std::stol(argv[4])));
    bool closed = false;
    QElapsedTimer patience;
    patience.start();
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (patience.elapsed() > 120000)
            std::_Exit(4);
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == QLatin1String("notice")) {
            modal->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();
        } else if (modal && modal->objectName() == QLatin1String("quitQuestion")) {
            // A thread whose request the stopped daemon has taken cannot end
            // before it answers: the test wakes the card on this line.
            std::fputs("quitting\n", stdout);
            std::fflush(stdout);
            for (QPushButton* button : modal->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Ukončit"))
                    button->click();
        } else if (!closed && host.stopped) {
            // Closed at once, before the window can know that the card
            // hangs: the question comes once it does.
            closed = true;
            QCloseEvent close;
            QCoreApplication::sendEvent(form.windowHandle(), &close);
        }
    });
    user.start();
    form.showRunControls(true);
    host.run([](ArchiveHost& runHost) { runMove(runHost); });
    return 3;  // the run came back: the quit did not happen
}

// A FAT card in a folder on the Desktop, chosen as the camera's folder in
// the window, whose daemon is then stopped: the route check that the check
// button starts waits on it.
struct HungCardCheck {
    FatCardMount card{32ull << 20, uitest::testHome->desktop()};
    std::unique_ptr<WakeCard> wake;
    QString barText;
    int ticksWhileStuck = 0;
};

}  // namespace

class StallTest : public QObject, public uitest::WindowUnderTest {
    Q_OBJECT

    // The card of the check chosen in a fresh window, then stopped.
    bool prepareHungCheck(HungCardCheck& check)
    {
        uitest::makeFolder(check.card.path() + "/DCIM");
        uitest::makeFolder(check.card.path() + "/DCIM/100CANON");
        check.wake = std::make_unique<WakeCard>(WakeCard{check.card.daemon()});
        freshWindow();
        const std::string name = check.card.path().substr(check.card.path().rfind('/') + 1);
        const QModelIndex entry = uitest::entryUnderDesktop(form->sourceTree(), QString::fromStdString(name));
        if (!entry.isValid())
            return false;
        uitest::clickEntry(form->sourceTree(), entry);
        if (form->sourceTree()->path() != check.card.path())
            return false;
        uitest::settle();
        return ::kill(check.card.daemon(), SIGSTOP) == 0;
    }

    // Whether the bar says that the card does not answer; counts the turns
    // of the loop meanwhile.
    bool checkStalls(HungCardCheck& check)
    {
        ++check.ticksWhileStuck;
        if (!form->stopButton()->isVisible())
            return false;
        check.barText = form->runProgressBar()->text();
        return !check.barText.isEmpty();
    }

private slots:
    void cleanup()
    {
        clearCancelRequest();
        form.reset();
    }

    // The card, or the archive disk, stops answering in the middle of the
    // first picture. While the run's read or write hangs, the window's
    // timers fire and a screen reader is answered; after ten seconds
    // without a byte the bar says which disk does not answer. The user
    // stops the run; once the disk answers, the stop is taken: the picture
    // stays whole on the card, the others are not begun, nothing is left in
    // the archive, and the next run moves all.
    void stopDuringAStallLosesNothing_data()
    {
        QTest::addColumn<bool>("archiveStalls");
        QTest::addColumn<QString>("said");
        QTest::newRow("card") << false << QStringLiteral("Karta neodpovídá…");
        QTest::newRow("archive disk") << true << QStringLiteral("Archivační disk neodpovídá…");
    }

    void stopDuringAStallLosesNothing()
    {
        QFETCH(bool, archiveStalls);
        QFETCH(QString, said);
        // The one that stalls is served through FUSE: a FAT card, or an
        // NTFS archive disk through ntfs-3g.
        std::unique_ptr<FatCardMount> fatCard;
        std::unique_ptr<ImageMount> ntfsDisk;
        std::unique_ptr<TempTree> plainCard, plainArchive;
        std::string cardPath, archivePath;
        pid_t daemon = -1;
        if (archiveStalls) {
            ntfsDisk = std::make_unique<ImageMount>("ntfs", 64ull << 20);
            if (!ntfsDisk->ok())
                QSKIP(ntfsDisk->whyNot().c_str());
            daemon = ntfsDaemonOf(ntfsDisk->image());
            QVERIFY(daemon > 0);
            plainCard = std::make_unique<TempTree>();
            cardPath = plainCard->path();
            archivePath = ntfsDisk->path();
        } else {
            fatCard = std::make_unique<FatCardMount>(64ull << 20);
            if (!fatCard->ok())
                QSKIP(fatCard->whyNot().c_str());
            daemon = fatCard->daemon();
            plainArchive = std::make_unique<TempTree>();
            cardPath = fatCard->path();
            archivePath = plainArchive->path();
        }
        const WakeCard wake{daemon};
        writePictures(cardPath);
        freshWindow();

        uitest::BoxAnswerer answerer;
        int ticksWhileStuck = 0;
        QString barText, accessibleText;
        bool busy = false, stopClicked = false;
        QElapsedTimer patience;
        patience.start();
        auto host = std::make_unique<StallingHost>(*form, cardPath, archivePath, daemon);
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!host->stopped || stopClicked)
                return;
            ++ticksWhileStuck;
            if (patience.elapsed() > 120000) {  // the stall was never shown: let the run end
                ::kill(daemon, SIGCONT);
                requestCancel();
                stopClicked = true;
                return;
            }
            if (!host->stalled())
                return;
            barText = form->runProgressBar()->text();
            accessibleText = QAccessible::queryAccessibleInterface(form->runProgressBar())->text(QAccessible::Value);
            busy = QAccessible::queryAccessibleInterface(form.get())->state().busy != 0;
            // Zastavit, as the pointer gives it to the window.
            QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              form->stopButton()->mapTo(form.get(), form->stopButton()->rect().center()));
            stopClicked = true;
            QTimer::singleShot(100, [daemon] { ::kill(daemon, SIGCONT); });
        });
        watch.start();
        form->showRunControls(true);
        MoveReport report;
        host->run([&](ArchiveHost& runHost) { report = runMove(runHost); });
        const WindowHost::StopAsked asked = host->stopAsked();
        const bool daemonStopped = host->stopped;
        host.reset();
        form->showRunControls(false);
        watch.stop();

        // A run that never stalled: the card's daemon was never stopped (the
        // first picture stayed before its copy began), or its reads never
        // reached the stopped daemon.
        QVERIFY2(stopClicked, (std::string(daemonStopped ? "the daemon was stopped" : "the daemon was never stopped")
                               + ", and the run ended without a stall: " + outcomeOf(report).toStdString())
                                  .c_str());
        QCOMPARE(barText, said);
        QCOMPARE(accessibleText, barText);
        QVERIFY(busy);
        // Fifty turns of a 20 ms timer while a call was stuck for ten seconds.
        QVERIFY2(ticksWhileStuck >= 50, qPrintable(QString::number(ticksWhileStuck)));
        QCOMPARE(asked, WindowHost::StopAsked::StayOpen);
        QVERIFY2(report.interrupted && report.moved == 0 && report.stayed.size() == 3
                     && report.stayed[0].reason == StayReason::Interrupted,
                 outcomeOf(report).constData());
        QVERIFY(cardIntact(cardPath));
        for (const auto& entry : listTree(archivePath))
            QVERIFY2(entry.back() == '/', ("left in the archive: " + entry).c_str());
        QVERIFY(form->isVisible());
        QCOMPARE(answerer.texts().size(), qsizetype{2});

        // The stop was for that run only.
        QVERIFY(!cancelRequested());
        {
            StallingHost again(*form, cardPath, archivePath, 0);
            again.run([&](ArchiveHost& runHost) { report = runMove(runHost); });
        }
        QVERIFY2(report.moved == 3, outcomeOf(report).constData());
        QCOMPARE(readFile(archivePath + "/" + dayFolder(4) + "/a.jpg"), pictureBytes(kFirstSize, 1));
    }

    // The card stops answering before a route check: the check waits on it
    // while the window's event loop turns and "Zastavit" stands in place of
    // the check button; after ten seconds the bar says that the card does
    // not answer. Esc or "Zastavit" stops the check: once the card answers,
    // it ends without its notice and the window stays open.
    void routeCheckOnAHungCardCanBeStopped_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("Esc") << false;
        QTest::newRow("Zastavit") << true;
    }

    void routeCheckOnAHungCardCanBeStopped()
    {
        QFETCH(bool, byButton);
        HungCardCheck check;
        if (!check.card.ok())
            QSKIP(check.card.whyNot().c_str());
        QVERIFY(prepareHungCheck(check));
        const pid_t daemon = check.card.daemon();
        uitest::BoxAnswerer answerer;
        bool stopped = false;
        QElapsedTimer patience;
        patience.start();
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (stopped)
                return;
            if (patience.elapsed() > 120000) {  // the stall was never shown: let the check end
                stopped = true;
                ::kill(daemon, SIGCONT);
                return;
            }
            if (!checkStalls(check))
                return;
            if (byButton)
                QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  form->stopButton()->mapTo(form.get(), form->stopButton()->rect().center()));
            else
                QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
            stopped = true;
            QTimer::singleShot(100, [daemon] { ::kill(daemon, SIGCONT); });
        });
        watch.start();
        QTest::mouseClick(form->routeCheckButton(), Qt::LeftButton);
        watch.stop();

        QCOMPARE(check.barText, QStringLiteral("Karta neodpovídá…"));
        QVERIFY2(check.ticksWhileStuck >= 50, qPrintable(QString::number(check.ticksWhileStuck)));
        QCOMPARE(answerer.texts(), QStringList{});
        uitest::drainEvents();
        QVERIFY(form->isVisible());
        QVERIFY(form->routeCheckButton()->isVisible());
        QVERIFY(!form->stopButton()->isVisible());
        QVERIFY(!cancelRequested());
        // The next check shows its route.
        QTest::mouseClick(form->routeCheckButton(), Qt::LeftButton);
        QCOMPARE(answerer.texts().size(), qsizetype{1});
        QVERIFY2(answerer.texts().front().startsWith(QString::fromStdString("\"" + check.card.path() + "/\" -->> ")),
                 qPrintable(answerer.texts().front()));
    }

    // The window closed while a route check waits on a card that does not
    // answer: the question speaks of the check, and "Počkat" takes the
    // close back. Once the card answers, the check ends without its notice
    // and the window stays open.
    void closeDuringAHungCheckCanBeTakenBack()
    {
        HungCardCheck check;
        if (!check.card.ok())
            QSKIP(check.card.whyNot().c_str());
        QVERIFY(prepareHungCheck(check));
        const pid_t daemon = check.card.daemon();
        // Answers the question with Enter: its default, "Počkat".
        uitest::BoxAnswerer answerer;
        bool closed = false, woken = false;
        QElapsedTimer patience;
        patience.start();
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (woken)
                return;
            if (patience.elapsed() > 120000 || (closed && !answerer.boxes.empty())) {
                woken = true;
                QTimer::singleShot(100, [daemon] { ::kill(daemon, SIGCONT); });
            } else if (!closed && checkStalls(check)) {
                closed = true;
                QCloseEvent close;
                QCoreApplication::sendEvent(form->windowHandle(), &close);
            }
        });
        watch.start();
        QTest::mouseClick(form->routeCheckButton(), Qt::LeftButton);
        watch.stop();

        QVERIFY(closed);
        QCOMPARE(answerer.boxes.size(), std::size_t{1});
        QCOMPARE(answerer.boxes.front().text,
                 QStringLiteral("Karta neodpovídá. Kontrola skončí, jakmile karta odpoví.\n\n"
                                "Ukončit program hned? Nic se nepřesunulo ani nezměnilo."));
        QCOMPARE(answerer.boxes.front().buttons, (QStringList{QStringLiteral("Ukončit"), QStringLiteral("Počkat")}));
        // The close that the host would post comes on the next turns.
        QTest::qWait(200);
        uitest::drainEvents();
        QVERIFY(form->isVisible());
        QVERIFY(!cancelRequested());
    }

    // The card stops answering in the middle of the first picture, and the
    // user closes the window: once the window knows that the card hangs, it
    // asks whether to quit, and they quit. The
    // program ends at once, as a kill would end it: the picture stays whole
    // on the card, an unfinished copy left in the archive was never
    // published and has a hidden name (NTFS has no unnamed temporaries), and
    // the next run removes that copy and moves everything.
    void quitDuringAStallLosesNothing()
    {
        ImageMount disk("ntfs", 64ull << 20);
        if (!disk.ok())
            QSKIP(disk.whyNot().c_str());
        FatCardMount card(64ull << 20);
        if (!card.ok())
            QSKIP(card.whyNot().c_str());
        const WakeCard wake{card.daemon()};
        writePictures(card.path());

        int status = -1;
        std::string said;
        {
            // Should the child never get as far, the card wakes all the same
            // and the child's own patience ends it.
            std::promise<void> done;
            std::thread watchdog([&card, finished = done.get_future()] {
                if (finished.wait_for(std::chrono::seconds(200)) == std::future_status::timeout)
                    ::kill(card.daemon(), SIGCONT);
            });
            ChildProgram child({"/proc/self/exe", "--quit-during-a-stall", card.path(), disk.path(),
                                std::to_string(card.daemon())});
            child.readFirstLine();
            said = child.output();
            // The program has quit; its last call ends once the card answers.
            ::kill(card.daemon(), SIGCONT);
            ::waitpid(child.pid(), &status, 0);
            done.set_value();
            watchdog.join();
        }
        QCOMPARE(said, std::string("quitting\n"));
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        QVERIFY(cardIntact(card.path()));
        std::vector<std::string> hidden;
        for (const auto& entry : listTree(disk.path())) {
            if (entry.back() == '/')
                continue;
            const std::string name = entry.substr(entry.rfind('/') + 1);
            QVERIFY2(name.rfind(".snimkovna-", 0) == 0, ("published in the archive: " + entry).c_str());
            hidden.push_back(entry);
        }
        // The close asks the run to stop, too: a copy that was going on from
        // what had been read ahead sees that and takes its unfinished copy
        // away before the run hangs on the card again. So there is one
        // hidden copy at most, never a published one.
        QVERIFY2(hidden.size() <= 1, std::to_string(hidden.size()).c_str());
        if (!hidden.empty())
            QCOMPARE(hidden.front().substr(0, dayFolder(4).size()), dayFolder(4));

        freshWindow();
        uitest::BoxAnswerer answerer;
        MoveReport report;
        {
            StallingHost again(*form, card.path(), disk.path(), 0);
            again.run([&](ArchiveHost& runHost) { report = runMove(runHost); });
        }
        QVERIFY2(report.moved == 3, outcomeOf(report).constData());
        std::vector<std::string> files;
        for (const auto& entry : listTree(disk.path()))
            if (entry.back() != '/')
                files.push_back(entry);
        QCOMPARE(files, (std::vector<std::string>{dayFolder(4) + "/a.jpg", dayFolder(5) + "/b.jpg",
                                                  dayFolder(6) + "/c.jpg"}));
        QCOMPARE(readFile(disk.path() + "/" + dayFolder(4) + "/a.jpg"), pictureBytes(kFirstSize, 1));
    }
};

int main(int argc, char** argv)
{
    uitest::TestHome home;
    if (argc == 5 && std::strcmp(argv[1], "--quit-during-a-stall") == 0)
        return quitDuringAStall(argc, argv);
    Application application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    fillMonthNamesFromLocale();
    Application::setTitle(QStringLiteral("Snímkovna"));
    StallTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "stall_test.moc"
