// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window as a host of the archiving logic, for the length of one
// click: it hands out the two path texts, writes the status boxes, shows the
// notices and keeps the window painted while the run works, with its
// progress in the title and on the taskbar. While the run works, only a
// request to stop reaches it: Esc, or the close box and Alt+F4, after which
// the window closes once the closing notice has been read.

#include "archive/ArchiveHost.h"
#include "ui/RunProgress.h"

#include <QElapsedTimer>
#include <QObject>

#include <string>

namespace snimkovna {

class MainWindow;

class WindowHost : public QObject, public ArchiveHost {
public:
    explicit WindowHost(MainWindow& window);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    std::string sourcePathText() override;
    std::string archivePathText() override;
    void setStatusText(StatusBox box, const std::string& text) override;
    void showNotice(const std::string& text) override;
    void progress(const MoveProgress& progress) override;
    void runEnded(const MoveReport& report) override;

    // What the user asked for while the run worked.
    enum class StopAsked { No, StayOpen, Close };
    StopAsked stopAsked() const { return stopAsked_; }

    // Painting waits at least this long between two turns, so that a run of
    // thousands of small files is not spent redrawing the window.
    static constexpr qint64 kPaintIntervalMs = 40;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The boxes show what was last set when the window is next painted; a
    // run of small files sets them far more often than anyone could read.
    void showStatusTexts();
    // Input is held, and the pointer busy, from the run's first step until
    // it ends, except while a notice takes input of its own.
    void holdInput();
    void releaseInput();
    void askToStop(StopAsked how);
    bool quitting() const;

    MainWindow& window_;
    std::string pendingSourceStatus_;
    std::string pendingArchiveStatus_;
    bool sourceStatusPending_ = false;
    bool archiveStatusPending_ = false;
    QElapsedTimer sincePaint_;
    bool holdingInput_ = false;
    bool busyPointer_ = false;
    StopAsked stopAsked_ = StopAsked::No;
    RunProgress runProgress_;
};

}  // namespace snimkovna
