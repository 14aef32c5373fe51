/*
 * Runs the point-of-sale TCP server on top of TcpServer and stands between its sessions and the
 * log. Lines caused by peers that have not logged in go through OutsiderLog, and lines of
 * logged-in lanes go through CLogShares. Each Note method asks its throttle whether to write now,
 * and first writes any held-back counts the throttle returns as due. A summary thread writes due
 * counts on a short poll, and the destructor waits for every session before its final write.
 */
#include "server/ClientServer.h"

#include <algorithm>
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
// Floor of the poll, so that a window of 0 or a few milliseconds does not make the thread spin.
constexpr std::uint32_t kMinSummaryPollMs = 10;
}  // namespace

namespace
{
// The kinds of pre-login line that OutsiderLog keeps apart per peer address.
const std::vector<const char*> kOutsiderKinds = {SessionText::kKindConnect, SessionText::kKindGreeting,
                                                 SessionText::kKindLoginAnswer, SessionText::kKindLoginError};
}  // namespace

ClientServer::ClientServer(const ClientServerSetup& setup)
    : setup_(setup),
      outsiderLines_(std::chrono::milliseconds(setup.limits.outsiderLogWindowMs), kOutsiderKinds),
      laneLines_(std::chrono::milliseconds(setup.limits.laneLogWindowMs), setup.limits.laneLogBudget)
{
    // Defaults of 200 clients with a login required; the controller may still set the maximum
    // after construction.
    SetMaxConnections(kMaxClients);
    SetLoginRequired(true);
    // The lines the host side writes for a lane count against its share.
    Log().SetLaneGate(this);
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
    // Removed only once every session thread has ended, because host-side lines for a lane reach
    // this gate until then.
    Log().ClearLaneGate(this);
    stopSummary_.Set();
    summaryThread_.WaitForEnd(zx::kInfinite);
    // Runs after the summary thread is joined, so nothing else takes from the throttles; every
    // count still held is written, whether due or not.
    WriteHeldCounts(outsiderLines_.TakeAll());
    WriteLaneCounts(laneLines_.TakeAllHeld());
}

void ClientServer::NoteFailedLogin(const std::string& peerAddress)
{
    std::vector<OutsiderLog::Count> due;
    outsiderLines_.FailedLogin(peerAddress, due);
    WriteHeldCounts(due);
}

void ClientServer::NoteLogin(const std::string& peerAddress, const std::string& clientDesc, std::size_t preLoginBytes)
{
    outsiderLines_.LoggedIn(peerAddress);
    laneLines_.Open(clientDesc, peerAddress, preLoginBytes);
}

void ClientServer::NoteLaneLeft(const std::string& clientDesc)
{
    laneLines_.Leave(clientDesc);
}

void ClientServer::NoteLaneEnded(const std::string& clientDesc)
{
    std::vector<CLogShares::Held> held;
    laneLines_.Close(clientDesc, held);
    WriteLaneCounts(held);
}

bool ClientServer::LaneLineDue(const std::string& lane, std::size_t bytes)
{
    return NoteLaneLine(lane, bytes);
}

// Returns false without calling OutsiderLog when lane shares are on and NoteAddress refuses the
// address, so such a line is counted with the address's pool instead.
bool ClientServer::NoteOutsiderLine(const std::string& peerAddress, const char* kind)
{
    // While the lanes of the address that logged in lately have spent its
    // pool, their next connections' lines before the login are counted too.
    if (setup_.limits.laneLogWindowMs > 0 && setup_.limits.laneLogBudget > 0 && !laneLines_.NoteAddress(peerAddress))
        return false;
    std::vector<OutsiderLog::Count> due;
    const bool writeNow = outsiderLines_.Note(peerAddress, kind, due);
    WriteHeldCounts(due);
    return writeNow;
}

bool ClientServer::NoteLaneLine(const std::string& clientDesc, std::size_t bytes)
{
    // A zero window or budget turns lane shares off: every line is written and nothing is counted.
    if (setup_.limits.laneLogWindowMs == 0 || setup_.limits.laneLogBudget == 0)
        return true;
    std::vector<CLogShares::Held> due;
    const bool writeNow = laneLines_.Note(clientDesc, bytes, due);
    WriteLaneCounts(due);
    return writeNow;
}

void ClientServer::WriteLaneCounts(const std::vector<CLogShares::Held>& held)
{
    for (const CLogShares::Held& h : held) WriteLog(Log(), SessionText::kLogHeldBackLane, h.count, h.key.c_str());
}

void ClientServer::WriteHeldCounts(const std::vector<OutsiderLog::Count>& held)
{
    for (const OutsiderLog::Count& h : held) {
        // An empty key carries the count shared by the addresses that never logged in.
        if (h.key.empty())
            WriteLog(Log(), SessionText::kLogHeldBackNeverLoggedIn, h.count);
        else
            WriteLog(Log(), SessionText::kLogHeldBack, h.count, h.key.c_str());
    }
}

void ClientServer::SummaryThread()
{
    // The poll is the outsider window clamped to 10 to 1000 ms, then lowered to a shorter lane
    // window but never below 10 ms. For example, windows of 60000 and 10000 give 1000; a lane
    // window of 300 gives 300; a lane window of 4 gives 10.
    std::uint32_t pollMs = setup_.limits.outsiderLogWindowMs;
    if (pollMs > kSummaryPollMs)
        pollMs = kSummaryPollMs;
    if (pollMs < kMinSummaryPollMs)
        pollMs = kMinSummaryPollMs;
    if (setup_.limits.laneLogWindowMs > 0 && setup_.limits.laneLogWindowMs < pollMs)
        pollMs = std::max(setup_.limits.laneLogWindowMs, kMinSummaryPollMs);
    // Wait returns true once stopSummary_ is set, which ends the loop.
    while (!stopSummary_.Wait(pollMs)) {
        WriteHeldCounts(outsiderLines_.TakeDue());
        WriteLaneCounts(laneLines_.TakeDue());
    }
}

int ClientServer::Start(int port)
{
    const int listened = Listen(port);
    // Listen's failure code is returned unchanged, and no accept thread is started.
    if (listened != kListenOk)
        return listened;
    return StartAcceptThread();
}

CCryptoProvider& ClientServer::Crypto() const
{
    // A null member in the setup means the process-wide provider, looked up on each call.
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
    // Yields null instead of throwing when the session cannot be allocated.
    return new (std::nothrow) ClientSession(*this);
}

void ClientServer::DeleteConnection(TcpConnection* connection)
{
    delete connection;
}
