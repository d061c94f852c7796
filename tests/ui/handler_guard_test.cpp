// SPDX-License-Identifier: GPL-3.0-or-later
// Every handler of the window catches its own errors: an error thrown in a
// handler reaches the error display and the event loop goes on. This program
// runs under a plain QApplication, without the application object's last
// guard around each event, so an error that a handler lets through crosses
// Qt's event loop: it ends the test case, or the program.

#include "UiTestSupport.h"

#include "archive/MoveRun.h"
#include "ui/Application.h"
#include "ui/FolderReader.h"
#include "ui/MainWindow.h"
#include "ui/WindowHost.h"

#include <QApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace snimkovna;
using uitest::testHome;

namespace {

// The window's host with fixed folders, which waits after the first status
// text until the window has shown it: the text then reaches the box through
// the host's own turn of the refresh timer.
class WaitingHost : public WindowHost {
public:
    WaitingHost(MainWindow& form, std::string source, std::string archive)
        : WindowHost(form), source_(std::move(source)), archive_(std::move(archive))
    {
    }
    std::string sourcePathText() override { return source_; }
    std::string archivePathText() override { return archive_; }
    void setStatusText(StatusBox box, const std::string& text) override
    {
        WindowHost::setStatusText(box, text);
        if (waited_.exchange(true))
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!shown && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::atomic<bool> shown{false};

private:
    std::string source_, archive_;
    std::atomic<bool> waited_{false};
};

}  // namespace

class HandlerGuardTest : public QObject, public uitest::WindowUnderTest {
    Q_OBJECT
private slots:
    void cleanup() { form.reset(); }

    // A subscriber of the folder readers whose handler fails: its error is
    // shown, and the readers answer the next request as before.
    void errorInAFolderReadersAnswerIsShown()
    {
        const std::string folder = testHome->desktop() + "/čtená";
        uitest::makeFolder(folder);
        uitest::makeFolder(folder + "/DCIM");
        uitest::BoxAnswerer answerer;
        QObject receiver;
        int calls = 0;
        auto failing = FolderReader::instance().listFolder(
            folder, &receiver,
            [&calls] {
                ++calls;
                throw std::runtime_error("Složka se nedala ukázat");
            },
            nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(failing->done() && answerer.boxes.size() >= 1, 30000);
        QCOMPARE(answerer.texts().front(), QStringLiteral("Složka se nedala ukázat."));
        QVERIFY(answerer.boxes.front().stopIcon);
        QVERIFY(calls >= 1);

        bool answered = false;
        auto next = FolderReader::instance().listFolder(
            testHome->desktop(), &receiver, [&answered] { answered = true; }, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(answered && next->done(), 30000);
        QVERIFY(next->listing().names.size() >= 1);
        uitest::removeTree(folder);
    }

    // The run's host takes the status texts over on a timer of its own: an
    // error thrown while it shows one (here by a handler of the status box)
    // is shown, and the run goes on to its closing notice.
    void errorWhileARunsStateIsShownLeavesTheRunGoing()
    {
        const std::string card = testHome->desktop() + "/karta";
        const std::string archive = testHome->desktop() + "/archiv";
        uitest::makeFolder(card);
        uitest::makeFolder(archive);
        uitest::writeFile(card + "/a.jpg", "obrázek", 2012, 3, 5);
        freshWindow();
        uitest::BoxAnswerer answerer;
        WaitingHost host(*form, card, archive);
        bool thrown = false;
        connect(form->sourceStatus(), &QLineEdit::textChanged, this, [&](const QString&) {
            if (thrown)
                return;
            thrown = true;
            host.shown = true;
            throw std::runtime_error("Stav se nedal ukázat");
        });
        MoveReport report;
        host.run([&](ArchiveHost& runHost) { report = runMove(runHost); });
        QVERIFY(thrown);
        QCOMPARE(report.moved, std::size_t{1});
        const QStringList texts = answerer.texts();
        QVERIFY2(texts.contains(QStringLiteral("Stav se nedal ukázat.")), qPrintable(texts.join('|')));
        QVERIFY2(texts.last().contains(QStringLiteral("Přesouvání Zkončilo")), qPrintable(texts.join('|')));
        uitest::removeTree(card);
        uitest::removeTree(archive);
    }
};

int main(int argc, char** argv)
{
    uitest::TestHome home;
    QApplication application(argc, argv);
    fillMonthNamesFromLocale();
    Application::setTitle(QStringLiteral("Snímkovna"));
    HandlerGuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "handler_guard_test.moc"
