#pragma once
// The TCP server for the point-of-sale clients: at most 200 logged-in
// clients at once, each served on its own thread by a ClientSession
// (greeting, challenge login, request loop, delivery of finished answers).
// Clients that have not logged in yet never take a lane's place (see
// TcpServer::SetLoginRequired), and what they make the log say is
// summarised per peer address and bounded overall (see OutsiderLog).
//
// The interface controller's order: construct, SetMaxConnections (200),
// Start (9000); at shut-down StopAcceptThread, set GoingOffline, wait until
// GetConnectionCount() is 0, then destroy (the destructor waits for every
// session thread as well).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CLogFile.h"
#include "foundation/CLogShares.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "server/OutsiderLog.h"
#include "server/TcpServer.h"

class CCryptoProvider;
class TransactionQueue;

// The session's time limits. The defaults are the production values; tests
// shorten them so that the real logic runs in milliseconds.
struct ClientSessionLimits {
    // From the greeting until the login message's ETX.
    std::uint32_t loginTimeoutMs = 30000;
    // The wait of each receive, in the login and in the request loop. The
    // request loop also wakes as soon as one of its transactions is
    // finished and answers it at once; this only bounds its sleep (the
    // going-offline flag is looked at at least this often).
    std::uint32_t receiveWaitMs = 1000;
    // Silence after the last message that ends a session.
    std::uint32_t idleTimeoutMs = 3600u * 1000u;
    // How long a leaving session waits for its transactions still in
    // processing, and its longest sleep meanwhile (a finished transaction
    // wakes it at once).
    std::uint32_t pendingWaitMs = 300u * 1000u;
    std::uint32_t pendingPollMs = 100;
    // The login message is cut off (answered 2002) beyond this many bytes:
    // a real one is a few hundred.
    std::uint32_t maxLoginText = 4096;
    // Lines that a client who has not logged in causes (its connect line,
    // the greeting, the login answers) are written once a window per peer
    // address and kind; the rest are counted and the count written once the
    // window has passed. Addresses that never logged in share one budget of
    // lines a window besides (OutsiderLog). 0 writes every line.
    std::uint32_t outsiderLogWindowMs = 60u * 1000u;
    // The lines a logged-in lane causes (its requests, the answers sent to
    // it, the responses built for it on the host side) share a budget of
    // bytes a window, its own; in its first moments, also its address's
    // pool (CLogShares). Beyond it they are counted, and the count written
    // once the window has passed or the session ends. A sale costs at most
    // four lines of some 4 KB each (BoundLogText), so a lane selling once a
    // second stays far below it; an address whose lanes log in again and
    // again writes its pool a window. 0 writes every line.
    std::uint32_t laneLogWindowMs = 10u * 1000u;
    std::uint32_t laneLogBudget = 192u * 1024u;
};

// What the sessions use; null members mean the process-wide objects.
struct ClientServerSetup {
    CCryptoProvider* crypto = nullptr;
    TransactionQueue* queue = nullptr;
    CLogFile* log = nullptr;
    ClientSessionLimits limits;
};

class ClientServer : public TcpServer, private CLogLaneGate
{
public:
    static constexpr int kDefaultPort = 9000;
    static constexpr int kMaxClients = 200;

    ClientServer();
    explicit ClientServer(const ClientServerSetup& setup);
    // Sets GoingOffline, stops the accept thread and waits, without a time
    // limit, until every session has ended.
    ~ClientServer() override;

    // Listens on the port (the default backlog, any address) and starts the accept
    // thread: 0 when running; Listen's code (2 to 4) unchanged; 1 when the
    // accept thread did not start. Port 0 takes an ephemeral port (GetPort).
    int Start(int port = kDefaultPort);

    // Read by each session as it is created.
    const ClientServerSetup& GetSetup() const { return setup_; }
    CCryptoProvider& Crypto() const;
    TransactionQueue& Queue() const;
    CLogFile& Log() const;

    // For a line that a client who has not logged in caused: true when it is
    // to be written now, false when it was counted instead. Any counts that
    // are due are written first. `kind` names the line in the count. Only a
    // peer address whose connection ended without a login within the window
    // is summarised, and the addresses that never logged in are held to a
    // budget once one of them has failed: lanes that log in keep every line,
    // except that the lines of a new connection from an address whose pool
    // of the log is spent are counted with the address.
    bool NoteOutsiderLine(const std::string& peerAddress, const char* kind);
    // A connection from the address ended without a login.
    void NoteFailedLogin(const std::string& peerAddress);
    // A connection from the address logged in, as the lane `clientDesc`,
    // after lines of `preLoginBytes`: from now on its lines count against its
    // share of the log.
    void NoteLogin(const std::string& peerAddress, const std::string& clientDesc, std::size_t preLoginBytes);
    // For a line of `bytes` that a logged-in lane causes, on any thread:
    // true when it is within the lane's share and to be written now, false
    // when it was counted instead. Any counts that are due are written first.
    bool NoteLaneLine(const std::string& clientDesc, std::size_t bytes);
    // The lane's client has gone while its session still works through
    // what it sent: its share is not refilled any more.
    void NoteLaneLeft(const std::string& clientDesc);
    // The session of a lane that logged in has ended: its count of held
    // lines is written and it leaves the share table.
    void NoteLaneEnded(const std::string& clientDesc);

protected:
    TcpConnection* CreateConnection() override;
    void DeleteConnection(TcpConnection* connection) override;

private:
    void WriteHeldCounts(const std::vector<OutsiderLog::Count>& held);
    void WriteLaneCounts(const std::vector<CLogShares::Held>& held);
    bool LaneLineDue(const std::string& lane, std::size_t bytes) override;
    // Writes the counts of peers that went quiet, a window after their last
    // line.
    void SummaryThread();

    const ClientServerSetup setup_;
    OutsiderLog outsiderLines_;
    // Keyed by the session's description.
    CLogShares laneLines_;
    zx::CEvent stopSummary_{zx::CEvent::ManualReset};
    zx::CSuspendedThread summaryThread_;
};
