// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Pictures.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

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

// Drawn from the SVG at build time into raw pixels, one image for each size
// shown: nothing to render or decode while the program starts.
QPixmap butterflyPixmap(int size)
{
    registerPictures();
    QFile file(QStringLiteral(":/snimkovna/icons/butterfly-%1.argb").arg(size));
    const qint64 expected = static_cast<qint64>(size) * size * 4;
    if (!file.open(QIODevice::ReadOnly) || file.size() != expected) {
        if (size == 128)
            return {};
        return butterflyPixmap(128).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const QByteArray pixels = file.readAll();
    const QImage view(reinterpret_cast<const uchar*>(pixels.constData()), size, size, size * 4,
                      QImage::Format_ARGB32_Premultiplied);
    return QPixmap::fromImage(view.copy());
}

QIcon butterflyIcon()
{
    // Decoded once: the application and the window both ask for it at start.
    // Kept until exit on purpose, as pixmaps must not outlive the application
    // object in a static destructor.
    static const QIcon* const icon = [] {
        auto* made = new QIcon;
        for (const int size : {32, 16, 128, 64, 24})
            made->addPixmap(butterflyPixmap(size));
        return made;
    }();
    return *icon;
}

}  // namespace snimkovna
