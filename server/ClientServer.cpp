#include "server/ClientServer.h"

#include <chrono>
#include <new>

#include "crypto/CCryptoProvider.h"
#include "foundation/CLogFile.h"
#include "processing/TransactionQueue.h"
#include "server/ClientSession.h"
#include "server/ClientSessionTexts.h"

ClientServer::ClientServer() : ClientServer(ClientServerSetup{}) {}

namespace
{
// How often the counts of quiet peers are looked for, at most.
constexpr std::uint32_t kSummaryPollMs = 1000;
constexpr std::uint32_t kMinSummaryPollMs = 10;
}  // namespace

ClientServer::ClientServer(const ClientServerSetup& setup)
    : setup_(setup), outsiderLines_(std::chrono::milliseconds(setup.limits.outsiderLogWindowMs))
{
    SetMaxConnections(kMaxClients);
    SetLoginRequired(true);
    // Without the thread, counts are still written with the next line noted.
    summaryThread_.Start([this] { SummaryThread(); });
}

ClientServer::~ClientServer()
{
    GoingOffline = true;
    StopAcceptThread();
    // The sessions end on GoingOffline within one receive wait (or their
    // current send's time-out); they use this object until then.
    WaitForConnectionThreads();
    stopSummary_.Set();
    summaryThread_.WaitForEnd(zx::kInfinite);
    WriteHeldCounts(outsiderLines_.TakeAllHeld());
}

namespace
{
constexpr std::size_t kMaxSuspects = 4096;
const char* const kOutsiderKinds[] = {SessionText::kKindConnect, SessionText::kKindGreeting,
                                      SessionText::kKindLoginAnswer, SessionText::kKindLoginError};

std::string OutsiderKey(const char* kind, const std::string& peerAddress)
{
    return std::string(kind) + " from " + peerAddress;
}
}  // namespace

bool ClientServer::IsSuspect(const std::string& peerAddress)
{
    std::lock_guard<std::mutex> hold(suspectLock_);
    auto it = suspects_.find(peerAddress);
    if (it == suspects_.end())
        return false;
    if (std::chrono::steady_clock::now() - it->second < std::chrono::milliseconds(setup_.limits.outsiderLogWindowMs))
        return true;
    suspects_.erase(it);
    return false;
}

void ClientServer::NoteFailedLogin(const std::string& peerAddress)
{
    if (setup_.limits.outsiderLogWindowMs == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    bool already;
    {
        std::lock_guard<std::mutex> hold(suspectLock_);
        already = suspects_.count(peerAddress) != 0;
        if (!already && suspects_.size() >= kMaxSuspects) {
            const auto window = std::chrono::milliseconds(setup_.limits.outsiderLogWindowMs);
            for (auto it = suspects_.begin(); it != suspects_.end();)
                it = now - it->second >= window ? suspects_.erase(it) : std::next(it);
            if (suspects_.size() >= kMaxSuspects) {
                auto oldest = suspects_.begin();
                for (auto it = suspects_.begin(); it != suspects_.end(); ++it)
                    if (it->second < oldest->second)
                        oldest = it;
                suspects_.erase(oldest);
            }
        }
        suspects_[peerAddress] = now;
    }
    if (already)
        return;
    // The lines of this first failure were written; from here on its kinds
    // are counted, not written a second time.
    std::vector<CLogSummary::Held> due;
    for (const char* kind : kOutsiderKinds) outsiderLines_.Note(OutsiderKey(kind, peerAddress), due);
    WriteHeldCounts(due);
}

bool ClientServer::NoteOutsiderLine(const std::string& peerAddress, const char* kind)
{
    if (!IsSuspect(peerAddress))
        return true;
    std::vector<CLogSummary::Held> due;
    const bool writeNow = outsiderLines_.Note(OutsiderKey(kind, peerAddress), due);
    WriteHeldCounts(due);
    return writeNow;
}

void ClientServer::WriteHeldCounts(const std::vector<CLogSummary::Held>& held)
{
    for (const CLogSummary::Held& h : held) WriteLog(Log(), SessionText::kLogHeldBack, h.count, h.key.c_str());
}

void ClientServer::SummaryThread()
{
    std::uint32_t pollMs = setup_.limits.outsiderLogWindowMs;
    if (pollMs > kSummaryPollMs)
        pollMs = kSummaryPollMs;
    if (pollMs < kMinSummaryPollMs)
        pollMs = kMinSummaryPollMs;
    while (!stopSummary_.Wait(pollMs)) WriteHeldCounts(outsiderLines_.TakeDue());
}

int ClientServer::Start(int port)
{
    const int listened = Listen(port);
    if (listened != kListenOk)
        return listened;
    return StartAcceptThread();
}

CCryptoProvider& ClientServer::Crypto() const
{
    return setup_.crypto != nullptr ? *setup_.crypto : GetCryptoProvider();
}

TransactionQueue& ClientServer::Queue() const
{
    return setup_.queue != nullptr ? *setup_.queue : GetTransactionQueue();
}

CLogFile& ClientServer::Log() const
{
    return LogOrProcessLog(setup_.log);
}

TcpConnection* ClientServer::CreateConnection()
{
    return new (std::nothrow) ClientSession(*this);
}

void ClientServer::DeleteConnection(TcpConnection* connection)
{
    delete connection;
}
