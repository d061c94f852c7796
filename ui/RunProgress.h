// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How far a move run has got, where a user looks while waiting for it: the
// window's title ("37 z 200 · zbývá asi 3 min – Snímkovna") and the
// taskbar button's progress bar, which follow the bytes moved.

#include "archive/ArchiveHost.h"
#include "archive/TimeLeft.h"
#include "ui/TaskbarProgress.h"

#include <QElapsedTimer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

class QProgressBar;
class QWidget;

namespace snimkovna {

// How much of the run's bytes have moved, from 0 to 1: what the progress
// bars show (the pictures' count, where every file is empty).
double movedFraction(const MoveProgress& progress);

// The core's "zbývá asi 45 s" as the window shows it (rounded the same way
// as the command line's progress line).
QString timeLeftText(std::int64_t seconds);

// "37 z 200", "37 z 200 · zbývá asi 3 min", "1 z 200 · odhaduji zbývající čas…".
QString progressText(std::size_t ordinal, std::size_t total, const TimeLeft& left);

// The same as a screen reader says it, in words: "37 z 200, zbývá asi
// 3 minuty", "37 z 200, zbývá asi 1 hodina 20 minut", "1 z 200, odhaduji
// zbývající čas".
QString spokenProgressText(std::size_t ordinal, std::size_t total, const TimeLeft& left);

// "37 z 200 – Snímkovna", "37 z 200 · zbývá asi 3 min – Snímkovna".
QString progressTitle(std::size_t ordinal, std::size_t total, const TimeLeft& left, const QString& title);

class RunProgress {
public:
    explicit RunProgress(QWidget& window);
    ~RunProgress();
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    // Cheap when nothing shown changes: called for every chunk of a copy.
    void update(const MoveProgress& progress);
    void update(const MoveProgress& progress, std::int64_t elapsedMs);
    // The window's own title again, the taskbar's bar gone, the window's
    // bar back at its start.
    void finish();

    // The window's own progress bar: its value the percentage of the bytes
    // moved, its text the title's count of pictures.
    void setBar(QProgressBar* bar) { bar_ = bar; }
    // Said in the bar in place of the count while it is not empty: that a
    // disk does not answer.
    void showStall(const QString& text);

    static constexpr std::int64_t kEstimateAfterMs = snimkovna::kEstimateAfterMs;
    // A screen reader is told of the progress at a pace a listener can
    // follow: once both this long and this share of the pictures have
    // passed since it was last told.
    static constexpr std::int64_t kSpeakEveryMs = 15000;
    static constexpr std::size_t kSpeakEveryPercent = 10;
    // A new title goes to the window manager and the taskbar; a run of
    // thousands of small pictures must not send one for each.
    static constexpr std::int64_t kTitleIntervalMs = 250;

private:
    QWidget& window_;
    QString title_;  // the window's own, while a run shows progress
    QElapsedTimer sinceStart_;
    bool shown_ = false;
    std::size_t shownOrdinal_ = 0;
    TimeLeft shownLeft_;
    std::int64_t titleAtMs_ = 0;
    int shownPercent_ = -1;  // on the taskbar
    int barPercent_ = -1;    // in the window's bar
    TaskbarProgress taskbar_;
    QProgressBar* bar_ = nullptr;
    QString barText_;  // the count, while no stall is shown
    QString spokenText_;
    QString stall_;
    // When the screen reader was last told, and at how many pictures done.
    std::int64_t spokenAtMs_ = 0;
    std::size_t spokenDone_ = 0;
    void showInBar(int percent);
    void tellScreenReaderWhenDue(std::size_t done, std::size_t total, std::int64_t elapsedMs);
};

}  // namespace snimkovna
