// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Notice.h"

#include "ui/ShellNamespace.h"
#include "ui/TApplication.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace snimkovna {

namespace {

QScreen* screenOfActiveWindow()
{
    if (QWidget* active = QApplication::activeWindow())
        if (QScreen* screen = active->screen())
            return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace

void ShowNotice(const std::string& text)
{
    QDialog dialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                                | Qt::MSWindowsFixedSizeDialogHint);
    dialog.setObjectName(QStringLiteral("notice"));
    dialog.setWindowTitle(TApplication::Title());
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* label = new QLabel(&dialog);
    label->setObjectName(QStringLiteral("noticeText"));
    label->setFont(QApplication::font("QMessageBox"));
    // Plain text: an "&" in a folder name is part of the name, not a mnemonic.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QString shown = shell::displayText(text);
    label->setText(shown);

    // Lines break between words at half the screen's width; a single word
    // longer than that stays whole and widens the box.
    QScreen* screen = screenOfActiveWindow();
    const int limit = screen ? screen->geometry().width() / 2 : 640;
    const QRect needed = QFontMetrics(label->font())
                             .boundingRect(QRect(0, 0, limit, 1 << 20),
                                           Qt::AlignLeft | Qt::TextWordWrap, shown);
    label->setFixedSize(needed.width() + 1, std::max(needed.height(), label->fontMetrics().height()));

    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setObjectName(QStringLiteral("noticeOk"));
    ok->setMinimumSize(75, 23);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 18, 18, 12);
    layout->setSpacing(18);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(label);
    layout->addWidget(ok, 0, Qt::AlignHCenter);

    dialog.adjustSize();
    if (screen) {
        QRect frame = dialog.frameGeometry();
        frame.moveCenter(screen->geometry().center());
        dialog.move(frame.topLeft());
    }
    ok->setFocus();
    // Esc and the close box reject, OK and Enter accept: the caller is not told which.
    dialog.exec();
}

}  // namespace snimkovna
