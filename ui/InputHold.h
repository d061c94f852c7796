// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// While the window waits for work done elsewhere (an unmount that may take
// minutes), it keeps painting and answering the window system but takes no
// click, key or close, and shows the busy pointer.

#include <QObject>

namespace snimkovna {

// Whether the event is something the user does to a window.
bool isUserInput(const QEvent* event);

// Whether the object belongs to a modal box that is open now (an error
// display shown meanwhile): a hold on input never keeps it from the box.
bool belongsToOpenBox(const QObject* watched);

class InputHold : public QObject {
public:
    InputHold();
    ~InputHold() override;
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace snimkovna
