// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The places the folder pickers offer, read straight from the disk each time
// they are asked for: the Desktop, the home folder, the computer with its
// drives, and the subfolders of a folder.

#include "archive/Catalogue.h"
#include <QIcon>

#include "archive/Catalogue.h"
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace snimkovna {

// What an entry of a folder picker stands for. Only Computer is no folder.
enum class ShellKind { Desktop, Home, Computer, Volume, Folder };

// One step of an entry's way down from the Desktop: a folder by its name
// bytes under its parent, a drive by its mount point, the fixed entries by
// their kind alone.
struct ShellKey {
    ShellKind kind = ShellKind::Folder;
    std::string bytes;
    bool operator==(const ShellKey&) const = default;
};
using ShellKeyPath = std::vector<ShellKey>;

struct ShellFolderEntry {
    std::string name;  // bytes as on disk
    bool hasSubfolders = false;
};

namespace shell {

// The captions of the two roots of the folder trees, in the user's language.
inline const char* desktopCaption()
{
    return _("Desktop");
}
inline const char* computerCaption()
{
    return _("Computer");
}

// The user's desktop folder, or the home folder where there is none.
std::string desktopPath();
std::string homePath();
// The home folder gets an entry of its own only beside a real Desktop
// folder; where the Desktop is the home folder, it is listed once, as it.
bool homeHasOwnEntry();

// Text for the screen; bytes that are no UTF-8 show as replacement marks.
QString displayText(const std::string& bytes);

// "/" + name under the root, parent + "/" + name elsewhere.
std::string joinPath(const std::string& parent, const std::string& name);

// The names of the visible subfolders in the order the disk gives them, or
// nothing when the folder cannot be read. Plain POSIX: safe on any thread.
std::optional<std::vector<std::string>> folderNames(const std::string& path);

// The visible subfolders in natural order, or nothing when the folder
// cannot be read.
std::optional<std::vector<ShellFolderEntry>> listSubfolders(const std::string& path);

// Whether the folder holds at least one visible subfolder; an unreadable
// folder counts as having some, so that it gets its expand button and loses
// it only when opening it fails. Plain POSIX: safe on any thread.
bool hasSubfolders(const std::string& path);


// Natural order: letter case ignored, digit runs compared as numbers.
bool naturalLess(const QString& a, const QString& b);
// Names sorted in natural order, by sort keys made once per name.
std::vector<std::size_t> naturalOrder(const std::vector<std::string>& names);

// The icon of a kind of entry, drawn once from the desktop's theme (or the
// style's own) in the size the trees show, at the first use of its pixels.
QIcon icon(ShellKind kind);
// The same icon, drawn now.
QIcon drawnIcon(ShellKind kind);

}  // namespace shell
}  // namespace snimkovna
