// SPDX-License-Identifier: GPL-3.0-or-later
// The window as assistive technology and other eyes meet it: what Qt's
// accessible objects say about every control and about the notices, the
// window under a dark palette, and notices that fit their screen however
// long a folder name is.

#include "UiTestSupport.h"

#include "ui/Application.h"
#include "ui/ErrorDisplay.h"
#include "ui/MainWindow.h"
#include "ui/Notice.h"
#include "ui/RunProgress.h"
#include "ui/WindowHost.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cmath>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>

using namespace snimkovna;
using uitest::testHome;

// Drives a real main window and reads back what Qt reports about it, through accessible objects
// for the controls, run state and notices and through a grabbed image for the dark palette. Tests
// that need the window build it with freshWindow() and reach it through form, which cleanup()
// drops before the next test. Notices block their caller until they are dismissed, so a
// ModalReader has to exist before they are shown; it records them from a timer and closes them.
// The declaration below lets accessible roles be stored as a column of a test table.
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

// Turns a field name from the test table into the widget of the given window. The map is built on
// each call because the window differs from row to row. at() throws for an unknown name, so a new
// row in controls_data() needs an entry here as well.
QWidget* control(MainWindow& f, const QString& name)
{
    const std::map<QString, QWidget*> fields{
        {"moveButton", f.moveButton()}, {"routeCheckButton", f.routeCheckButton()},
        {"sourceFrame", f.sourceFrame()}, {"archiveFrame", f.archiveFrame()}, {"titleLabel", f.titleLabel()},
        {"butterfly", f.butterfly()}, {"creditLabel", f.creditLabel()}, {"sourceStatus", f.sourceStatus()},
        {"archiveStatus", f.archiveStatus()}, {"sourceTree", f.sourceTree()},
        {"sourceComboBox", f.sourceComboBox()}, {"archiveComboBox", f.archiveComboBox()},
        {"archiveTree", f.archiveTree()}};
    return fields.at(name);
}

// What the accessible object of the open modal box said, read while it is
// open; then the box is dismissed with Return.
struct ModalReading {
    // Stays NoRole when Qt has no accessible object for the box, which makes a role comparison
    // fail.
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    QStringList childNames;
    // Includes the window frame, so that it can be compared with the width the screen has
    // available.
    int boxWidth = 0;
    // The size and text of the label named noticeText; they stay zero and empty when the box has
    // no such label.
    int textWidth = 0;
    int textHeight = 0;
    QString text;
    int screenWidth = 0;
};

// Collects one reading per modal box, in the order the boxes open. The code showing a box is stuck
// in that box's own event loop, so the reading has to come from a timer that this loop serves.
class ModalReader : public QObject {
public:
    ModalReader()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalReader::read);
        // An interval of zero fires whenever the event loop has nothing else to do, so a box is
        // read soon after it appears without a guessed delay.
        timer_.start(0);
    }
    std::vector<ModalReading> readings;

