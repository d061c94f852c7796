// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Notice.h"

#include "ui/Accessibility.h"
#include "ui/Application.h"
#include "ui/ShellNamespace.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QKeySequence>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace snimkovna {

namespace {

// Dialog margins around the text, and what a window manager's frame may add.
constexpr int kSideMargin = 18;
constexpr int kFrameAllowance = 16;

// The notice's text. Lines break between words; only a word too long for
// the screen (a folder name of hundreds of characters) is broken inside,
// where QLabel would leave it whole and let the box run off the screen.
class NoticeText : public QLabel {
public:
    explicit NoticeText(QWidget* parent) : QLabel(parent) {}

    // The size the text needs when no line may be wider than width.
    QSize breakAnywhereWithin(int width)
    {
        breakAnywhere_ = true;
        qreal height = 0;
        qreal widest = 0;
        QTextLayout layout(laidOutText(), font());
        layout.setTextOption(textOption());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, height));
            height += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        return {static_cast<int>(std::ceil(widest)) + 1, static_cast<int>(std::ceil(height))};
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!breakAnywhere_) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        painter.drawText(QRectF(contentsRect()), laidOutText(), textOption());
    }

private:
    QString laidOutText() const
    {
        QString shown = text();
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        return shown;
    }

    static QTextOption textOption()
    {
        QTextOption option(Qt::AlignLeft | Qt::AlignTop);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return option;
    }

    bool breakAnywhere_ = false;
};

QScreen* screenOfActiveWindow()
{
    if (QWidget* active = QApplication::activeWindow())
        if (QScreen* screen = active->screen())
            return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace

CopyWholeText::CopyWholeText(QWidget& box, std::function<QString()> text) : box_(box), text_(std::move(text))
{
    box_.installEventFilter(this);
}

CopyWholeText::~CopyWholeText()
{
    box_.removeEventFilter(this);
}

bool CopyWholeText::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(text_());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void showNotice(const std::string& text)
{
    QDialog dialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                                | Qt::MSWindowsFixedSizeDialogHint);
    dialog.setObjectName(QStringLiteral("notice"));
    dialog.setWindowTitle(Application::title());
    dialog.setWindowModality(Qt::ApplicationModal);

    installAccessibleInterfaces();
    auto* label = new NoticeText(&dialog);
    label->setObjectName(QStringLiteral("noticeText"));
    label->setFont(QApplication::font("QMessageBox"));
    // Plain text: an "&" in a folder name is part of the name, not a mnemonic.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QString shown = shell::displayText(text);
    label->setText(shown);
    // To search for an error or to send it on: the text can be selected with
    // the mouse, reached by Tab and selected with the keyboard, and copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);  // Qt gives a selectable label only click focus

    // Lines break between words at half the screen's width; a single word
    // longer than that stays whole and widens the box.
    QScreen* screen = screenOfActiveWindow();
    const int limit = screen ? screen->geometry().width() / 2 : 640;
    const QRect needed = QFontMetrics(label->font())
                             .boundingRect(QRect(0, 0, limit, 1 << 20),
                                           Qt::AlignLeft | Qt::TextWordWrap, shown);
    // A word wider than the screen is broken where it has to be.
    const int widest = screen ? screen->availableGeometry().width() - 2 * kSideMargin - kFrameAllowance : limit;
    if (needed.width() + 1 > widest) {
        const QSize broken = label->breakAnywhereWithin(widest);
        label->setFixedSize(broken.width(), std::max(broken.height(), label->fontMetrics().height()));
    } else {
        label->setFixedSize(needed.width() + 1, std::max(needed.height(), label->fontMetrics().height()));
    }

    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setObjectName(QStringLiteral("noticeOk"));
    ok->setMinimumSize(75, 23);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(kSideMargin, 18, kSideMargin, 12);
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
    CopyWholeText copyWholeText(dialog, [label] { return label->text(); });
    ok->setFocus();
    // Esc and the close box reject, OK and Enter accept: the caller is not told which.
    dialog.exec();
}

}  // namespace snimkovna
