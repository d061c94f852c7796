// SPDX-License-Identifier: GPL-3.0-or-later
// The window program started where no graphical session can be had: it
// says so in Czech, names the command-line program that does the same job,
// and ends with status 1 instead of Qt's abort.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString windowProgram;

}  // namespace

class NoDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void endsWithACzechNotice_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::newRow("nothing set") << QStringList{};
        QTest::newRow("x11 asked for, no DISPLAY") << QStringList{"QT_QPA_PLATFORM=xcb"};
        QTest::newRow("wayland asked for, no socket") << QStringList{"QT_QPA_PLATFORM=wayland"};
        QTest::newRow("wayland or x11, neither there") << QStringList{"QT_QPA_PLATFORM=wayland;xcb"};
        // Passes the first check, so Qt itself finds out that it cannot connect.
        QTest::newRow("DISPLAY names no X server") << QStringList{"DISPLAY=:4242", "QT_QPA_PLATFORM=xcb"};
    }

    void endsWithACzechNotice()
    {
        QFETCH(QStringList, settings);
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X4242")))
            QSKIP("an X server runs on display :4242");
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        // A home and a runtime folder of its own: no Wayland socket in it.
        environment.insert(QStringLiteral("HOME"), scratch.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path());
        for (const QString& setting : settings) {
            const qsizetype equals = setting.indexOf(QLatin1Char('='));
            environment.insert(setting.left(equals), setting.mid(equals + 1));
        }

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(windowProgram, {});
        QVERIFY(program.waitForStarted(-1));
        QVERIFY(program.waitForFinished(-1));
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(errors.contains(QStringLiteral("grafické sezení")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("snimkovna-move SLOŽKA_FOTOAPARÁTU SLOŽKA_ARCHIVU")),
                 qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral("Reinstalling")), qPrintable(errors));
    }
};

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-snimkovna [QtTest options]\n", argv[0]);
        return 2;
    }
    windowProgram = QString::fromLocal8Bit(argv[1]);
    argv[1] = argv[0];
    QCoreApplication application(argc, argv);
    NoDisplayTest test;
    return QTest::qExec(&test, argc - 1, argv + 1);
}

#include "no_display_test.moc"
