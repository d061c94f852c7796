// SPDX-License-Identifier: GPL-3.0-or-later
// A window that reaches past the run into how the card is read.
#include "archive/MoveRun.h"
#include "archive/card/ReadAhead.h"