private:
    void read()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // The timer also fires when no box is open, or before the box is shown; such ticks leave
        // no reading.
        if (!modal || !modal->isVisible())
            return;
        ModalReading reading;
        if (QAccessibleInterface* box = QAccessible::queryAccessibleInterface(modal)) {
            reading.role = box->role();
            reading.name = box->text(QAccessible::Name);
            reading.description = box->text(QAccessible::Description);
            // The text of a notice may sit in a child object and not on the box itself, so the
            // names of the direct children are kept too.
            for (int i = 0; i < box->childCount(); ++i) {
                if (QAccessibleInterface* child = box->child(i))
                    reading.childNames << child->text(QAccessible::Name);
            }
        }
        reading.boxWidth = modal->frameGeometry().width();
        if (auto* label = modal->findChild<QLabel*>(QStringLiteral("noticeText"))) {
            reading.textWidth = label->width();
            reading.textHeight = label->height();
            reading.text = label->text();
        }
        reading.screenWidth = modal->screen()->availableGeometry().width();
        // Stored before the key press below, because Return ends the box and the modal pointer
        // should not be used after that.
        readings.push_back(reading);
        QTest::keyClick(modal, Qt::Key_Return);
    }
    QTimer timer_;
};

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(QRgb a, QRgb b)
{
    // Relative luminance, 0 for black to 1 for white: each channel is scaled to 0..1, made linear
    // and weighted by how bright the eye finds it. For the dark window colour 0x35 a channel is 53
    // / 255 = 0.208, which becomes about 0.036.
    auto luminance = [](QRgb c) {
        auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White and
    // black give 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The best contrast against the background within a rectangle of the image.
double bestContrastIn(const QImage& image, const QRect& area, QRgb background)
{
    // The ratio of two equal colours. An area that lies wholly outside the image leaves it at 1
    // and so fails the thresholds of the callers.
    double best = 1;
    // Clipped because pixel() is valid just for coordinates inside the image. The loops below use
    // <= since bottom() and right() of a QRect are the last row and column within it.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrast(image.pixel(x, y), background));
    return best;
}

QPalette adwaitaDark()
{
    // As the Adwaita dark theme gives it through the platform theme.
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35);
    const QColor text(0xee, 0xee, 0xec);
    // All three groups get the same colours, so the result does not depend on whether the test
    // window happens to be active.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::Button, window);
        dark.setColor(group, QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::Text, text);
    }
    return dark;
}

}  // namespace

class AccessibilityTest : public QObject, public uitest::WindowUnderTest {
    Q_OBJECT

    QPalette desktopPalette_;

private slots:
    // Kept before any test changes the application's palette, so that there is something to go
    // back to.
    void initTestCase() { desktopPalette_ = QApplication::palette(); }

    // Runs after every test row, also when a check has left the test early. Without it a failure
    // in darkPalette() would leave the dark colours to the tests that follow.
    void cleanup()
    {
        form.reset();
        QApplication::setPalette(desktopPalette_);
    }

