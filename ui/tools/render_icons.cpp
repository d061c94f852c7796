// SPDX-License-Identifier: GPL-3.0-or-later
// Build step: draws the butterfly from its SVG in every size the program
// shows, as raw premultiplied ARGB32 pixels (native byte order, row after
// row), so that the program neither renders SVG nor decodes an image format
// while it starts.
//   snimkovna-render-icons PICTURE.svg OUTPUT-FOLDER SIZE...

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PICTURE.svg OUTPUT-FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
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
        const QString file = folder + QStringLiteral("/butterfly-%1.argb").arg(size);
        QFile out(file);
        const auto bytes = static_cast<qint64>(image.sizeInBytes());
        if (!out.open(QIODevice::WriteOnly)
            || out.write(reinterpret_cast<const char*>(image.constBits()), bytes) != bytes) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}
