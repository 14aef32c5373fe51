/*
 * Keeps one process-wide hook behind a mutex. PumpPendingMessages copies it under the lock and
 * calls the copy outside it, so the hook itself may call SetMessagePumpHook without deadlock.
 */
#include "platform/MessagePump.h"

#include <mutex>

namespace zx
{
namespace
{
std::mutex g_hookMutex;
std::function<bool()> g_hook;
}  // namespace

void SetMessagePumpHook(std::function<bool()> hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

bool HasMessagePumpHook()
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return static_cast<bool>(g_hook);
}

bool PumpPendingMessages()
{
    std::function<bool()> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    return hook ? hook() : true;
}

}  // namespace zx
