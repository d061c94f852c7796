// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over from the window's threads to an object on the window's
// thread, and the end of those threads with the application object. Runs
// under a plain QApplication, without the application object's last guard
// around each event: an error a delivery lets through crosses Qt's event
// loop and ends the program. Under AddressSanitizer a delivery that reaches
// a receiver gone, or a thread that outlives what it touches, is reported.

#include "UiTestSupport.h"

#include "ui/Application.h"
#include "ui/BackgroundThreads.h"
#include "ui/FolderReader.h"
#include "ui/ThreadHandOver.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

using namespace snimkovna;
using uitest::testHome;

namespace {

// A receiver and its hand-over, gone together, as the lifetime rule asks.
struct Receiver {
    QObject object;
    int delivered = 0;
    ThreadHandOver handOver{&object};
};

int threadsOfThisProcess()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace

class ThreadHandOverTest : public QObject {
    Q_OBJECT
private slots:
    // A hand-over cut with deliveries queued and while a thread waits for a
    // call it asked for, once with its receiver gone too and once with the
    // receiver staying (a tree that drops one reading of a folder): nothing
    // is delivered, the waiting thread is let go, and what is posted later
    // reaches nobody.
    void nothingIsDeliveredOnceCut_data()
    {
        QTest::addColumn<bool>("receiverStays");
        QTest::newRow("receiver gone") << false;
        QTest::newRow("receiver stays") << true;
    }
    void nothingIsDeliveredOnceCut()
    {
        QFETCH(bool, receiverStays);
        QObject staying;
        auto receiver = std::make_unique<Receiver>();
        auto cutAlone = std::make_unique<ThreadHandOver>(&staying);
        ThreadHandOver& handOver = receiverStays ? *cutAlone : receiver->handOver;
        const ThreadHandOver::Sender to = handOver.sender();
        auto target = std::make_unique<int>(0);  // what a delivery would touch
        std::atomic<int> ran{0};
        std::thread poster([to, &ran, at = target.get()] {
            for (int i = 0; i < 100; ++i)
                to.post([&ran, at] {
                    ++*at;
                    ++ran;
                });
        });
        poster.join();
        std::atomic<bool> asked{false};
        std::atomic<int> answer{-1};
        std::thread waiter([to, &asked, &answer, &ran] {
            asked = true;
            answer = to.call([&ran] { ++ran; }) ? 1 : 0;
        });
        while (!asked)
            std::this_thread::yield();
        if (receiverStays)
            cutAlone.reset();
        else
            receiver.reset();
        target.reset();
        waiter.join();  // hangs here if the cut left the caller waiting
        QCOMPARE(answer.load(), 0);
        to.post([&ran] { ++ran; });
        QVERIFY(to.cut());

        // And one with nothing queued when its receiver went: a post from a
        // thread finds it cut and posts nothing to the receiver gone.
        auto idle = std::make_unique<Receiver>();
        const ThreadHandOver::Sender late = idle->handOver.sender();
        bool servedBefore = false;
        late.post([&servedBefore] { servedBefore = true; });
        QTRY_VERIFY_WITH_TIMEOUT(servedBefore, 30000);
        idle.reset();
        std::thread([late, &ran] { late.post([&ran] { ++ran; }); }).join();

        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(ran.load(), 0);
    }

    // A call asked for from another thread runs on the receiver's thread,
    // in the order posted with the rest, and its error goes back to the
    // thread that asked; asked on the receiver's thread, it runs at once.
    void aCallRunsOnTheReceiversThreadAndHandsBackItsError()
    {
        Receiver receiver;
        const ThreadHandOver::Sender to = receiver.handOver.sender();
        QThread* const windowThread = QThread::currentThread();
        std::vector<std::string> order;
        std::string error;
        bool onWindowThread = false;
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            to.post([&order] { order.push_back("posted"); });
            try {
                (void)to.call([&] {
                    order.push_back("called");
                    onWindowThread = QThread::currentThread() == windowThread;
                    throw std::runtime_error("Cesta se nedala přečíst");
                });
            } catch (const std::runtime_error& failure) {
                error = failure.what();
            }
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 30000);
        worker.join();
        QCOMPARE(error, std::string("Cesta se nedala přečíst"));
        QVERIFY(onWindowThread);
        QCOMPARE(order, (std::vector<std::string>{"posted", "called"}));
        bool atOnce = false;
        QVERIFY(to.call([&atOnce] { atOnce = true; }));
        QVERIFY(atOnce);
    }

    // A delivery that throws: the error reaches the error display, not Qt's
    // event loop, and the next delivery runs as before.
    void anErrorInADeliveryIsShownAndTheNextOneRuns()
    {
        uitest::BoxAnswerer answerer;
        Receiver receiver;
        const ThreadHandOver::Sender to = receiver.handOver.sender();
        bool next = false;
        std::thread([to, &next] {
            to.post([] { throw std::runtime_error("Zpráva se nedala doručit"); });
            to.post([&next] { next = true; });
        }).join();
        QTRY_VERIFY_WITH_TIMEOUT(next && answerer.boxes.size() >= 1, 30000);
        QCOMPARE(answerer.texts().front(), QStringLiteral("Zpráva se nedala doručit."));
    }

    // Last, for the end is for good: the folder readers' pool is joined, and
    // a thread stuck in a system call (a read from a pipe nobody writes, as
    // a dead mount's stat never comes back) is left after a while rather
    // than hanging the end; once its call comes back it leaves at once,
    // posting nothing.
    void theThreadsEndBeforeTheApplicationObject()
    {
        bool listed = false;
        QObject holder;
        auto reading = FolderReader::instance().listFolder(
            testHome->desktop(), &holder, [&listed] { listed = true; }, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(listed && reading->done(), 30000);

        int pipeEnds[2];
        QCOMPARE(::pipe(pipeEnds), 0);
        auto receiver = std::make_unique<Receiver>();
        std::atomic<bool> inCall{false};
        std::atomic<bool> sawEnding{false};
        std::atomic<bool> posted{false};
        background::start([to = receiver->handOver.sender(), fd = pipeEnds[0], &inCall, &sawEnding, &posted] {
            inCall = true;
            char byte = 0;
            (void)::read(fd, &byte, 1);
            if (background::ending()) {
                sawEnding = true;
                return;
            }
            posted = true;
            to.post([] {});
        });
        QTRY_VERIFY_WITH_TIMEOUT(inCall.load(), 30000);
        const int before = threadsOfThisProcess();
        QCOMPARE(background::endAll(), 1);
        QCOMPARE(threadsOfThisProcess(), before - FolderReader::kThreads);
        receiver.reset();
        QCOMPARE(::write(pipeEnds[1], "x", 1), ssize_t{1});
        QTRY_VERIFY_WITH_TIMEOUT(threadsOfThisProcess() == before - FolderReader::kThreads - 1, 30000);
        QVERIFY(sawEnding.load());
        QVERIFY(!posted.load());
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
    }
};

int main(int argc, char** argv)
{
    uitest::TestHome home;
    QApplication application(argc, argv);
    Application::setTitle(QStringLiteral("Snímkovna"));
    ThreadHandOverTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "thread_hand_over_test.moc"
