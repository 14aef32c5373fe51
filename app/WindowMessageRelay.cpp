#include "app/WindowMessageRelay.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <deque>
#include <functional>
#include <mutex>

#include "app/CKPXView.h"
#include "platform/MessagePump.h"
#include "platform/WindowMessages.h"

namespace
{

// User-interface thread only.
QPointer<CKPXView> g_view;
QPointer<QWidget> g_frame;
// Set once the application was asked to quit: a pumping wait then ends.
bool g_quitting = false;

class CRelaySink : public zx::IWindowMessageSink
{
public:
    void PostViewMessage(unsigned msg, std::uintptr_t, std::intptr_t) override
    {
        Post([msg] {
            if (g_view)
                g_view->OnViewMessage(msg);
        });
    }
    void PostMainWindowMessage(unsigned msg, std::uintptr_t, std::intptr_t) override
    {
        Post([msg] {
            if (msg == zx::WM_CLOSE && g_frame)
                g_frame->close();
        });
    }
    void Shut()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
    }

    // Runs the oldest posted message (user-interface thread).
    void RunNext()
    {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty())
                return;
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        next();
    }

private:
    template <class F>
    void Post(F f)
    {
        // Posting only queues, so holding the lock never waits on the
        // user-interface thread. The message travels in our own queue, handed
        // over under our lock; the queued call carries nothing, because the
        // library frees it on whichever thread lets go of it last.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_ || !qApp)
            return;
        pending_.push_back(std::move(f));
        QMetaObject::invokeMethod(
            qApp, [] { RunNextPosted(); }, Qt::QueuedConnection);
    }
    static void RunNextPosted();

    std::mutex mutex_;
    bool open_ = false;
    std::deque<std::function<void()>> pending_;
};

CRelaySink& Sink()
{
    // Never destroyed: a late post from a worker finds it closed, not freed.
    static CRelaySink* sink = new CRelaySink;
    return *sink;
}

void CRelaySink::RunNextPosted()
{
    Sink().RunNext();
}

}  // namespace

void InstallWindowMessageRelay()
{
    Sink().Open();
    zx::SetWindowMessageSink(&Sink());
    g_quitting = false;
    if (qApp)
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { g_quitting = true; });
    zx::SetMessagePumpHook([] {
        if (!qApp || QThread::currentThread() != qApp->thread())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return !g_quitting;
    });
}

void ShutWindowMessageRelay()
{
    Sink().Shut();
    zx::SetMessagePumpHook(nullptr);
}

void SetViewWindow(CKPXView* view)
{
    g_view = view;
}

void SetFrameWindow(QWidget* frame)
{
    g_frame = frame;
}
