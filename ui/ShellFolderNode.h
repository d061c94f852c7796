// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One entry of the folder tree's model, shared by the model's reading of
// folders (ShellFolderModel.cpp) and its edits (ShellFolderEdits.cpp); no
// one else sees it.

#include "ui/FolderReader.h"
#include "ui/ShellFolderModel.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace snimkovna {

struct ShellFolderModel::Node {
    ShellKind kind = ShellKind::Folder;
    std::string key;   // name bytes of a folder, mount point of a drive
    std::string path;  // path text
    QString caption;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    bool read = false;        // children hold what was read
    bool loading = false;     // children hold the "Načítání…" row only
    bool placeholder = false;  // this is that row
    bool expandable = false;
    int row = 0;  // place among the parent's children, kept by renumber()

    // A reading of the subfolders under way, and for a first reading the
    // entries made from it by their place in the disk's order, so that the
    // probes that come in later find them. Cleared when a child goes.
    std::unique_ptr<FolderSubscription> listing;
    bool rereading = false;
    // Asked to read again while a reading was under way, which may have
    // come too early to see what changed.
    bool readAgain = false;
    std::vector<Node*> listed;
    std::size_t probesApplied = 0;
    // A look at the entry itself: a drive's statfs, the home folder's
    // subfolders.
    std::unique_ptr<FolderSubscription> probe;
    // A new folder being made in it, or its own rename.
    std::unique_ptr<FolderSubscription> change;
};

}  // namespace snimkovna
