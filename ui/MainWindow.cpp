// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Unit1.h"

#include "archive/MoveRun.h"
#include "archive/RouteCheck.h"
#include "ui/Accessibility.h"
#include "ui/DarkPalette.h"
#include "ui/HandlerGuard.h"
#include "ui/Pictures.h"
#include "ui/WindowHost.h"

namespace snimkovna {

TForm1* Form1 = nullptr;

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

TForm1::TForm1(QWidget* parent) : TForm(parent)
{
    setWindowTitle(QStringLiteral("Snímkovna"));
    setWindowIcon(butterflyIcon());
    setFont(msSansSerif(11));
    resize(kClientWidth, kClientHeight);
    setCoveredArea(865, 325);

    QWidget* face = ClientArea();

    // Created in this order, so later ones lie over earlier ones where
    // their rectangles meet: the butterfly's wing over the title.
    Label1 = new TLabel(face);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(296, 56);
    Label1->setFont(tahoma(29, true));
    setForeground(Label1, QPalette::WindowText, Qt::black);
    Label1->setCaption(QStringLiteral("Snímkovna"));

    Image1 = new TImage(face);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(472, 40, 128, 128);
    Image1->setPicture(butterflyPixmap(128, devicePixelRatioF()));

    Label2 = new TLabel(face);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(328, 112);
    Label2->setFont(tahoma(13));
    Label2->setCaption(QStringLiteral("Vytvořil tým Snímkovny"));

    Button1 = new TButton(face);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(280, 168, 321, 81);
    Button1->setFont(tahoma(24, true));
    setForeground(Button1, QPalette::ButtonText, Qt::red);
    Button1->setText(QStringLiteral("-->>  Přesunout  -->>"));

    Button2 = new TButton(face);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(360, 264, 161, 25);
    Button2->setText(QStringLiteral("Zkontrolovat z kama kam"));

    GroupBox1 = new TGroupBox(face);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(16, 16, 241, 281);
    GroupBox1->setFont(tahoma(13, true));
    GroupBox1->setTitle(QStringLiteral(" Složka Fotoaparátu "));

    ShellTreeView1 = new TShellTreeView(GroupBox1);
    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setGeometry(16, 56, 209, 209);

    ShellComboBox1 = new TShellComboBox(GroupBox1);
    ShellComboBox1->setObjectName(QStringLiteral("ShellComboBox1"));
    ShellComboBox1->setGeometry(16, 24, 209, 25);
    ShellComboBox1->setShellTreeView(ShellTreeView1);

    GroupBox2 = new TGroupBox(face);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(624, 16, 241, 281);
    GroupBox2->setFont(tahoma(13, true));
    GroupBox2->setTitle(QStringLiteral(" Složka Arcvhivačního Disku "));

    ShellComboBox2 = new TShellComboBox(GroupBox2);
    ShellComboBox2->setObjectName(QStringLiteral("ShellComboBox2"));
    ShellComboBox2->setGeometry(16, 24, 209, 25);

    ShellTreeView2 = new TShellTreeView(GroupBox2);
    ShellTreeView2->setObjectName(QStringLiteral("ShellTreeView2"));
    ShellTreeView2->setGeometry(16, 56, 209, 209);
    ShellTreeView2->setShellComboBox(ShellComboBox2);

    Edit1 = new TEdit(face);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(16, 304, 241, 21);
    Edit1->setText(QStringLiteral("Připraveno."));

    Edit2 = new TEdit(face);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(624, 304, 241, 21);
    Edit2->setText(QStringLiteral("Připraveno."));

    setTabOrder(ShellTreeView1, ShellComboBox1);
    setTabOrder(ShellComboBox1, ShellComboBox2);
    setTabOrder(ShellComboBox2, ShellTreeView2);
    setTabOrder(ShellTreeView2, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, ShellTreeView1);
    ShellTreeView1->setFocus();

    connect(Button1, &QPushButton::clicked, this, guarded([this](bool) { Button1Click(Button1); }));
    connect(Button2, &QPushButton::clicked, this, guarded([this](bool) { Button2Click(Button2); }));

    describeForScreenReaders(*this);
    followWindowPalette(*this);
    centreOnScreen(kOuterWidth, kOuterHeight);
}

void TForm1::Button1Click(QObject*)
{
    TForm1Host host(*this);
    runMove(host);
}

void TForm1::Button2Click(QObject*)
{
    TForm1Host host(*this);
    runRouteCheck(host);
}

}  // namespace snimkovna
