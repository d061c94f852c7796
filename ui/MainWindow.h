// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: two folder pickers side by side, the move button and the
// check button between them, a status box under each side.

#include "ui/Controls.h"
#include "ui/TShellComboBox.h"
#include "ui/TShellTreeView.h"

#include <QObject>

namespace snimkovna {

class TForm1 : public TForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    TButton* Button1;
    TButton* Button2;
    TGroupBox* GroupBox1;
    TGroupBox* GroupBox2;
    TLabel* Label1;
    TImage* Image1;
    TLabel* Label2;
    TEdit* Edit1;
    TEdit* Edit2;
    TShellTreeView* ShellTreeView1;
    TShellComboBox* ShellComboBox1;
    TShellComboBox* ShellComboBox2;
    TShellTreeView* ShellTreeView2;

    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
};

// The one main window while the program runs.
extern TForm1* Form1;

}  // namespace snimkovna
