#pragma once
// Messages the worker threads post to the view and the main window. The
// windowed shell installs a sink that forwards them to the live widgets (and
// drops them once those are gone); headless, posting drops them.

#include <cstdint>

namespace zx
{

inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_APP = 0x8000;
inline constexpr unsigned WM_START_INTERFACES = WM_APP + 1;
inline constexpr unsigned WM_UPDATE_STATUS = WM_APP + 2;
inline constexpr unsigned WM_QUERY_STOP = WM_APP + 3;
inline constexpr unsigned WM_TRAFFIC_IP_SEND = WM_APP + 4;
inline constexpr unsigned WM_TRAFFIC_IP_REPLY = WM_APP + 5;
inline constexpr unsigned WM_TRAFFIC_DIAL_SEND = WM_APP + 6;
inline constexpr unsigned WM_TRAFFIC_DIAL_REPLY = WM_APP + 7;
inline constexpr unsigned WM_SHOW_OFFLINE = WM_APP + 8;
inline constexpr unsigned WM_TRAY_NOTIFY = WM_APP + 9;

class IWindowMessageSink
{
public:
    virtual ~IWindowMessageSink() = default;
    virtual void PostViewMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    virtual void PostMainWindowMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// The sink lives for the whole process once installed; nullptr removes it.
void SetWindowMessageSink(IWindowMessageSink* sink);
// Posting never blocks and never fails visibly: without a sink it is dropped.
void PostViewMessage(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
void PostMainWindowMessage(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

}  // namespace zx
