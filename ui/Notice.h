// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one way of telling the user something and waiting.

#include <string>

namespace snimkovna {

// A modal box with the application title, the text exactly as given (an
// "&" included) and one OK button; returns once it is dismissed, however.
void showNotice(const std::string& text);

}  // namespace snimkovna
