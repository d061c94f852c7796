// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plain controls of the main window, placed by pixel like the rest of
// its face: nothing here is laid out by a layout manager.

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

#include <string>
#include <thread>

namespace snimkovna {

// A font by character height in pixels; the first family of the list that
// is installed wins, and a sans-serif one where none of them is.
QFont pixelFont(const QStringList& families, int pixels, bool bold);
QFont msSansSerif(int pixels, bool bold = false);
QFont tahoma(int pixels, bool bold = false);

// Loads Qt's image format plugins on a thread of its own while this object
// lives; the destructor waits for it. The first icon read from a file needs
// every one of them (Qt asks each plugin whether it reads the file), and
// loading them costs more than the icon's pixels; meanwhile the window's
// thread reads the font database and builds what comes before that icon.
// Where no thread can be started, the first icon loads them, as without
// this object. The thread reads nothing of the environment here, but a
// plugin's libraries may; so while it runs, no thread may change the
// environment (the C library allows no writer beside a reader): keep the
// object inside a constructor that changes none.
class ImageFormatsAhead {
public:
    ImageFormatsAhead();
    ImageFormatsAhead(const ImageFormatsAhead&) = delete;
    ImageFormatsAhead& operator=(const ImageFormatsAhead&) = delete;

private:
    std::jthread loading_;
};

// A top-level window whose controls stand at fixed places in its client
// area; when the window is made smaller than they cover, scroll bars appear.
class FixedLayoutWindow : public QWidget {
    Q_OBJECT
public:
    explicit FixedLayoutWindow(QWidget* parent = nullptr);
    // The face the controls are children of.
    QWidget* clientArea() const { return face_; }
    // The smallest client area without scroll bars.
    void setCoveredArea(int right, int bottom);
    // Puts the window's outer rectangle of the given size in the middle of
    // the screen, never above or left of its edge.
    void centreOnScreen(int outerWidth, int outerHeight);

private:
    QScrollArea* scroll_;
    QWidget* face_;
};

// Clicked by Space and, as on the desktop the window comes from, by Enter
// while it has the focus.
class CommandButton : public QPushButton {
    Q_OBJECT
public:
    explicit CommandButton(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The titled frame around one side's folder picker.
class SideFrame : public QGroupBox {
    Q_OBJECT
public:
    explicit SideFrame(QWidget* parent);
};

// Sizes itself to its text, its top-left corner fixed.
class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    explicit CaptionLabel(QWidget* parent);
    void setCaption(const QString& text);
};

// Draws its picture at natural size from the top-left corner.
class PictureWidget : public QWidget {
    Q_OBJECT
public:
    explicit PictureWidget(QWidget* parent);
    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

// A read-only status line: the user may select and copy, not change, and
// Tab passes it by.
class StatusLine : public QLineEdit {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent);
    void setTextBytes(const std::string& text);
};

}  // namespace snimkovna
