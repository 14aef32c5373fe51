#pragma once
// A desktop for tests of the real program's window: a virtual X display
// (Xvfb) with a stacking window manager (openbox), and an X connection that
// looks at it from outside as a pager would: which windows there are, in
// which stacking order, what they ask of the window manager, and requests
// to raise or close a window.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestSupport.h"

namespace apptest
{

class XDesktop
{
public:
    XDesktop() = default;
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    ~XDesktop() { Stop(); }

    // Both programs installed: else a test that needs them is skipped.
    static bool Available() { return Installed(kXvfb) && Installed(kOpenbox); }

    // Starts the display on a free number and the window manager on it, in
    // `dir` (their output goes there). False with the reason on failure.
    bool Start(const std::string& dir, std::string* why)
    {
        for (int n = 90 + ::getpid() % 60; n < 250 && !c_; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (::access(socket.c_str(), F_OK) == 0 || ::access(lock.c_str(), F_OK) == 0)
                continue;
            display_ = ":" + std::to_string(n);
            xvfb_ = Spawn({kXvfb, display_, "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, dir, dir + "/xvfb.out");
            zxtest::WaitUntil(
                [&] {
                    if (zxproc::WaitExit(xvfb_, 0) >= 0)
                        return true;  // taken meanwhile: the next number
                    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
                    if (!xcb_connection_has_error(c)) {
                        c_ = c;
                        return true;
                    }
                    xcb_disconnect(c);
                    return false;
                },
                10000);
            if (!c_)
                EndProcess(xvfb_);
        }
        if (!c_) {
            *why = "no X display could be started";
            return false;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        wm_ = Spawn({kOpenbox}, dir, dir + "/openbox.out", {"DISPLAY=" + display_});
        if (!zxtest::WaitUntil([&] { return !Property32(root_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty(); },
                               10000)) {
            *why = "the window manager did not start";
            return false;
        }
        return true;
    }

    void Stop()
    {
        if (c_)
            xcb_disconnect(c_);
        c_ = nullptr;
        EndProcess(wm_);
        EndProcess(xvfb_);
    }

    const std::string& Display() const { return display_; }

    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }

    // A property of 32-bit items (windows, atoms, cardinals); empty when unset.
    std::vector<uint32_t> Property32(xcb_window_t w, const char* name, xcb_atom_t type)
    {
        std::vector<uint32_t> items;
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, Atom(name), type, 0, 1024), nullptr);
        if (r && r->format == 32) {
            auto* data = static_cast<uint32_t*>(xcb_get_property_value(r));
            items.assign(data, data + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return items;
    }

    std::string Title(xcb_window_t w)
    {
        std::string title;
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 0, 1024), nullptr);
        if (r)
            title.assign(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        std::free(r);
        return title;
    }

    // The managed windows of a process, bottom of the stack first.
    std::vector<xcb_window_t> StackOf(pid_t pid)
    {
        std::vector<xcb_window_t> own;
        for (uint32_t w : Property32(root_, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW)) {
            std::vector<uint32_t> p = Property32(w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
            if (!p.empty() && static_cast<pid_t>(p[0]) == pid)
                own.push_back(w);
        }
        return own;
    }

    xcb_window_t ActiveWindow()
    {
        std::vector<uint32_t> active = Property32(root_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return active.empty() ? 0 : active[0];
    }

    // Asks the window manager to activate (raise and focus) the window, as a
    // pager or a click on the window does.
    void Activate(xcb_window_t w) { ToRoot(w, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0}); }
    // Asks the window manager to close the window, as its title-bar button,
    // its menu or its close keystroke do.
    void RequestClose(xcb_window_t w) { ToRoot(w, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, 2, 0}); }
    // The close request a window manager sends the program itself.
    void SendDeleteWindow(xcb_window_t w)
    {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = Atom("WM_PROTOCOLS");
        e.data.data32[0] = Atom("WM_DELETE_WINDOW");
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

private:
    static constexpr const char* kXvfb = "/usr/bin/Xvfb";
    static constexpr const char* kOpenbox = "/usr/bin/openbox";

    static bool Installed(const char* path) { return ::access(path, X_OK) == 0; }
    static pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& out,
                       const std::vector<std::string>& env = {})
    {
        return zxproc::Spawn(argv, dir, out, env);
    }
    static void EndProcess(pid_t& pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        if (zxproc::WaitExit(pid, 5000) < 0) {
            ::kill(pid, SIGKILL);
            zxproc::WaitExit(pid, 5000);
        }
        pid = -1;
    }

    void ToRoot(xcb_window_t w, const char* type, std::vector<uint32_t> data)
    {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = Atom(type);
        for (std::size_t i = 0; i < data.size() && i < 5; ++i) e.data.data32[i] = data[i];
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

    std::string display_;
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

}  // namespace apptest
