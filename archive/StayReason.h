// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How each reason an entry stayed is told: to the user, and to scripts.

#include "archive/base/StayReason.h"

#include <string>

namespace snimkovna {

std::string stayReasonText(StayReason reason);

// A short kebab-case code for the reason ("name-taken"), for scripts: it
// never changes once published, whatever happens to the text in any language.
std::string stayReasonCode(StayReason reason);

}  // namespace snimkovna
