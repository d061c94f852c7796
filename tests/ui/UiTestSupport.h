// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window tests share: a made-up home folder, a helper that answers
// the program's modal boxes, the main window on the screen, and ways to
// reach entries of the folder trees.

#include "ui/MainWindow.h"
#include "ui/ShellNamespace.h"

#include <QModelIndex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace snimkovna {
class FolderTree;
}

namespace uitest {

// A fresh home with a Desktop folder, set as HOME before the application
// object exists; removed at exit.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    const std::string& home() const { return home_; }
    const std::string& desktop() const { return desktop_; }

private:
    std::string home_;
    std::string desktop_;
};

extern TestHome* testHome;

void makeFolder(const std::string& path);
void removeTree(const std::string& path);
bool exists(const std::string& path);
void writeFile(const std::string& path, const std::string& content, int year, int month, int day);

// How a box is dismissed.
enum class Dismissal { Enter, Return, Escape, ClickOk, CloseBox };

// Whenever a modal box of the application is open, reads its text and
// dismisses it. The event loops of the boxes themselves drive it.
class BoxAnswerer : public QObject {
    Q_OBJECT
public:
    explicit BoxAnswerer(Dismissal how = Dismissal::Return);
    struct Box {
        QString title;
        QString text;
        bool stopIcon = false;
        QStringList buttons;
        bool firstButtonIsDefault = false;
        bool plainText = false;
        int textWidth = 0;
        bool busyPointer = false;  // the application's pointer while the box was open
    };
    std::vector<Box> boxes;
    QStringList texts() const;

private:
    void answer();
    Dismissal how_;
    QTimer timer_;
};

// The main window a test case works on, next to QObject in its test class.
class WindowUnderTest {
protected:
    // A new window in place of the last one, shown and exposed.
    void freshWindow();
    std::unique_ptr<snimkovna::MainWindow> form;
};

// Runs the event loop until the folder readers have nothing left to answer
// and what they answered has been taken in.
void settle();
// The tree's entry for a key path, reading what was not read yet and
// waiting for it; invalid when the tree does not list it.
QModelIndex reach(snimkovna::FolderTree* tree, const snimkovna::ShellKeyPath& keys);
// The tree follows a choice in its combo box, as FolderTree::followComboBox;
// true when it then has that entry selected.
bool follow(snimkovna::FolderTree* tree, const snimkovna::ShellKeyPath& keys);

// The tree's entry for a path under the Desktop ("Fotky/2012"), reading what
// was not read yet; invalid when the tree does not list it.
QModelIndex entryUnderDesktop(snimkovna::FolderTree* tree, const QString& relative);
// Clicks the entry as a user would, scrolling it into view first.
void clickEntry(snimkovna::FolderTree* tree, const QModelIndex& index,
                Qt::MouseButton button = Qt::LeftButton);
QStringList childCaptions(const QModelIndex& index);
// Lets queued work run to its end: an item editor commits on the next turn
// of the loop, and a rename goes to the disk on the turn after.
void drainEvents();

// QTest::qExec, except that a run whose command line names nothing (as
// CTest runs the program) leaves out the cases named in elsewhere: those
// that CTest runs in a process of their own, where what they set up comes
// before anything else in the process. Named on the command line, they run.
int runCasesLeavingOut(QObject& test, int argc, char** argv, const QStringList& elsewhere);

}  // namespace uitest
