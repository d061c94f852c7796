// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What chooses folders in the window besides the user's own hand: the
// folders given at start (on the command line, or for the archive the one
// of the last move), a card that comes in while the window is open, and a
// drive that goes away. Every look at a disk here goes through
// FolderReader, off the window's thread; the trees then open the way to
// the folder as if the user had picked it in a combo box.

#include "ui/FolderReader.h"
#include "ui/MountWatch.h"
#include "ui/ShellNamespace.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace snimkovna {

class MainWindow;

// The way down from the Desktop to a located folder, as the user would
// take it: through the Desktop, the home folder, the drive under "Počítač"
// that holds it, else through "/".
ShellKeyPath keysForLocation(const FolderLocation& location);

// The folder a command-line argument names: a path as it is, a file:// URI
// (as a desktop may pass it) decoded to its path bytes.
std::string folderOfArgument(const std::string& argument);

// The archive folder of the last run that moved something, kept in the
// user's configuration ($XDG_CONFIG_HOME/snimkovna/snimkovna.conf); nothing
// when none is kept or the file cannot be read.
std::optional<std::string> rememberedArchiveFolder();
void rememberArchiveFolder(const std::string& folder);

class FolderChoices : public QObject {
    Q_OBJECT
public:
    explicit FolderChoices(MainWindow& window);
    ~FolderChoices() override;

    // The folders given at start, each chosen once it has been found; a
    // given one that is missing or no folder is said in the window's notice
    // for it. Without an archive folder, the remembered one is chosen when
    // it still is a folder, silently not when it is not.
    void chooseAtStart(const std::optional<std::string>& camera, const std::optional<std::string>& archive);

    // The window's run (a move, a route check) has ended: what the mount
    // table did meanwhile is taken in now.
    void runEnded();

    // Whether the camera side holds a choice of the user's: a click, a
    // keyboard move, a pick in the combo box, typed text, a folder given at
    // start. A card that comes in is chosen for the user only without one.
    bool cameraChosen() const { return cameraChosen_; }

    static const char* cardRemovedText();

private:
    enum Side { Camera = 0, Archive = 1 };
    // A folder given for one side at start, looked at on the pool; the
    // answers are taken in the sides' order, so that the notices come in
    // the order of the command line.
    struct StartFolder {
        bool asked = false;
        bool answered = false;
        std::string folder;
        bool sayWhenMissing = false;
        int userChoicesBefore = 0;
        FolderLocation location;
    };
    void choose(Side side, const std::string& folder, bool sayWhenMissing);
    void takeStartAnswers();
    void mountTableChanged();
    void lookForCard(const std::string& mountPoint);
    bool runGoing() const;
    int watchFor(std::unique_ptr<FolderSubscription> subscription);

    MainWindow& window_;
    MountWatch watch_;
    std::set<std::string> mounted_;
    bool cameraChosen_ = false;
    bool changedDuringRun_ = false;
    // The user's choices on each side so far: an answer that comes after a
    // newer choice of the user's is dropped.
    int userChoices_[2] = {0, 0};
    StartFolder start_[2];
    std::map<int, std::unique_ptr<FolderSubscription>> looking_;
    int nextLook_ = 0;
};

}  // namespace snimkovna
