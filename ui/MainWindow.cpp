// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainWindow.h"

#include "archive/Catalogue.h"

#include "archive/MoveRun.h"
#include "archive/RouteCheck.h"
#include "ui/Accessibility.h"
#include "ui/DarkPalette.h"
#include "ui/HandlerGuard.h"
#include "ui/Pictures.h"
#include "ui/WindowHost.h"

#include <QAccessible>
#include <QProgressBar>

namespace snimkovna {

MainWindow* mainWindow = nullptr;

namespace {

// Outer size of the window as designed on a desktop whose sizeable frame is
// 8 pixels wide and whose title bar with its frame is 31 pixels high; the
// window manager adds its own frame around the client area.
constexpr int kOuterWidth = 897;
constexpr int kOuterHeight = 379;
constexpr int kClientWidth = kOuterWidth - 2 * 8;
constexpr int kClientHeight = kOuterHeight - 31 - 8;

void setForeground(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette pal = widget->palette();
    pal.setColor(role, colour);
    widget->setPalette(pal);
}

}  // namespace

const char* stopCaption()
{
    return _("Stop");
}

MainWindow::MainWindow(QWidget* parent) : FixedLayoutWindow(parent)
{
    setWindowTitle(QStringLiteral("Snímkovna"));
    setWindowIcon(butterflyIcon());
    setFont(msSansSerif(11));
    resize(kClientWidth, kClientHeight);
    setCoveredArea(865, 325);

    QWidget* face = clientArea();

    // Created in this order, so later ones lie over earlier ones where
    // their rectangles meet: the butterfly's wing over the title.
    titleLabel = new CaptionLabel(face);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->move(296, 56);
    titleLabel->setFont(tahoma(29, true));
    setForeground(titleLabel, QPalette::WindowText, Qt::black);
    titleLabel->setCaption(QStringLiteral("Snímkovna"));

    butterfly = new PictureWidget(face);
    butterfly->setObjectName(QStringLiteral("butterfly"));
    butterfly->setGeometry(472, 40, 128, 128);
    butterfly->setPicture(butterflyPixmap(128, devicePixelRatioF()));

    creditLabel = new CaptionLabel(face);
    creditLabel->setObjectName(QStringLiteral("creditLabel"));
    creditLabel->move(328, 112);
    creditLabel->setFont(tahoma(13));
    creditLabel->setCaption(QString::fromUtf8(_("Made by the Snímkovna team")));

    moveButton = new CommandButton(face);
    moveButton->setObjectName(QStringLiteral("moveButton"));
    moveButton->setGeometry(280, 168, 321, 81);
    moveButton->setFont(tahoma(24, true));
    setForeground(moveButton, QPalette::ButtonText, Qt::red);
    moveButton->setText(QString::fromUtf8(_("-->>  Move  -->>")));

    routeCheckButton = new CommandButton(face);
    routeCheckButton->setObjectName(QStringLiteral("routeCheckButton"));
    routeCheckButton->setGeometry(360, 264, 161, 25);
    routeCheckButton->setText(QString::fromUtf8(_("Check from where to where")));

    sourceFrame = new SideFrame(face);
    sourceFrame->setObjectName(QStringLiteral("sourceFrame"));
    sourceFrame->setGeometry(16, 16, 241, 281);
    sourceFrame->setFont(tahoma(13, true));
    sourceFrame->setTitle(QString::fromUtf8(_(" Camera Folder ")));

    sourceTree = new FolderTree(sourceFrame);
    sourceTree->setObjectName(QStringLiteral("sourceTree"));
    sourceTree->setGeometry(16, 56, 209, 209);

    sourceComboBox = new FolderComboBox(sourceFrame);
    sourceComboBox->setObjectName(QStringLiteral("sourceComboBox"));
    sourceComboBox->setGeometry(16, 24, 209, 25);
    sourceComboBox->setFolderTree(sourceTree);

    archiveFrame = new SideFrame(face);
    archiveFrame->setObjectName(QStringLiteral("archiveFrame"));
    archiveFrame->setGeometry(624, 16, 241, 281);
    archiveFrame->setFont(tahoma(13, true));
    archiveFrame->setTitle(QString::fromUtf8(_(" Archive Disk Folder ")));

    archiveComboBox = new FolderComboBox(archiveFrame);
    archiveComboBox->setObjectName(QStringLiteral("archiveComboBox"));
    archiveComboBox->setGeometry(16, 24, 209, 25);

    archiveTree = new FolderTree(archiveFrame);
    archiveTree->setObjectName(QStringLiteral("archiveTree"));
    archiveTree->setGeometry(16, 56, 209, 209);
    archiveTree->setFolderComboBox(archiveComboBox);

    sourceStatus = new StatusLine(face);
    sourceStatus->setObjectName(QStringLiteral("sourceStatus"));
    sourceStatus->setGeometry(16, 304, 241, 21);
    sourceStatus->setText(QString::fromUtf8(readyText()));

    archiveStatus = new StatusLine(face);
    archiveStatus->setObjectName(QStringLiteral("archiveStatus"));
    archiveStatus->setGeometry(624, 304, 241, 21);
    archiveStatus->setText(QString::fromUtf8(readyText()));

    runProgressBar = new QProgressBar(face);
    runProgressBar->setObjectName(QStringLiteral("runProgressBar"));
    runProgressBar->setGeometry(280, 304, 321, 21);
    runProgressBar->setTextVisible(true);
    runProgressBar->setAlignment(Qt::AlignCenter);
    runProgressBar->setRange(0, 1);
    runProgressBar->setValue(0);
    runProgressBar->setFormat(QString());
    runProgressBar->hide();

    stopButton = new CommandButton(face);
    stopButton->setObjectName(QStringLiteral("stopButton"));
    stopButton->setGeometry(360, 264, 161, 25);
    stopButton->setText(QString::fromUtf8(stopCaption()));
    // Input is held during a run: the mouse and a screen reader press it,
    // the keyboard has Esc.
    stopButton->setFocusPolicy(Qt::NoFocus);
    stopButton->hide();

    setTabOrder(sourceTree, sourceComboBox);
    setTabOrder(sourceComboBox, archiveComboBox);
    setTabOrder(archiveComboBox, archiveTree);
    setTabOrder(archiveTree, moveButton);
    setTabOrder(moveButton, routeCheckButton);
    setTabOrder(routeCheckButton, sourceTree);
    sourceTree->setFocus();

    connect(moveButton, &QPushButton::clicked, this, guarded([this](bool) { moveClicked(); }));
    connect(routeCheckButton, &QPushButton::clicked, this, guarded([this](bool) { routeCheckClicked(); }));

    describeForScreenReaders(*this);
    followWindowPalette(*this);
    centreOnScreen(kOuterWidth, kOuterHeight);
}

namespace {

// Names the host as the window's run for as long as it lives.
class ActiveRun {
public:
    ActiveRun(WindowHost*& slot, WindowHost& host) : slot_(slot) { slot_ = &host; }
    ~ActiveRun() { slot_ = nullptr; }
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;

private:
    WindowHost*& slot_;
};

}  // namespace

void MainWindow::moveClicked()
{
    if (activeHost_)
        return;
    WindowHost host(*this);
    const ActiveRun active(activeHost_, host);
    showRunControls(true);
    struct Hide {
        MainWindow* window;
        ~Hide() { window->showRunControls(false); }
    } hide{this};
    host.run([](ArchiveHost& runHost) { runMove(runHost); });
}

void MainWindow::routeCheckClicked()
{
    if (activeHost_)
        return;
    WindowHost host(*this);
    const ActiveRun active(activeHost_, host);
    host.run([](ArchiveHost& runHost) { runRouteCheck(runHost); });
}

void MainWindow::showRunControls(bool running)
{
    if (running == busy_)
        return;
    busy_ = running;
    routeCheckButton->setVisible(!running);
    stopButton->setEnabled(true);
    stopButton->setVisible(running);
    runProgressBar->setVisible(running);
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace snimkovna
