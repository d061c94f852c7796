// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Pictures.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QResource>
#include <QString>

#include <cmath>
#include <iterator>

// The pictures live in a static library, whose resources the linker does not
// register on its own.
static void registerPictures()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(butterfly);
        return true;
    }();
    (void)registered;
}

namespace snimkovna {

namespace {

// The sizes the build draws: those shown at 1x and twice each of them.
constexpr int kDrawnSizes[] = {16, 24, 32, 48, 64, 128, 256};

QImage drawnImage(int size)
{
    registerPictures();
    const QResource resource(QStringLiteral(":/snimkovna/icons/butterfly-%1.argb").arg(size));
    const qint64 expected = static_cast<qint64>(size) * size * 4;
    if (!resource.isValid() || resource.uncompressedSize() != expected)
        return {};
    // The build stores the pixels uncompressed: the image reads them where
    // they lie in the program, which keeps them until it ends.
    if (resource.compressionAlgorithm() == QResource::NoCompression &&
        reinterpret_cast<quintptr>(resource.data()) % alignof(quint32) == 0)
        return QImage(resource.data(), size, size, size * 4, QImage::Format_ARGB32_Premultiplied);
    const QByteArray pixels = resource.uncompressedData();
    const QImage view(reinterpret_cast<const uchar*>(pixels.constData()), size, size, size * 4,
                      QImage::Format_ARGB32_Premultiplied);
    return view.copy();
}

// Drawn from the SVG at build time into raw pixels: nothing to render or
// decode while the program starts. A size between the drawn ones comes from
// the next larger one, which keeps it sharp.
QImage imageOfPixels(int pixels)
{
    int source = kDrawnSizes[std::size(kDrawnSizes) - 1];
    for (const int drawn : kDrawnSizes) {
        if (drawn >= pixels) {
            source = drawn;
            break;
        }
    }
    const QImage image = drawnImage(source);
    if (image.isNull() || source == pixels)
        return image;
    return image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QPixmap butterflyPixmap(int size, qreal devicePixelRatio)
{
    const int pixels = static_cast<int>(std::lround(size * devicePixelRatio));
    QPixmap pixmap = QPixmap::fromImage(imageOfPixels(pixels));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon butterflyIcon()
{
    // Decoded once: the application and the window both ask for it at start.
    // Kept until exit on purpose, as pixmaps must not outlive the application
    // object in a static destructor.
    static const QIcon* const icon = [] {
        auto* made = new QIcon;
        const qreal ratio = qApp->devicePixelRatio();
        for (const int size : {32, 16, 128, 64, 24}) {
            made->addPixmap(butterflyPixmap(size));
            // The icon picks among its images by their pixels.
            if (ratio > 1)
                made->addPixmap(QPixmap::fromImage(imageOfPixels(static_cast<int>(std::lround(size * ratio)))));
        }
        return made;
    }();
    return *icon;
}

}  // namespace snimkovna
