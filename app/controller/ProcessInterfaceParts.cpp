/*
 * Connects the interface controller to the process's real parts. Thin adapters forward each
 * interface call to the WorldPay processor, the POS client server, the dial-backup link and the
 * process-wide transaction queue. ProcessTiming supplies sleeping, a millisecond tick and the
 * session grace, which the environment can only shorten. ProcessInterfaceParts assembles one set
 * of these parts, plus the callbacks for dial backup and batch bookkeeping.
 */
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/controller/CPipeServerThread.h"
#include "app/controller/InterfaceParts.h"
#include "app/controller/ShellTexts.h"
#include "foundation/TextHelpers.h"
#include "hostmsg/SynchroBatch.h"
#include "links/CDialBackup.h"
#include "platform/Thread.h"
#include "processing/CTransactionDialQueue.h"
#include "processing/CWorldPayProcessor.h"
#include "processing/ProcessingRunFlags.h"
#include "processing/TransactionQueue.h"
#include "server/ClientServer.h"

namespace
{

// The WorldPay processing object on the process-wide queue, endpoint pair
// and security interface.
class CWorldPayHostProcessing : public IHostProcessing
{
public:
    bool Start() override { return processor_.Start(); }
    void Stop() override { processor_.Stop(); }
    std::string GetErrorText() const override { return processor_.GetErrorText(); }
    std::string GetErrorCause() const override { return processor_.GetErrorCause(); }

private:
    CWorldPayProcessor processor_;
};

// The POS client server on port 9000.
class CPosClientServer : public IClientServerLink
{
public:
    int SetMaxConnections(int n) override { return server_.SetMaxConnections(n); }
    int Start() override { return server_.Start(ClientServer::kDefaultPort); }
    std::string GetStartErrorText() const override
    {
        // A listen error of 0 means there is nothing to report, so an empty cause is returned;
        // otherwise the port and the system's text are combined.
        const int e = server_.GetListenError();
        return e == 0 ? std::string()
                      : FormatText(ShellTexts::kClientServerCause, server_.GetListenPort(), std::strerror(e));
    }
    int StopAcceptThread() override { return server_.StopAcceptThread(); }
    unsigned GetConnectionCount() const override { return server_.GetConnectionCount(); }
    // This sets the server's public flag directly; it is not a call into the server.
    void SetGoingOffline() override { server_.GoingOffline = true; }

private:
    ClientServer server_;
};

// The dial-backup modem link on the process-wide queue, on the COM port's
// tty (zentrax.ini [Serial] COMn, else /dev/ttyS{n-1}).
class CModemDialBackup : public IDialBackupLink
{
public:
    bool Start(int comPort) override { return link_.Start(comPort); }
    void Stop() override { link_.Stop(); }
    std::string GetLastErrorText() const override { return link_.GetLastErrorText(); }
    std::string GetLastErrorCause() const override { return link_.GetLastErrorCause(); }

private:
    // queue_ is declared before link_, so it is constructed first and link_ is handed a finished
    // queue. It is also destroyed after link_, which holds a reference to it.
    CTransactionDialQueue queue_{GetTransactionQueue()};
    CDialBackup link_{queue_};
};

// Holds no state: every call goes to the process-wide queue.
class CProcessQueue : public IQueueAccess
{
public:
    void ClearQueue() override { GetTransactionQueue().ClearQueue(); }
    int QueuedCount() const override { return GetTransactionQueue().QueuedCount(); }
};

}  // namespace

std::uint32_t SessionGraceFromEnvironment()
{
    const char* text = std::getenv(kSessionGraceVariable);
    // Requiring a leading digit rejects an empty value, a sign and leading spaces. strtoull would
    // accept these, and it would turn "-5" into a huge number.
    if (text == nullptr || *text < '0' || *text > '9')
        return kSessionGraceMs;
    char* end = nullptr;
    errno = 0;
    const unsigned long long ms = std::strtoull(text, &end, 10);
    // Trailing text (for example "250ms"), an overflow, or a value above the built-in grace all
    // fall back to the default. The variable can therefore shorten the grace but never lengthen
    // it.
    if (*end != '\0' || errno != 0 || ms > kSessionGraceMs)
        return kSessionGraceMs;
    return static_cast<std::uint32_t>(ms);
}

ControllerTiming ProcessTiming()
{
    ControllerTiming t;
    t.sleep = [](std::uint32_t ms) { zx::SleepMs(ms); };
    // Steady-clock milliseconds are cut to 32 bits, so the tick wraps after 2^32 ms, about 49.7
    // days.
    t.tickCount = [] {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<std::uint32_t>(ms.count());
    };
    t.sessionGraceMs = SessionGraceFromEnvironment();
    return t;
}

InterfaceParts ProcessInterfaceParts()
{
    InterfaceParts parts;
    parts.processor = std::make_unique<CWorldPayHostProcessing>();
    parts.queue = std::make_unique<CProcessQueue>();
    // Each call makes a new server. nothrow new turns a failed allocation into an empty pointer
    // instead of an exception.
    parts.makeClientServer = []() -> std::unique_ptr<IClientServerLink> {
        return std::unique_ptr<IClientServerLink>(new (std::nothrow) CPosClientServer);
    };
    // This writes the process-wide flag g_DialBackupActive.
    parts.setDialBackupActive = [](bool on) { g_DialBackupActive = on; };
    parts.dialBackup = std::make_unique<CModemDialBackup>();
    parts.statusPipe = std::make_unique<CPipeServerThread>();
    parts.startBatchBookkeeping = [] { StartBatchBookkeeping(); };
    return parts;
}
