#pragma once
// Process-wide events and the pumping wait.
//
// The process-wide objects are built before the application starts, in this
// order, and destroyed in the reverse order at exit:
//   SecurityInterface, TransactionQueue, CHostAddressList, SynchroStanFile,
//   SynchroBatch, CParmSettingsStore, CCryptoProvider, g_AppStopEvent,
//   g_ModemOnlineEvent, then the application object.
// Each object is a function-local static behind an accessor in its own folder
// (for example GetTransactionQueue()); the program's entry calls the
// accessors in the order above before anything else, so construction follows
// that order and destruction reverses it. The two events are constant
// initialised: they exist before every other object and need no order.
//
// The daily log is not in the list: it is built on the first GetLogFile()
// and stops itself at exit before the objects above are destroyed, so a
// destructor that logs finds the log stopped and its entry is dropped.

#include <cstddef>

#include "platform/Event.h"

// Set while the host side is being stopped; cleared (by a pulse) when it
// starts again. Long-running work stops at its next check while it is set.
extern constinit zx::CEvent g_AppStopEvent;
// Signalled while the dial-backup modem holds a connected line to the host.
extern constinit zx::CEvent g_ModemOnlineEvent;

// Waits for any of the events while the calling thread's window messages go
// on being handled. The index of the signalled event, or -1 when the
// application was asked to quit. No time limit of its own.
int WaitForHandlesPumping(zx::CEvent* const* handles, std::size_t count);
