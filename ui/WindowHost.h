// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window as a host of the archiving logic, for the length of one
// click. The run works on a thread of its own while the window's event loop
// goes on: it paints, resizes and answers the window manager and a screen
// reader whatever a disk does. Every call the run makes on its host is
// carried to the window's thread: the path texts are read there, the
// notices are shown there (modal, the run waiting until one is dismissed),
// the status texts and the progress are taken over at the window's own pace.
// While the run works, only a request to stop reaches the window: Esc, the
// stop button, or the close box and Alt+F4, after which the window closes
// once the closing notice has been read. When no byte has moved for a while
// the progress bar says which disk does not answer, and a close then asks
// whether to quit at once, as a kill would; "Wait" there takes the close
// back (the stop stands). A route check has the same stop and stall
// display, in its own words. The run's calls reach the window's thread
// through a ThreadHandOver; the input held meanwhile, the stops and the
// question whether to quit are in WindowHostInput.cpp.

#include "archive/ArchiveHost.h"
#include "archive/RunControl.h"
#include "ui/RunProgress.h"
#include "ui/ThreadHandOver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <functional>
#include <mutex>
#include <string>

class QEventLoop;
class QMessageBox;

namespace snimkovna {

class MainWindow;

class WindowHost : public QObject, public ArchiveHost {
public:
    // What the click runs: the two differ in what a stall and a close say.
    // A route check reads the card only; stopped, it shows no notice.
    enum class Work { Move, RouteCheck };
    explicit WindowHost(MainWindow& window, Work work = Work::Move);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Window's thread. Runs work(*this) on a thread of its own and returns
    // once it has returned, the window's event loop running meanwhile with
    // user input held; what work threw is thrown again here, on the
    // window's thread, for the handler's guard to show.
    void run(const std::function<void(ArchiveHost&)>& work);

    // The run's thread (or the window's, outside run()).
    std::string sourcePathText() override;
    std::string archivePathText() override;
    void setStatusText(StatusBox box, const std::string& text) override;
    void showNotice(const std::string& text) override;
    void runBegins() override;
    void progress(const MoveProgress& progress) override;
    void runEnded(const MoveReport& report) override;

    // What the user asked for while the run worked.
    enum class StopAsked { No, StayOpen, Close };
    StopAsked stopAsked() const { return stopAsked_; }
    // Window's thread: the stop button's click, the same as Esc.
    void stopClicked();
    // Window's thread, after run(): whether the run moved anything, and the
    // archive folder's path text as the run read it.
    bool movedAny() const { return moved_ > 0; }
    const std::string& archiveFolderRead() const { return archiveRead_; }
    // Window's thread: whether the progress bar says that a disk does not answer.
    bool stalled() const { return stalled_; }

    // The boxes and the progress bar take the run's latest state this often.
    static constexpr int kRefreshMs = 100;
    // No byte moved for this long: the disk is taken not to answer.
    static constexpr qint64 kStallAfterMs = 10000;
    // After a stop signal, how long a run stuck in a call may keep the
    // program from quitting.
    static constexpr int kSignalQuitPatienceMs = 5000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs call on the window's thread and waits for it there; directly
    // when already on it.
    void onWindowThread(const std::function<void()>& call);
    // Takes over what the run has reported since the last turn.
    void refresh();
    void showStatusTexts();
    void holdInput();
    void releaseInput();
    void askToStop(StopAsked how);
    void moveFocusAmongRunControls();
    void askWhetherToQuit();
    void dropQuitQuestion();
    bool quitting() const;
    bool letThrough(QObject* watched, QEvent* event) const;
    // The disk whose call does not come back.
    Medium stalledMedium() const;

    MainWindow& window_;
    const Work work_;
    bool holdingInput_ = false;
    bool busyPointer_ = false;
    bool running_ = false;
    bool ended_ = false;  // the run has said it ended: its closing notice comes next
    bool stalled_ = false;
    std::size_t moved_ = 0;
    std::string archiveRead_;
    StopAsked stopAsked_ = StopAsked::No;
    RunProgress runProgress_;
    QTimer refreshTimer_;
    QEventLoop* loop_ = nullptr;
    QPointer<QMessageBox> quitQuestion_;
    bool droppingQuitQuestion_ = false;  // taken down by the host, not answered

    // Shared with the run's thread.
    mutable std::mutex mutex_;
    bool workDone_ = false;
    std::string pendingSourceStatus_;
    std::string pendingArchiveStatus_;
    bool sourceStatusPending_ = false;
    bool archiveStatusPending_ = false;
    MoveProgress latest_;
    bool progressPending_ = false;  // since the run's first report
    QElapsedTimer sinceLastMove_;  // restarted whenever a byte or an entry moves
    bool inNotice_ = false;
    // The run's calls to the window's thread. Last, so that it is cut first.
    ThreadHandOver handOver_{this};
};

}  // namespace snimkovna
