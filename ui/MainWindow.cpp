// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainWindow.h"

#include "archive/Catalogue.h"

#include "archive/MoveRun.h"
#include "archive/RouteCheck.h"
#include "ui/Accessibility.h"
#include "ui/DarkPalette.h"
#include "ui/FolderChoices.h"
#include "ui/HandlerGuard.h"
#include "ui/Pictures.h"
#include "ui/WindowHost.h"

#include <QAccessible>
#include <QBitmap>
#include <QImage>
#include <QRegion>
#include <QCheckBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScopedValueRollback>

namespace snimkovna {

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

// Each side's frame, status box and picker stand at the same places on
// either side, the side's left edge apart.
constexpr int kSourceLeft = 16;
constexpr int kArchiveLeft = 624;
// Where the check button stands, and the stop button in its stead.
constexpr QRect kSmallButtonPlace(360, 264, 161, 25);
// The run's options below the buttons, where the progress bar stands
// while a run goes on.
constexpr QRect kAllMediaPlace(280, 294, 321, 20);
constexpr QRect kVerifyCardPlace(280, 316, 321, 20);

// A control of the window, given its object name.
template <class Control>
Control* created(QWidget* parent, const char* name)
{
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

SideFrame* placedFrame(QWidget* face, const char* name, int left, const char* title)
{
    auto* frame = created<SideFrame>(face, name);
    frame->setGeometry(left, 16, 241, 281);
    frame->setFont(tahoma(13, true));
    // The title stands in the frame's line with a blank either side, as the
    // design draws it. That is layout, not text: the design's Czech carries
    // the blanks in its words, the English does not, and neither gets two.
    QString caption = QString::fromUtf8(title);
    if (!caption.startsWith(QLatin1Char(' ')))
        caption = QLatin1Char(' ') + caption;
    if (!caption.endsWith(QLatin1Char(' ')))
        caption += QLatin1Char(' ');
    frame->setTitle(caption);
    return frame;
}

// The tree and the combo box of a picker, placed inside its frame.
FolderTree* placedTree(SideFrame* frame, const char* name)
{
    auto* tree = created<FolderTree>(frame, name);
    tree->setGeometry(16, 56, 209, 209);
    return tree;
}

FolderComboBox* placedComboBox(SideFrame* frame, const char* name)
{
    auto* comboBox = created<FolderComboBox>(frame, name);
    comboBox->setGeometry(16, 24, 209, 25);
    return comboBox;
}

// Binds a picker's tree and combo box to each other once both are made:
// from then on each follows the other's choice, and the combo box shows the
// tree's selection at once. The tree's setter binds both ways, and so does
// the combo box's; both pickers are bound alike, whichever of their two
// controls was made first.
void bindPicker(FolderTree& tree, FolderComboBox& comboBox)
{
    tree.setFolderComboBox(&comboBox);
}

StatusLine* placedStatusBox(QWidget* face, const char* name, int left)
{
    auto* box = created<StatusLine>(face, name);
    box->setGeometry(left, 304, 241, 21);
    box->setText(QString::fromUtf8(readyText()));
    return box;
}

// The credit line reaches under the butterfly's wing (further in English
// than in Czech): it shows on the window's face and leaves every pixel of
// the picture's wing to the picture.
void keepOffPicture(QLabel& label, const PictureWidget& picture)
{
    label.setAutoFillBackground(false);
    const QImage image = picture.picture().toImage().scaled(picture.size(), Qt::IgnoreAspectRatio,
                                                            Qt::SmoothTransformation);
    QRegion wing(QBitmap::fromImage(image.createAlphaMask()));
    wing.translate(picture.pos() - label.pos());
    label.setMask(QRegion(label.rect()) - wing);
}

}  // namespace

const char* stopCaption()
{
    return _("Stop");
}

MainWindow::MainWindow(QWidget* parent) : FixedLayoutWindow(parent)
{
    // For as long as the window is being built: its first icon, the
    // Desktop's in the camera's tree, needs the image format plugins.
    // Nothing in this constructor changes the environment.
    const ImageFormatsAhead imageFormatsLoading;
    setWindowTitle(QStringLiteral("Snímkovna"));
    setWindowIcon(butterflyIcon());
    setFont(msSansSerif(11));
    resize(kClientWidth, kClientHeight);
    setCoveredArea(865, 336);

    // Created in this order, so later ones lie over earlier ones where
    // their rectangles meet: the butterfly's wing over the title.
    QWidget* face = clientArea();
    placeTitle(face);
    placeButtons(face);
    placeSourcePicker(face);
    placeArchivePicker(face);
    placeStatusBoxes(face);
    placeRunOptions(face);
    placeRunControls(face);
    setKeyboardOrder();

    folderChoices_ = new FolderChoices(*this);

    connect(moveButton_, &QPushButton::clicked, this, guarded([this](bool) { moveClicked(); }));
    connect(routeCheckButton_, &QPushButton::clicked, this, guarded([this](bool) { routeCheckClicked(); }));

    describeForScreenReaders(*this);
    followWindowPalette(*this);
    centreOnScreen(kOuterWidth, kOuterHeight);
}

void MainWindow::placeTitle(QWidget* face)
{
    titleLabel_ = created<CaptionLabel>(face, "titleLabel");
    titleLabel_->move(296, 56);
    titleLabel_->setFont(tahoma(29, true));
    setForeground(titleLabel_, QPalette::WindowText, Qt::black);
    titleLabel_->setCaption(QStringLiteral("Snímkovna"));

    butterfly_ = created<PictureWidget>(face, "butterfly");
    butterfly_->setGeometry(472, 40, 128, 128);
    butterfly_->setPicture(butterflyPixmap(128, devicePixelRatioF()));

    creditLabel_ = created<CaptionLabel>(face, "creditLabel");
    creditLabel_->move(328, 112);
    creditLabel_->setFont(tahoma(13));
    creditLabel_->setCaption(QString::fromUtf8(_("Made by the Snímkovna team")));
    keepOffPicture(*creditLabel_, *butterfly_);
}

void MainWindow::placeButtons(QWidget* face)
{
    moveButton_ = created<CommandButton>(face, "moveButton");
    moveButton_->setGeometry(280, 168, 321, 81);
    moveButton_->setFont(tahoma(24, true));
    setForeground(moveButton_, QPalette::ButtonText, Qt::red);
    moveButton_->setText(QString::fromUtf8(_("-->>  Move  -->>")));

    routeCheckButton_ = created<CommandButton>(face, "routeCheckButton");
    routeCheckButton_->setGeometry(kSmallButtonPlace);
    routeCheckButton_->setText(QString::fromUtf8(_("Check source and destination")));
}

void MainWindow::placeSourcePicker(QWidget* face)
{
    sourceFrame_ = placedFrame(face, "sourceFrame", kSourceLeft, _("Camera Folder"));
    sourceTree_ = placedTree(sourceFrame_, "sourceTree");
    sourceComboBox_ = placedComboBox(sourceFrame_, "sourceComboBox");
    bindPicker(*sourceTree_, *sourceComboBox_);
}

void MainWindow::placeArchivePicker(QWidget* face)
{
    archiveFrame_ = placedFrame(face, "archiveFrame", kArchiveLeft, _("Archive Disk Folder"));
    // The combo box first here, the tree first on the camera's side: the
    // design's order, in which a screen reader lists them too. The
    // keyboard's order is set apart.
    archiveComboBox_ = placedComboBox(archiveFrame_, "archiveComboBox");
    archiveTree_ = placedTree(archiveFrame_, "archiveTree");
    bindPicker(*archiveTree_, *archiveComboBox_);
}

void MainWindow::placeStatusBoxes(QWidget* face)
{
    sourceStatus_ = placedStatusBox(face, "sourceStatus", kSourceLeft);
    archiveStatus_ = placedStatusBox(face, "archiveStatus", kArchiveLeft);
}

void MainWindow::placeRunOptions(QWidget* face)
{
    // Off at start-up: without it a run takes the "*.jpg" pictures alone.
    allMediaBox_ = created<QCheckBox>(face, "allMediaBox");
    allMediaBox_->setGeometry(kAllMediaPlace);
    allMediaBox_->setText(QString::fromUtf8(_("Also move RAW, HEIC and videos")));
    allMediaBox_->setChecked(false);
    // Off at start-up: each picture is read off the card once.
    verifyCardBox_ = created<QCheckBox>(face, "verifyCardBox");
    verifyCardBox_->setGeometry(kVerifyCardPlace);
    verifyCardBox_->setText(QString::fromUtf8(_("Read each picture from the card twice")));
    verifyCardBox_->setChecked(false);
}

RunOptions MainWindow::runOptions() const
{
    RunOptions options;
    options.allMedia = allMediaBox_->isChecked();
    options.verifyCard = verifyCardBox_->isChecked();
    return options;
}

void MainWindow::placeRunControls(QWidget* face)
{
    runProgressBar_ = created<QProgressBar>(face, "runProgressBar");
    runProgressBar_->setGeometry(280, 304, 321, 21);
    runProgressBar_->setTextVisible(true);
    runProgressBar_->setAlignment(Qt::AlignCenter);
    runProgressBar_->setRange(0, 1);
    runProgressBar_->setValue(0);
    runProgressBar_->setFormat(QString());
    pacedForScreenReaders(*runProgressBar_);
    runProgressBar_->hide();

    stopButton_ = created<CommandButton>(face, "stopButton");
    stopButton_->setGeometry(kSmallButtonPlace);
    stopButton_->setText(QString::fromUtf8(stopCaption()));
    // Input is held during a run: the run's host gives the keyboard's Tab,
    // Shift+Tab, Space and Enter to the stop button and the bar, Esc stops
    // wherever the focus is.
    stopButton_->setFocusPolicy(Qt::TabFocus);
    runProgressBar_->setFocusPolicy(Qt::TabFocus);
    stopButton_->hide();
}

void MainWindow::setKeyboardOrder()
{
    setTabOrder(sourceTree_, sourceComboBox_);
    setTabOrder(sourceComboBox_, archiveComboBox_);
    setTabOrder(archiveComboBox_, archiveTree_);
    setTabOrder(archiveTree_, moveButton_);
    setTabOrder(moveButton_, routeCheckButton_);
    setTabOrder(routeCheckButton_, allMediaBox_);
    setTabOrder(allMediaBox_, verifyCardBox_);
    setTabOrder(verifyCardBox_, sourceTree_);
    sourceTree_->setFocus();
}

void MainWindow::moveClicked()
{
    if (activeHost_)
        return;
    const auto ended = qScopeGuard([this] { folderChoices_->runEnded(); });
    WindowHost host(*this);
    // The host is the window's run for as long as it lives; none was before.
    const QScopedValueRollback<WindowHost*> active(activeHost_, &host);
    // The run shows its controls once its start notice has been read; they
    // go again whatever ends it.
    const auto hide = qScopeGuard([this] { showRunControls(false); });
    const RunOptions options = runOptions();
    host.run([options](ArchiveHost& runHost) { runMove(runHost, options); });
    // The archive folder is chosen again at the next start.
    if (host.movedAny())
        rememberArchiveFolder(host.archiveFolderRead());
}

void MainWindow::routeCheckClicked()
{
    if (activeHost_)
        return;
    const auto ended = qScopeGuard([this] { folderChoices_->runEnded(); });
    WindowHost host(*this, WindowHost::Work::RouteCheck);
    const QScopedValueRollback<WindowHost*> active(activeHost_, &host);
    // A card that does not answer holds the check: it can be stopped as a
    // move can.
    showRunControls(true);
    const auto hide = qScopeGuard([this] { showRunControls(false); });
    const RunOptions options = runOptions();
    host.run([options](ArchiveHost& runHost) { runRouteCheck(runHost, options); });
}

void MainWindow::showRunControls(bool running)
{
    if (running == busy_)
        return;
    busy_ = running;
    // The focus where a screen reader says what can be done now: on the
    // stop while the run goes on, on the move button again once it is over.
    if (!running)
        moveButton_->setFocus(Qt::OtherFocusReason);
    routeCheckButton_->setVisible(!running);
    allMediaBox_->setVisible(!running);  // the progress bar stands there
    verifyCardBox_->setVisible(!running);
    runProgressBar_->setVisible(running);
    stopButton_->setEnabled(true);
    stopButton_->setVisible(running);
    if (running)
        stopButton_->setFocus(Qt::OtherFocusReason);
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace snimkovna
