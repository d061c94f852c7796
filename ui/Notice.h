// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one way of telling the user something and waiting.

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace snimkovna {

// Ctrl+C in a box where its text itself does not take the key (on its OK
// button) copies the whole text, as a desktop's message boxes do; in the
// text, Ctrl+C copies what is selected of it.
class CopyWholeText : public QObject {
public:
    CopyWholeText(QWidget& box, std::function<QString()> text);
    ~CopyWholeText() override;
    CopyWholeText(const CopyWholeText&) = delete;
    CopyWholeText& operator=(const CopyWholeText&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& box_;
    std::function<QString()> text_;
};

// A modal box with the application title, the text exactly as given (an
// "&" included) and one OK button; returns once it is dismissed, however.
void showNotice(const std::string& text);

}  // namespace snimkovna
