// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Controls.h"

#include "ui/ShellNamespace.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QGridLayout>
#include <QImageReader>
#include <QScreen>

#include <system_error>

namespace snimkovna {

// Supplies the window's fonts and basic widgets, laid out in pixels. Both named fonts go through
// pixelFont, which keeps the installed families in the order given, ignoring case, and falls back
// to Sans Serif when none is there. FixedLayoutWindow puts a face widget inside a scroll area, and
// the small widgets after it adjust Qt's handling of keys, focus, text and painting.
QFont pixelFont(const QStringList& families, int pixels, bool bold)
{
    QFont font;
    const QStringList installed = QFontDatabase::families();
    QStringList chosen;
    for (const QString& family : families) {
        if (installed.contains(family, Qt::CaseInsensitive))
            chosen << family;
    }
    if (chosen.isEmpty())
        chosen << QStringLiteral("Sans Serif");
    font.setFamilies(chosen);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Assigning the thread does not wait for it, but a std::jthread joins when destroyed, so the load
// has ended before its owner is gone.
ImageFormatsAhead::ImageFormatsAhead()
{
    try {
        // Qt's plugin loader is safe from any thread: one list for all of
        // them, each plugin's object handed to the main thread.
        loading_ = std::jthread([] { QImageReader::supportedImageFormats(); });
    } catch (const std::system_error&) {
        // No thread: the first icon loads the plugins itself.
    }
}

QFont msSansSerif(int pixels, bool bold)
{
    return pixelFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")},
                     pixels, bold);
}

// The order decides: with only DejaVu Sans and Liberation Sans installed, this prefers DejaVu
// Sans, while msSansSerif prefers Liberation Sans.
QFont tahoma(int pixels, bool bold)
{
    return pixelFont({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Verdana"), QStringLiteral("Noto Sans"),
                      QStringLiteral("Liberation Sans")},
                     pixels, bold);
}

FixedLayoutWindow::FixedLayoutWindow(QWidget* parent)
    : QWidget(parent), scroll_(new QScrollArea(this)), face_(new QWidget)
{
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(face_);
    scroll_->setAutoFillBackground(false);
    // Has to follow setWidget, which switches the widget's background filling on.
    face_->setAutoFillBackground(false);
    face_->setObjectName(QStringLiteral("clientArea"));
    // The face grows with the window, so nothing moves when it is resized;
    // it just shows more empty space.
    auto* fill = new QGridLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scroll_);
}

// The face never gets smaller than this; a window with less room shows scroll bars instead of
// squeezing the controls.
void FixedLayoutWindow::setCoveredArea(int right, int bottom)
{
    face_->setMinimumSize(right, bottom);
}

void FixedLayoutWindow::centreOnScreen(int outerWidth, int outerHeight)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    // On a screen 1920 wide, a window of 800 starts 560 from the left edge. One of 2000 would
    // start at -40, so the offset is held at 0 and its top left corner stays visible.
    move(area.left() + std::max(0, (area.width() - outerWidth) / 2),
         area.top() + std::max(0, (area.height() - outerHeight) / 2));
}

CommandButton::CommandButton(QWidget* parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
}

void CommandButton::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which must not count; Enter with Ctrl, Shift or
    // Alt goes on to the base class.
    const Qt::KeyboardModifiers others = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && others == Qt::NoModifier) {
        // A held key clicks once, not once per repeat.
        if (!event->isAutoRepeat())
            click();
        // Repeats are accepted too, so that a held key does not travel on to the parent widget.
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

SideFrame::SideFrame(QWidget* parent) : QGroupBox(parent) {}

CaptionLabel::CaptionLabel(QWidget* parent) : QLabel(parent)
{
    // Text that looks like markup is shown as typed instead of being interpreted.
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    setMargin(0);
}

void CaptionLabel::setCaption(const QString& text)
{
    setText(text);
    // The label takes the size of its new text, while its top left corner stays where it was.
    resize(sizeHint());
}

PictureWidget::PictureWidget(QWidget* parent) : QWidget(parent) {}

void PictureWidget::setPicture(const QPixmap& picture)
{
    picture_ = picture;
    update();
}

void PictureWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Drawn unscaled from the top left corner: a picture larger than the widget is cut off, and
    // setPicture does not change the widget's size.
    painter.drawPixmap(0, 0, picture_);
}

StatusLine::StatusLine(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    // Tab passes over the line, but a click still focuses it, so its text can be selected and
    // copied.
    setFocusPolicy(Qt::ClickFocus);
}

void StatusLine::setTextBytes(const std::string& text)
{
    setText(shell::displayText(text));
    // setText leaves the cursor at the end, which would scroll a long text so that its beginning
    // is hidden.
    setCursorPosition(0);
}

}  // namespace snimkovna
