/*
 * Routes view and main-window posts to one process-wide sink kept in an atomic pointer, so one
 * thread may install it while others post.
 */
#include "platform/WindowMessages.h"

#include <atomic>

namespace zx
{
namespace
{
std::atomic<IWindowMessageSink*> g_sink{nullptr};
}

void SetWindowMessageSink(IWindowMessageSink* sink)
{
    g_sink.store(sink);
}

void PostViewMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    // The pointer is loaded once per post; while it is null, the message is dropped.
    if (IWindowMessageSink* sink = g_sink.load())
        sink->PostViewMessage(msg, wParam, lParam);
}

void PostMainWindowMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (IWindowMessageSink* sink = g_sink.load())
        sink->PostMainWindowMessage(msg, wParam, lParam);
}

}  // namespace zx
