#include "ui/Pictures.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

// The picture lives in a static library, whose resources the linker does not
// register on its own.
static void registerPictures()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(snimkovna);
        return true;
    }();
    (void)registered;
}

namespace snimkovna {

QPixmap butterflyPixmap(int size)
{
    registerPictures();
    QSvgRenderer renderer(QStringLiteral(":/snimkovna/icons/snimkovna.svg"));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return QPixmap::fromImage(image);
}

QIcon butterflyIcon()
{
    QIcon icon;
    for (const int size : {32, 16, 128, 64, 24})
        icon.addPixmap(butterflyPixmap(size));
    return icon;
}

}  // namespace snimkovna
