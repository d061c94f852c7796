// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM (as at logout) during a run in the window: the picture being
// copied is abandoned with its unfinished copy, no notice holds up the end,
// and the program quits with 128 + 15.

#include "Mounts.h"
#include "TempTree.h"
#include "UiTestSupport.h"
#include "archive/MoveRun.h"
#include "archive/RunControl.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"
#include "ui/StopSignals.h"
#include "ui/WindowHost.h"

#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <memory>
#include <unistd.h>

using namespace snimkovna;
using namespace snimkovna::test;

namespace {

// The window's host with fixed folders, which sends the process SIGTERM
// once the copy of the named picture is under way.
class TerminatedHost : public WindowHost {
public:
    TerminatedHost(MainWindow& form, std::string source, std::string archive, std::string victim)
        : WindowHost(form), source_(std::move(source)), archive_(std::move(archive)), victim_(std::move(victim))
    {
    }
    std::string sourcePathText() override { return source_; }
    std::string archivePathText() override { return archive_; }
    void progress(const MoveProgress& p) override
    {
        if (!sent && p.currentName == victim_ && p.bytesDone > 0) {
            sent = true;
            // To this thread, so that the handler has run when it returns.
            ::raise(SIGTERM);
        }
        WindowHost::progress(p);
    }
    bool sent = false;

private:
    std::string source_, archive_, victim_;
};

}  // namespace

class StopSignalTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { clearCancelRequest(); }

    void sigtermMidCopyAbandonsThePictureAndQuits()
    {
        // NTFS through ntfs-3g has no unnamed temporaries, so the unfinished
        // copy has a name.
        ImageMount archive("ntfs", 32ull << 20);
        if (!archive.ok())
            QSKIP(archive.whyNot().c_str());
        TempTree card;
        writeFile(card / "a.jpg", pictureBytes(1 << 20, 1), localTime(2012, 3, 5));
        writeFile(card / "b.jpg", pictureBytes(1000, 2), localTime(2012, 3, 6));

        MainWindow form;
        const StopSignals stopSignals;
        uitest::BoxAnswerer answerer;
        MoveReport report;
        bool sent = false;
        // From the event loop, as a click starts it; the signal ends that loop.
        QTimer::singleShot(0, &form, [&] {
            TerminatedHost host(form, card.path(), archive.path(), "a.jpg");
            host.run([&](ArchiveHost& runHost) { report = runMove(runHost); });
            sent = host.sent;
        });
        QCOMPARE(QCoreApplication::exec(), 128 + SIGTERM);
        QVERIFY(sent);
        QVERIFY(report.interrupted);
        QCOMPARE(report.stayed.size(), std::size_t{2});
        QCOMPARE(report.stayed[0].reason, StayReason::Interrupted);
        QCOMPARE(readFile(card / "a.jpg"), pictureBytes(1 << 20, 1));
        QCOMPARE(readFile(card / "b.jpg"), pictureBytes(1000, 2));
        for (const auto& entry : listTree(archive.path()))
            QVERIFY2(entry.back() == '/', ("left in the archive: " + entry).c_str());
        // Only the start notice: nothing waits for a click while quitting.
        QCOMPARE(answerer.texts(), QStringList{QString::fromUtf8(startNotice())});
    }

    void aStopSignalLeavesErrnoAsItWas()
    {
        // Nobody reads the handler's pipe while the event loop is not
        // running: once it is full, each signal's write fails, which must not
        // change the errno of the code the signal interrupted.
        const StopSignals stopSignals;
        for (int i = 0; i < (1 << 17); ++i) {  // more than a pipe holds
            errno = ENOTDIR;
            ::raise(SIGTERM);
            if (errno != ENOTDIR)
                QFAIL(qPrintable(QStringLiteral("errno changed to %1 at signal %2").arg(errno).arg(i + 1)));
        }
    }

    void sigtermWithoutARunQuits()
    {
        const StopSignals stopSignals;
        ::kill(::getpid(), SIGTERM);
        QVERIFY(cancelRequested());
        QCOMPARE(QCoreApplication::exec(), 128 + SIGTERM);
    }
};

int main(int argc, char** argv)
{
    uitest::TestHome home;
    Application application(argc, argv);
    // A notice that closes is no last window that ends the program.
    application.setQuitOnLastWindowClosed(false);
    Application::setTitle(QStringLiteral("Snímkovna"));
    StopSignalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "stop_signal_test.moc"
