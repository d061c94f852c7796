// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stop box for an error that ended a handler.

#include <string>

namespace snimkovna {

// The message as shown: a period is added when the last byte, taken
// unsigned, comes after "." in the code table.
std::string errorDisplayText(std::string message);

// Modal to the whole application; returns once the user has closed it.
void showErrorDisplay(const std::string& message);

}  // namespace snimkovna
