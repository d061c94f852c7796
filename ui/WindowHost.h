// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window as a host of the archiving logic, for the length of one
// click: it hands out the two path texts, writes the status boxes, shows the
// notices and keeps the window painted while the run works.

#include "archive/ArchiveHost.h"

#include <QElapsedTimer>
#include <QObject>

#include <string>

namespace snimkovna {

class TForm1;

class TForm1Host : public QObject, public ArchiveHost {
public:
    explicit TForm1Host(TForm1& form);
    ~TForm1Host() override;
    TForm1Host(const TForm1Host&) = delete;
    TForm1Host& operator=(const TForm1Host&) = delete;

    std::string sourcePathText() override;
    std::string archivePathText() override;
    void setStatusText(StatusBox box, const std::string& text) override;
    void ShowNotice(const std::string& text) override;
    void progress(const MoveProgress& progress) override;

    // Painting waits at least this long between two turns, so that a run of
    // thousands of small files is not spent redrawing the window.
    static constexpr qint64 kPaintIntervalMs = 40;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The boxes show what was last set when the window is next painted; a
    // run of small files sets them far more often than anyone could read.
    void showStatusTexts();

    TForm1& form_;
    std::string pendingEdit1_;
    std::string pendingEdit2_;
    bool edit1Pending_ = false;
    bool edit2Pending_ = false;
    QElapsedTimer sincePaint_;
    bool holdingInput_ = false;
};

}  // namespace snimkovna
