#include "server/ClientServer.h"

#include <chrono>
#include <new>

#include "crypto/CCryptoProvider.h"
#include "foundation/CLogFile.h"
#include "processing/TransactionQueue.h"
#include "server/ClientSession.h"
#include "server/ClientSessionTexts.h"

ClientServer::ClientServer() : ClientServer(ClientServerSetup{}) {}

namespace {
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

bool ClientServer::NoteOutsiderLine(const std::string& peerAddress, const char* kind)
{
    std::vector<CLogSummary::Held> due;
    const bool writeNow = outsiderLines_.Note(std::string(kind) + " from " + peerAddress, due);
    WriteHeldCounts(due);
    return writeNow;
}

void ClientServer::WriteHeldCounts(const std::vector<CLogSummary::Held>& held)
{
    for (const CLogSummary::Held& h : held)
        WriteLog(Log(), SessionText::kLogHeldBack, h.count, h.key.c_str());
}

void ClientServer::SummaryThread()
{
    std::uint32_t pollMs = setup_.limits.outsiderLogWindowMs;
    if (pollMs > kSummaryPollMs)
        pollMs = kSummaryPollMs;
    if (pollMs < kMinSummaryPollMs)
        pollMs = kMinSummaryPollMs;
    while (!stopSummary_.Wait(pollMs))
        WriteHeldCounts(outsiderLines_.TakeDue());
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
    return setup_.log != nullptr ? *setup_.log : GetLogFile();
}

TcpConnection* ClientServer::CreateConnection()
{
    return new (std::nothrow) ClientSession(*this);
}

void ClientServer::DeleteConnection(TcpConnection* connection)
{
    delete connection;
}
