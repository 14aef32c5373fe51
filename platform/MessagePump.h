#pragma once
// Waits on the user-interface thread must keep its window messages flowing.
// The windowed shell installs a hook that handles the calling thread's
// pending messages; headless there is none and waits are plain waits.

#include <functional>

namespace zx
{

// The hook handles every message waiting for the calling thread and returns
// false when the application was asked to quit. It must return at once when
// the calling thread is not the one that owns windows.
void SetMessagePumpHook(std::function<bool()> hook);
bool HasMessagePumpHook();
// Runs the hook once; true (go on) when there is no hook.
bool PumpPendingMessages();

}  // namespace zx
