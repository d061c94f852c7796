// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the names on a card are read: which are the system's or a program's
// housekeeping, which name DCIM, a picture's stem and kind, and the order a
// person puts them in. ASCII letter case only: a card's names are bytes,
// and cameras write ASCII.

#include <string>

namespace snimkovna {

// A letter in ASCII upper case; any other byte as it is.
char upperAscii(char c);

// The same name but for ASCII letter case.
bool sameIgnoringCase(const std::string& a, const std::string& b);

// A name starting with a dot is the housekeeping of a system or a program
// (AppleDouble "._IMG_0001.JPG", Android's ".trashed-…", ".thumbnails"),
// never a picture; the two Windows folders are the file system's own.
bool hiddenOrSystem(const std::string& name);

// The name of a DCIM folder, in any letter case.
bool namesDcim(const std::string& name);

// The group of a name: its stem (the name up to its last dot) in ASCII
// upper case. Cameras write a picture's files under one stem.
std::string stemKey(const std::string& name);

// The kind a file is counted under: its name's extension in ASCII upper
// case ("CR2", "MOV"); "" for a name without one ("README", "name.").
std::string fileKind(const std::string& name);

// Names compared the way a person orders them: runs of digits by their
// value, the rest without regard to ASCII letter case; "9" before "10".
bool naturallyBefore(const std::string& a, const std::string& b);

}  // namespace snimkovna
