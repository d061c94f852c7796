// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DarkPalette.h"

#include "ui/MainWindow.h"
#include "ui/Pictures.h"

#include <QEvent>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace snimkovna {

namespace {

// Fits two parts of the window, the title label and the butterfly picture, to the brightness of
// its palette. followWindowPalette does this once and then leaves an event filter on the window
// that repeats it after each palette change. Every pass starts from a freshly made picture, so
// halos do not pile up and a return to a light palette brings back the plain one.
constexpr int kPictureSize = 128;

void applyPalette(MainWindow& form)
{
    const QPalette palette = form.palette();
    const bool dark = isDark(palette.color(QPalette::Window));
    QPalette title = form.titleLabel()->palette();
    title.setColor(QPalette::WindowText, dark ? palette.color(QPalette::WindowText) : QColor(Qt::black));
    form.titleLabel()->setPalette(title);

    const QPixmap picture = butterflyPixmap(kPictureSize, form.devicePixelRatioF());
    QColor rim = palette.color(QPalette::WindowText);
    rim.setAlpha(200);
    form.butterfly()->setPicture(dark ? withHalo(picture, rim, 1.5) : picture);
}

// Watches the window, whose palette follows the desktop's unless set.
class PaletteFollower : public QObject {
public:
    explicit PaletteFollower(MainWindow& form) : QObject(&form), form_(form) { form.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Setting the label's palette in applyPalette sends its change event to the label, not to
        // the window, so this does not call itself again.
        if (watched == &form_ && event->type() == QEvent::PaletteChange)
            applyPalette(form_);
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow& form_;
};

}  // namespace

bool isDark(const QColor& background)
{
    // HSL lightness, the mean of the strongest and the weakest channel. A grey of 128 gives about
    // 0.502 and counts as light.
    return background.lightnessF() < 0.5;
}

QPixmap withHalo(const QPixmap& picture, const QColor& colour, qreal radius)
{
    if (picture.isNull())
        return picture;
    const qreal ratio = picture.devicePixelRatio();
    QImage rim(picture.size(), QImage::Format_ARGB32_Premultiplied);
    rim.fill(Qt::transparent);
    {
        // The picture's shape, shifted around a circle: everything within
        // the radius of a covered pixel becomes covered.
        QPainter painter(&rim);
        // The image is painted in device pixels: a radius of 1.5 at a ratio of 2 reaches 3 pixels.
        const qreal reach = radius * ratio;
        constexpr int kSteps = 16;
        for (int step = 0; step < kSteps; ++step) {
            const qreal angle = 2 * std::numbers::pi * step / kSteps;
            QPixmap device = picture;
            device.setDevicePixelRatio(1);
            painter.drawPixmap(QPointF(reach * std::cos(angle), reach * std::sin(angle)), device);
        }
        // SourceIn keeps the coverage drawn so far and replaces its colours, which turns the
        // shifted copies into one flat silhouette.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(rim.rect(), colour);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QPixmap device = picture;
        device.setDevicePixelRatio(1);
        painter.drawPixmap(0, 0, device);
    }
    QPixmap result = QPixmap::fromImage(rim);
    result.setDevicePixelRatio(ratio);
    return result;
}

void followWindowPalette(MainWindow& form)
{
    applyPalette(form);
    // The window owns the follower as its parent and deletes it.
    new PaletteFollower(form);
}

}  // namespace snimkovna
