// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A system call wrapper that reaches up into the safe copy.
#include "archive/copy/EntryMover.h"