    // The field column is a key for control(). The described column asks just whether there is a
    // description, and the readOnly column is the accessible state, which is also set for the
    // plain labels.
    void controls_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("described");
        QTest::addColumn<bool>("readOnly");
        const QString camera = QStringLiteral("Složka fotoaparátu");
        const QString archive = QStringLiteral("Složka archivačního disku");
        // The tree, the combo box and the frame of one side share one name, so that a listener
        // knows the side whichever of them has the focus.
        QTest::newRow("source tree") << "sourceTree" << QAccessible::Tree << camera << true << false;
        QTest::newRow("source combo") << "sourceComboBox" << QAccessible::ComboBox << camera << true << false;
        QTest::newRow("archive combo") << "archiveComboBox" << QAccessible::ComboBox << archive << true << false;
        QTest::newRow("archive tree") << "archiveTree" << QAccessible::Tree << archive << true << false;
        QTest::newRow("source frame") << "sourceFrame" << QAccessible::Grouping << camera << false << false;
        QTest::newRow("archive frame") << "archiveFrame" << QAccessible::Grouping << archive << false << false;
        QTest::newRow("source status")
            << "sourceStatus" << QAccessible::EditableText << QStringLiteral("Stav složky fotoaparátu") << true << true;
        QTest::newRow("archive status")
            << "archiveStatus" << QAccessible::EditableText << QStringLiteral("Stav archivačního disku") << true << true;
        QTest::newRow("move button") << "moveButton" << QAccessible::Button << QStringLiteral("Přesunout") << true << false;
        QTest::newRow("check button") << "routeCheckButton" << QAccessible::Button
                                      << QStringLiteral("Zkontrolovat z kama kam") << true << false;
        QTest::newRow("title") << "titleLabel" << QAccessible::StaticText << QStringLiteral("Snímkovna") << false << true;
        QTest::newRow("butterfly") << "butterfly" << QAccessible::Graphic << QStringLiteral("Motýl") << false << false;
        QTest::newRow("credit") << "creditLabel" << QAccessible::StaticText << QStringLiteral("Vytvořil tým Snímkovny")
                                << false << true;
    }

    void controls()
    {
        QFETCH(QString, field);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QFETCH(bool, described);
        QFETCH(bool, readOnly);
        freshWindow();
        QAccessibleInterface* object = QAccessible::queryAccessibleInterface(control(*form, field));
        QVERIFY(object);
        QCOMPARE(object->role(), role);
        QCOMPARE(object->text(QAccessible::Name), name);
        QCOMPARE(!object->text(QAccessible::Description).isEmpty(), described);
        const QAccessible::State state = object->state();
        // The state members are single bits, so the value is cast to bool to compare like with
        // like.
        QCOMPARE(bool(state.readOnly), readOnly);
        // This branch concerns the two status fields: they keep the role of an editable text but
        // must say in their state, interfaces and description that they cannot be changed.
        if (role == QAccessible::EditableText) {
            QVERIFY(!state.editable);
            // The text is still there to be read, selected and copied.
            QAccessibleTextInterface* text = object->textInterface();
            QVERIFY(text);
            QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("Připraveno."));
            // Reading goes through the text interface checked above; the absence of this second
            // interface means that assistive technology is offered no way to alter the text.
            QVERIFY(!object->editableTextInterface());
            QVERIFY(object->text(QAccessible::Description).startsWith(QStringLiteral("Jen pro čtení")));
        }
        QVERIFY(!state.invisible);
    }

    // Named for their side, the combo boxes keep the chosen folder as their
    // value and open their list on request.
    void comboBoxValueAndList()
    {
        freshWindow();
        QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(form->sourceComboBox());
        QCOMPARE(combo->text(QAccessible::Value), form->sourceComboBox()->currentText());
        QVERIFY(!combo->text(QAccessible::Value).isEmpty());
        QVERIFY(combo->state().collapsed);
        QVERIFY(combo->childCount() >= 1);
        QCOMPARE(combo->child(0)->role(), QAccessible::List);
        QAccessibleActionInterface* actions = combo->actionInterface();
        QVERIFY(actions && actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        QVERIFY(combo->state().expanded);
        // Closes the list that the action opened, so that no popup is left when the test ends.
        form->sourceComboBox()->hidePopup();
    }

    // During a run a screen reader finds the window busy and a progress
    // bar with the count of pictures as its value; the value changes reach
    // it as events at the window's pace, never once per progress report.
    void progressBarAndBusyWindowDuringARun()
    {
        freshWindow();
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
        QCOMPARE(window->role(), QAccessible::Window);
        QVERIFY(!window->state().busy);
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->runProgressBar());
        QCOMPARE(bar->role(), QAccessible::ProgressBar);
        QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("Průběh přesouvání"));
        QVERIFY(bar->state().invisible);

        // Each new value of the bar is one value-change event for a screen
        // reader (Qt sends it from setValue), so the bar's changes are counted.
        int valueChanges = 0;
        connect(form->runProgressBar(), &QProgressBar::valueChanged, this, [&] { ++valueChanges; });
        constexpr std::size_t kReports = 20000;
        std::promise<void> gate;
        struct Reading {
            bool busy = false, visible = false, stopVisible = false;
            double value = -1, maximum = -1;
            QString text;
        } reading;
        QElapsedTimer runTime;
        QTimer look;
        look.setInterval(10);
        connect(&look, &QTimer::timeout, this, [&] {
            if (form->runProgressBar()->value() != 50)
                return;
            look.stop();
            QAccessibleValueInterface* value = bar->valueInterface();
            reading = {window->state().busy != 0, !bar->state().invisible,
                       !QAccessible::queryAccessibleInterface(form->stopButton())->state().invisible,
                       value->currentValue().toDouble(), value->maximumValue().toDouble(),
                       bar->text(QAccessible::Value)};
            gate.set_value();
        });
        form->showRunControls(true);
        {
            WindowHost host(*form);
            look.start();
            runTime.start();
            host.run([&](ArchiveHost& runHost) {
                MoveProgress progress;
                progress.entriesFound = 12;
                progress.currentName = "IMG_0008.jpg";
                progress.bytesTotal = 2 * kReports;
                for (std::size_t i = 0; i < kReports; ++i) {  // as the chunks of copies come
                    progress.entriesDone = i * 7 / kReports;
                    progress.bytesDone = i;
                    runHost.progress(progress);
                }
                progress.entriesDone = 7;
                progress.bytesDone = kReports;  // half the bytes: the bar's value
                runHost.progress(progress);
                gate.get_future().wait();
            });
        }
        form->showRunControls(false);
        const qint64 ranMs = runTime.elapsed();
        QVERIFY(reading.busy);
        QVERIFY(reading.visible);
        QVERIFY(reading.stopVisible);
        QAccessibleInterface* stop = QAccessible::queryAccessibleInterface(form->stopButton());
        QCOMPARE(stop->role(), QAccessible::Button);
        QCOMPARE(stop->text(QAccessible::Name), QStringLiteral("Zastavit"));
        QVERIFY(!stop->text(QAccessible::Description).isEmpty());
        QVERIFY(stop->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // The value is the share of the bytes, the text the count of pictures.
        QCOMPARE(reading.value, 50.0);
        QCOMPARE(reading.maximum, 100.0);
        QVERIFY2(reading.text.startsWith(QStringLiteral("8 z 12")), qPrintable(reading.text));
        QVERIFY(!window->state().busy);
        QVERIFY(valueChanges >= 1);
        QVERIFY2(valueChanges <= 2 + ranMs / RunProgress::kTitleIntervalMs,
                 qPrintable(QStringLiteral("%1 value changes in %2 ms").arg(valueChanges).arg(ranMs)));
    }

    void noticesAreAlertsWithTheirText_data()
    {
        QTest::addColumn<bool>("errorDisplay");
        QTest::newRow("notice") << false;
        QTest::newRow("error display") << true;
    }

    void noticesAreAlertsWithTheirText()
    {
        QFETCH(bool, errorDisplay);
        const QString text = QStringLiteral("Přesouvání Zkončilo");
        ModalReader reader;
        if (errorDisplay)
            showErrorDisplay(text.toStdString());
        else
            showNotice(text.toStdString());
        QCOMPARE(reader.readings.size(), std::size_t{1});
        const ModalReading& box = reader.readings.front();
        QCOMPARE(box.role, QAccessible::AlertMessage);
        QCOMPARE(box.name, QStringLiteral("Snímkovna"));
        // The text once, in the label: a screen reader reads an alert's
        // labels and then its description, which must not say it again.
        QVERIFY2(!box.description.contains(text), qPrintable(box.description));
        QVERIFY2(!box.childNames.filter(text).isEmpty(), qPrintable(box.childNames.join('|')));
    }

    // A folder name of 200 characters in the route notice, and a word far
    // wider than the screen: the box stays within the screen, and the text
    // is broken into lines, none of it left out.
    void noticesFitTheScreen()
    {
        const std::string longName(200, 'a');
        const std::string source = testHome->desktop() + "/" + longName;
        uitest::makeFolder(source);
        freshWindow();
        // Selects the long-named folder, so that its name becomes part of the route notice opened
        // below.
        QVERIFY(uitest::follow(form->sourceTree(),
            {{ShellKind::Desktop, {}}, {ShellKind::Folder, longName}}));
        // The height of one line in the font of message boxes, the unit for telling wrapped text
        // from a single line.
        const int lineHeight = QFontMetrics(QApplication::font("QMessageBox")).height();
        ModalReader reader;
        form->routeCheckClicked();
        // Has no blank at which it could be wrapped, so the break must come inside the word.
        showNotice(std::string(4000, 'x'));
        showNotice("krátký text");
        QCOMPARE(reader.readings.size(), std::size_t{3});
        for (std::size_t i = 0; i < 2; ++i) {
            const ModalReading& box = reader.readings[i];
            QVERIFY2(box.boxWidth <= box.screenWidth, qPrintable(QString::number(box.boxWidth)));
            QVERIFY(box.textHeight >= 2 * lineHeight);
            // Wider than half the screen: a long word widens the box as far
            // as the screen lets it.
            QVERIFY(box.textWidth > box.screenWidth / 2);
        }
        QVERIFY(reader.readings[0].text.contains(QString::fromStdString(longName)));
        // The counter-check: a short text stays at exactly one line, so the two tall boxes above
        // owe their height to wrapping.
        QCOMPARE(reader.readings[2].textHeight, lineHeight);
        uitest::removeTree(source);
    }

    // The two rows differ in order: a window built under the dark palette, and one that has to
    // follow a change while it is open.
    void darkPalette_data()
    {
        QTest::addColumn<bool>("beforeWindow");
        QTest::newRow("dark at start") << true;
        QTest::newRow("switched to dark") << false;
    }

    // The title in the palette's text colour on the dark window colour, and
    // the butterfly's antennae set off from it.
    void darkPalette()
    {
        QFETCH(bool, beforeWindow);
        if (beforeWindow)
            QApplication::setPalette(adwaitaDark());
        freshWindow();
        if (!beforeWindow)
            QApplication::setPalette(adwaitaDark());
        // Lets the palette change reach the widgets before the picture is taken.
        uitest::drainEvents();
        const QImage face = form->clientArea()->grab().toImage();
        // A spot expected to be bare window; the next line proves it, so the contrasts below are
        // measured against the true background.
        const QRgb background = face.pixel(272, 10);
        QCOMPARE(QColor(background), QColor(0x35, 0x35, 0x35));
        QCOMPARE(form->titleLabel()->palette().color(QPalette::WindowText), QColor(0xee, 0xee, 0xec));
        // The part of the title left of the butterfly, whose white spots
        // would stand out on their own.
        const QRect title1(form->titleLabel()->geometry().topLeft(),
                           QPoint(form->butterfly()->x() - 1, form->titleLabel()->geometry().bottom()));
        // Ends one pixel short of the butterfly's left edge. The palette's text colour reaches
        // about 10.6 on this background, while black would stay near 1.7, so the limit of 7 tells
        // the two apart.
        const double title = bestContrastIn(face, title1, background);
        QVERIFY2(title >= 7, qPrintable(QString::number(title)));
        // Around the tips of the antennae, drawn in a dark brown.
        const QPoint picture = form->butterfly()->pos();
        for (const QPoint tip : {QPoint(44, 20), QPoint(84, 20)}) {
            // A square of 11 pixels centred on the tip, to allow for smoothed edges: for (44, 20)
            // it covers 39 to 49 across and 15 to 25 down, counted from the picture's corner.
            const double antenna = bestContrastIn(face, QRect(picture + tip - QPoint(5, 5), QSize(11, 11)), background);
            QVERIFY2(antenna >= 3, qPrintable(QString::number(antenna)));
        }

        // And back: black on the light window colour, as designed.
        QApplication::setPalette(desktopPalette_);
        uitest::drainEvents();
        QCOMPARE(form->titleLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
};

int main(int argc, char** argv)
{
    // Built first and therefore destroyed last, after the test with its window and the
    // application. The title set below is the name that the notices are expected to carry.
    uitest::TestHome home;
    Application application(argc, argv);
    Application::setTitle(QStringLiteral("Snímkovna"));
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "accessibility_test.moc"
