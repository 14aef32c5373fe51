#include "foundation/ProcessObjects.h"

#include "platform/MessagePump.h"

constinit zx::CEvent g_AppStopEvent{zx::CEvent::ManualReset, false};
constinit zx::CEvent g_ModemOnlineEvent{zx::CEvent::ManualReset, false};

int WaitForHandlesPumping(zx::CEvent* const* handles, std::size_t count)
{
    for (;;) {
        if (!zx::PumpPendingMessages())
            return -1;
        if (!zx::HasMessagePumpHook())
            return zx::WaitForAny(handles, count, zx::kInfinite);
        // With a window to keep alive, look at the queue again every few
        // milliseconds; the hook handles what arrived meanwhile.
        int r = zx::WaitForAny(handles, count, 10);
        if (r >= 0)
            return r;
    }
}
