// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a host may ask of a move run in progress from outside it, for the
// hosts to include instead of reaching into the floors below the run:
//
// - the stop request: requestCancel() (async-signal-safe, for a signal
//   handler), cancelRequested(), clearCancelRequest() before a new run;
// - which disk the run waits on: waitingOn(), a Medium, from any thread.
//
// Both live in base/, where the copy itself looks at them between its
// chunks and notes them before each call that may wait.

#include "archive/base/CancelRequest.h"
#include "archive/base/WaitingOn.h"
