// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures at a device pixel ratio above 1 (QT_SCALE_FACTOR, as set for
// this test): the butterfly and the folder icons have pixels of their own
// for it instead of their 1x pixels blown up.

#include "UiTestSupport.h"

#include "ui/Application.h"
#include "ui/MainWindow.h"
#include "ui/Pictures.h"
#include "ui/ShellFolderModel.h"
#include "ui/ShellNamespace.h"

#include <QImage>
#include <QTest>

#include <cmath>
#include <memory>

using namespace snimkovna;

namespace {

// A picture blown up from one of a lower resolution repeats each source
// pixel over a block; one drawn for its size has no such blocks. Counts
// the 2×2 blocks, aligned to the grid, that are not all one colour.
int mixedBlocks(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int mixed = 0;
    for (int y = 0; y + 1 < argb.height(); y += 2) {
        for (int x = 0; x + 1 < argb.width(); x += 2) {
            const QRgb first = argb.pixel(x, y);
            if (argb.pixel(x + 1, y) != first || argb.pixel(x, y + 1) != first || argb.pixel(x + 1, y + 1) != first)
                ++mixed;
        }
    }
    return mixed;
}

}  // namespace

Q_DECLARE_METATYPE(QIcon)

class ScaleTest : public QObject {
    Q_OBJECT
    qreal ratio = 1;

private slots:
    void initTestCase()
    {
        ratio = qApp->devicePixelRatio();
        QVERIFY2(ratio > 1, "run with QT_SCALE_FACTOR above 1");
    }

    void butterflyInTheWindowHasPixelsForTheRatio()
    {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QImage shown = form.butterfly()->grab().toImage();
        const int pixels = static_cast<int>(std::lround(128 * ratio));
        QCOMPARE(shown.size(), QSize(pixels, pixels));
        // Painted at 128 logical pixels, as at 1x.
        QCOMPARE(form.butterfly()->picture().deviceIndependentSize(), QSizeF(128, 128));
        QCOMPARE(form.butterfly()->picture().size(), QSize(pixels, pixels));
        QVERIFY(mixedBlocks(shown) > 0);
    }

    void iconsHavePixelsForTheRatio_data()
    {
        QTest::addColumn<QIcon>("icon");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("mode");
        QTest::newRow("window icon, 24") << butterflyIcon() << 24 << int(QIcon::Normal);
        QTest::newRow("window icon, 128") << butterflyIcon() << 128 << int(QIcon::Normal);
        QTest::newRow("folder") << shell::icon(ShellKind::Folder) << 16 << int(QIcon::Normal);
        QTest::newRow("opened folder") << shell::icon(ShellKind::Folder) << 16 << int(QIcon::Selected);
        QTest::newRow("computer") << shell::icon(ShellKind::Computer) << 16 << int(QIcon::Normal);
        QTest::newRow("drive") << shell::icon(ShellKind::Volume) << 16 << int(QIcon::Normal);
    }

    void iconsHavePixelsForTheRatio()
    {
        QFETCH(QIcon, icon);
        QFETCH(int, size);
        QFETCH(int, mode);
        const QPixmap pixmap = icon.pixmap(QSize(size, size), ratio, static_cast<QIcon::Mode>(mode));
        const int pixels = static_cast<int>(std::lround(size * ratio));
        QCOMPARE(pixmap.size(), QSize(pixels, pixels));
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
        QVERIFY(mixedBlocks(pixmap.toImage()) > 0);
    }
};

int main(int argc, char** argv)
{
    uitest::TestHome home;
    Application application(argc, argv);
    Application::setTitle(QStringLiteral("Snímkovna"));
    ScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "scale_test.moc"
