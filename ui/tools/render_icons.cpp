// SPDX-License-Identifier: GPL-3.0-or-later
// Build step: draws the butterfly from its SVG in every size the program
// shows, as raw premultiplied ARGB32 pixels (native byte order, row after
// row), so that the program neither renders SVG nor decodes an image format
// while it starts.
//   snimkovna-render-icons PICTURE.svg OUTPUT-FOLDER SIZE...
// With --png NAME it draws the icons the desktop shows for the installed
// program instead: OUTPUT-FOLDER/SIZExSIZE/apps/NAME.png, as the icon
// theme's folders are laid out.
//   snimkovna-render-icons --png NAME PICTURE.svg OUTPUT-FOLDER SIZE...

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const char* const program = argv[0];
    QString pngName;
    if (argc > 2 && std::strcmp(argv[1], "--png") == 0) {
        pngName = QString::fromLocal8Bit(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s [--png NAME] PICTURE.svg OUTPUT-FOLDER SIZE...\n", program);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: cannot read %s\n", program, argv[1]);
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        if (!pngName.isEmpty()) {
            const QString apps = folder + QStringLiteral("/%1x%1/apps").arg(size);
            const QString file = apps + QLatin1Char('/') + pngName + QStringLiteral(".png");
            if (!QDir().mkpath(apps) || !image.save(file, "PNG")) {
                std::fprintf(stderr, "%s: cannot write %s\n", program, qPrintable(file));
                return 1;
            }
            continue;
        }
        const QString file = folder + QStringLiteral("/butterfly-%1.argb").arg(size);
        QFile out(file);
        const auto bytes = static_cast<qint64>(image.sizeInBytes());
        if (!out.open(QIODevice::WriteOnly)
            || out.write(reinterpret_cast<const char*>(image.constBits()), bytes) != bytes) {
            std::fprintf(stderr, "%s: cannot write %s\n", program, qPrintable(file));
            return 1;
        }
    }
    return 0;
}
