// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RunProgress.h"

#include "archive/Catalogue.h"
#include "archive/TimeLeft.h"

#include "ui/Accessibility.h"

#include <QAccessible>
#include <QProgressBar>
#include <QWidget>

#include <algorithm>

namespace snimkovna {

// Turns a run's counts and bytes into the window's title, the taskbar's progress and, where one is
// set, the window's bar. An update first works out numbers; a new whole percent goes to the
// taskbar at once, while title, bar and spoken text wait for the title interval. A stall text
// takes the place of the count in the bar until it is cleared. finish() puts the title back and
// resets the state for the next run; the destructor calls it too, so the window and a set bar must
// still exist then.
QString timeLeftText(std::int64_t seconds)
{
    return QString::fromStdString(shownTimeLeft(seconds));
}

QString progressText(std::size_t ordinal, std::size_t total, const TimeLeft& left)
{
    QString text = QString::fromUtf8(/* xgettext:qt-format */ _("%1 of %2")).arg(ordinal).arg(total);
    if (left.seconds || left.estimating)
        text += QStringLiteral(" · ") + QString::fromStdString(shownTimeLeft(left));
    return text;
}

QString spokenProgressText(std::size_t ordinal, std::size_t total, const TimeLeft& left)
{
    QString text = QString::fromUtf8(/* xgettext:qt-format */ _("%1 of %2")).arg(ordinal).arg(total);
    if (!left.seconds) {
        if (left.estimating)
            text += QStringLiteral(", ") + QString::fromUtf8(_("estimating the time left"));
        return text;
    }
    const std::int64_t shown = shownSecondsLeft(*left.seconds);
    const auto count = [](std::int64_t n) { return static_cast<unsigned long>(n); };
    const auto seconds = [&](std::int64_t n) {
        return QString::fromUtf8(/* xgettext:qt-format */ P_("%1 second", "%1 seconds", count(n))).arg(n);
    };
    const auto minutes = [&](std::int64_t n) {
        return QString::fromUtf8(/* xgettext:qt-format */ P_("%1 minute", "%1 minutes", count(n))).arg(n);
    };
    const auto hours = [&](std::int64_t n) {
        return QString::fromUtf8(/* xgettext:qt-format */ P_("%1 hour", "%1 hours", count(n))).arg(n);
    };
    // The largest units win and the rest is dropped: 45 gives "45 seconds", 180 "3 minutes", 7200
    // "2 hours". 4800 is 80 minutes, so 80 % 60 leaves "1 hour 20 minutes".
    QString time;
    if (shown < 60)
        time = seconds(shown);
    else if (shown / 60 < 60)
        time = minutes(shown / 60);
    else if (shown / 60 % 60 == 0)
        time = hours(shown / 3600);
    else
        time = hours(shown / 3600) + QLatin1Char(' ') + minutes(shown / 60 % 60);
    return text + QStringLiteral(", ") + QString::fromUtf8(/* xgettext:qt-format */ _("about %1 left")).arg(time);
}

QString progressTitle(std::size_t ordinal, std::size_t total, const TimeLeft& left, const QString& title)
{
    return progressText(ordinal, total, left) + QStringLiteral(" – ") + title;
}

RunProgress::RunProgress(QWidget& window) : window_(window) {}

RunProgress::~RunProgress()
{
    finish();
}

void RunProgress::update(const MoveProgress& progress)
{
    if (!sinceStart_.isValid())
        sinceStart_.start();
    update(progress, sinceStart_.elapsed());
}

void RunProgress::update(const MoveProgress& progress, std::int64_t elapsedMs)
{
    const std::size_t total = progress.entriesFound;
    if (total == 0)
        return;
    // The picture being worked on counts: "1 z 200" while the first moves.
    // Worked out for every chunk of a copy, so only numbers until a new
    // title is due.
    const std::size_t ordinal =
        std::min(total, progress.entriesDone + (progress.currentName.empty() ? 0 : 1));
    // Rounded before it is compared with shownLeft_, so an estimate that moves without changing
    // the text does not count as a change.
    TimeLeft left = timeLeft(progress, elapsedMs);
    if (left.seconds)
        left.seconds = shownSecondsLeft(*left.seconds);
    // The bar and the taskbar follow the bytes, the text counts pictures:
    // small pictures first and large ones last are not 88 % done at 352 of 400.
    const double fraction = movedFraction(progress);
    const int percent = static_cast<int>(fraction * 100);
    if (percent != shownPercent_) {
        shownPercent_ = percent;
        taskbar_.show(fraction);
    }

    // The first update of a run saves the window's title and goes straight through. A later change
    // that comes too early is not recorded as shown, so the next update still sees it: after a
    // title at 1000 ms, one at 1100 ms waits and one at 1250 ms passes.
    if (!shown_) {
        title_ = window_.windowTitle();
        shown_ = true;
    } else if ((ordinal == shownOrdinal_ && left == shownLeft_ && percent == barPercent_)
               || elapsedMs - titleAtMs_ < kTitleIntervalMs) {
        return;
    }
    titleAtMs_ = elapsedMs;
    shownOrdinal_ = ordinal;
    shownLeft_ = left;
    barPercent_ = percent;
    window_.setWindowTitle(progressTitle(ordinal, total, left, title_));
    // The bar at the title's pace: each new value is an event for a screen
    // reader, a few a second at most.
    barText_ = progressText(ordinal, total, left);
    spokenText_ = spokenProgressText(ordinal, total, left);
    showInBar(percent);
    tellScreenReaderWhenDue(progress.entriesDone, total, elapsedMs);
}

void RunProgress::tellScreenReaderWhenDue(std::size_t done, std::size_t total, std::int64_t elapsedMs)
{
    if (!bar_ || !stall_.isEmpty())
        return;
    // Both limits must be reached. With 200 pictures and 20 done when last told, 39 done gives
    // 1900 < 2000 and stays quiet, 40 done speaks. The inner min keeps the unsigned difference at
    // 0 should done ever be the smaller.
    if (elapsedMs - spokenAtMs_ < kSpeakEveryMs
        || (done - std::min(done, spokenDone_)) * 100 < kSpeakEveryPercent * total)
        return;
    spokenAtMs_ = elapsedMs;
    spokenDone_ = done;
    announceProgress(*bar_);
}

double movedFraction(const MoveProgress& progress)
{
    // Capped at the total, so the fraction stays at 1 or below even when more bytes are counted
    // than were expected.
    if (progress.bytesTotal != 0)
        return static_cast<double>(std::min(progress.bytesDone, progress.bytesTotal))
             / static_cast<double>(progress.bytesTotal);
    // Only empty files: the pictures are all there is to count.
    if (progress.entriesFound == 0)
        return 0;
    return static_cast<double>(std::min(progress.entriesDone, progress.entriesFound))
         / static_cast<double>(progress.entriesFound);
}

void RunProgress::showInBar(int percent)
{
    if (!bar_)
        return;
    // Set each time, because finish() leaves the bar with a range of 0 to 1.
    bar_->setRange(0, 100);
    bar_->setValue(percent);
    bar_->setFormat(stall_.isEmpty() ? barText_ : stall_);
    setSpokenValue(*bar_, stall_.isEmpty() ? spokenText_ : stall_);
}

void RunProgress::showStall(const QString& text)
{
    if (stall_ == text)
        return;
    // Kept even without a bar, since showInBar() reads it once one is set. An empty text ends the
    // stall and brings the last count back.
    stall_ = text;
    if (!bar_)
        return;
    bar_->setFormat(stall_.isEmpty() ? barText_ : stall_);
    setSpokenValue(*bar_, stall_.isEmpty() ? spokenText_ : stall_);
    // A disk that stops answering is told at once, and so is its answer.
    announceProgress(*bar_);
}

void RunProgress::finish()
{
    stall_.clear();
    barText_.clear();
    spokenText_.clear();
    spokenAtMs_ = 0;
    spokenDone_ = 0;
    if (bar_) {
        // Not 0 to 0, which Qt shows as a busy bar.
        bar_->setRange(0, 1);
        bar_->setValue(0);
        bar_->setFormat(QString());
        setSpokenValue(*bar_, QString());
    }
    // Without a title saved there is none to restore, so a second call leaves the window's title
    // alone.
    if (!shown_)
        return;
    window_.setWindowTitle(title_);
    taskbar_.hide();
    shown_ = false;
    // No real percentage is -1, so the next run's first update reaches the taskbar even at 0 %.
    shownPercent_ = -1;
    barPercent_ = -1;
    sinceStart_.invalidate();
}

}  // namespace snimkovna
