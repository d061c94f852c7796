#include "ui/Pictures.h"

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

// Drawn from the SVG at build time, one PNG for each size shown.
QPixmap butterflyPixmap(int size)
{
    registerPictures();
    QPixmap pixmap(QStringLiteral(":/snimkovna/icons/butterfly-%1.png").arg(size));
    if (pixmap.isNull() || pixmap.width() != size)
        pixmap = QPixmap(QStringLiteral(":/snimkovna/icons/butterfly-128.png"))
                     .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return pixmap;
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
