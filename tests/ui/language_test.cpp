// SPDX-License-Identifier: GPL-3.0-or-later
// The window in the language of the messages: CTest runs this program under
// a Czech, an English and the C locale, and with LANGUAGE=cs under an English
// LANG; SNIMKOVNA_EXPECTED_LANGUAGE says which texts it must show.
//   language_test (SNIMKOVNA_EXPECTED_LANGUAGE=cs|en)

#include "UiTestSupport.h"

#include "archive/MoveRun.h"
#include "archive/StayReason.h"
#include "ui/Application.h"
#include "ui/DesktopNotification.h"
#include "ui/MainWindow.h"
#include "ui/RunProgress.h"

#include <QAccessible>
#include <QTest>

#include <cstdlib>
#include <memory>

using namespace snimkovna;

namespace {

// Checks that the window's labels, its notices and its counted phrases come out in the language
// the test run asks for. Texts holds the expected strings of one language, and kCzech and kEnglish
// are its two fillings. Both tests get their table from expected() and compare it with what the
// program builds. The tables are filled by position, so a new field needs its string at the same
// place in both.
struct Texts {
    const char* moveButton;
    const char* routeCheckButton;
    const char* sourceFrame;
    const char* archiveFrame;
    const char* status;
    const char* moveButtonName;
    const char* closingNotice;
    const char* reason;
    const char* summaryLine;  // runSummaryLine(3, 1)
    const char* noneMoved;    // runSummaryLine(0, 5)
    const char* timeLeft;     // timeLeftText(125)
};

// The counts cover the three Czech plural forms: 1 snímek, 3 snímky, 5 snímků. The comparison is
// exact, down to the double spaces beside the arrows.
const Texts kCzech{"-->>  Přesunout  -->>", "Zkontrolovat z kama kam", " Složka Fotoaparátu ",
                   " Složka Arcvhivačního Disku ", "Připraveno.", "Přesunout", "Přesouvání Zkončilo",
                   "na archivačním disku není místo", "Přesunuty 3 snímky, na místě zůstal 1 snímek.",
                   "Žádný snímek nebyl přesunut, na místě zůstalo 5 snímků.", "zbývá asi 2 min"};
const Texts kEnglish{"-->>  Move  -->>", "Check source and destination", " Camera Folder ", " Archive Disk Folder ",
                     "Ready.", "Move", "The move is finished.", "no space left on the archive disk",
                     "3 pictures moved, 1 left in place.", "No pictures were moved, 5 left in place.",
                     "about 2 min left"};

class LanguageTest : public QObject {
    Q_OBJECT

    const Texts& expected() const
    {
        const char* language = std::getenv("SNIMKOVNA_EXPECTED_LANGUAGE");
        // Unset or anything but "cs" means English. QByteArray makes == compare the characters;
        // two plain char pointers would compare addresses.
        return language != nullptr && QByteArray(language) == "cs" ? kCzech : kEnglish;
    }

private slots:
    void theWindowSpeaksTheLanguageOfTheMessages()
    {
        const Texts& texts = expected();
        // A failed QVERIFY or QCOMPARE returns from the method at once; the unique_ptr destroys
        // the window then too.
        auto form = std::make_unique<MainWindow>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->moveButton()->text(), QString::fromUtf8(texts.moveButton));
        QCOMPARE(form->routeCheckButton()->text(), QString::fromUtf8(texts.routeCheckButton));
        QCOMPARE(form->sourceFrame()->title(), QString::fromUtf8(texts.sourceFrame));
        QCOMPARE(form->archiveFrame()->title(), QString::fromUtf8(texts.archiveFrame));
        QCOMPARE(form->sourceStatus()->text(), QString::fromUtf8(texts.status));
        QCOMPARE(form->archiveStatus()->text(), QString::fromUtf8(texts.status));
        // The accessible name is the bare word, "Move", without the arrows of the visible text
        // "-->>  Move  -->>".
        QCOMPARE(QAccessible::queryAccessibleInterface(form->moveButton())->text(QAccessible::Name),
                 QString::fromUtf8(texts.moveButtonName));
    }

    void theNoticesAndCountsToo()
    {
        const Texts& texts = expected();
        QCOMPARE(QString::fromUtf8(closingNotice()), QString::fromUtf8(texts.closingNotice));
        QCOMPARE(QString::fromStdString(stayReasonText(StayReason::NoSpace)), QString::fromUtf8(texts.reason));
        QCOMPARE(runSummaryLine(3, 1), QString::fromUtf8(texts.summaryLine));
        QCOMPARE(runSummaryLine(0, 5), QString::fromUtf8(texts.noneMoved));
        // 125 seconds are 2 min 5 s, and the text gives whole minutes: 2.
        QCOMPARE(timeLeftText(125), QString::fromUtf8(texts.timeLeft));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // Declared before the application, so it is built first and outlives it.
    uitest::TestHome home;
    Application application(argc, argv);
    LanguageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "language_test.moc"
