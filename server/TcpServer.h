#pragma once
// A small threaded TCP server: one listening socket, one accept thread, one
// thread per accepted connection served by a connection object that the
// derived server makes and destroys. It writes no log lines and shows no
// messages; it reports through return codes only.
//
// Owner's calling order: construct, SetMaxConnections, Listen,
// StartAcceptThread; at shut-down StopAcceptThread, set GoingOffline, wait
// until GetThreadCount() is 0 (the sessions end on GoingOffline), destroy.
//
// A derived server's destructor must do that wait itself, before its own
// members go: connection threads call CreateConnection and DeleteConnection
// on it. WaitForConnectionThreads does the waiting.
//
// A server whose connections must log in first (SetLoginRequired) keeps
// clients that have not logged in from crowding out those that can: only
// logged-in connections count towards the maximum; one peer address holds at
// most a few connections that have not logged in; and at the ceiling a
// connection that has not logged in, of the address holding the most of
// them, is closed to make room for the newcomer. Logged-in connections are
// never closed for a newcomer. The rules are AdmissionRules'.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "server/AdmissionRules.h"
#include "server/TcpConnection.h"

class TcpServer
{
public:
    // Listen results.
    enum {
        kListenOk = 0,
        kListenNoSocket = 2,
        kListenBindFailed = 3,
        kListenFailed = 4,
    };
    static constexpr int kDefaultMaxConnections = 20;
    static constexpr int kMaxConnectionsLimit = 32000;
    // Connections the kernel completes while the accept thread is busy.
    // With room for only a handful, lanes that connect together (a store
    // opening, the lanes coming back after a restart of the interfaces)
    // lose their handshakes and wait a second or more for the retry: every
    // one of the 200 lanes must fit. The kernel caps it at
    // net.core.somaxconn.
    static constexpr int kDefaultBacklog = SOMAXCONN;
    // Socket time-outs of every accepted connection.
    static constexpr int kConnectionTimeoutMs = 30000;
    static constexpr std::uint32_t kStopWaitMs = 5000;
    // With a maximum of 1, a connection that is just ending gets this long
    // to unregister before a newcomer is refused.
    static constexpr std::uint32_t kRefusePauseMs = 1000;
    // Connections from one peer address that have not logged in yet. Whole
    // stores of lanes sit behind one NAT address and reconnect together
    // after a line fault; a login takes one round trip, so even a large
    // store's lanes rarely stand at this many at once, while one address
    // can never hold more than a small share of the ceiling.
    static constexpr unsigned kDefaultPreLoginPerAddress = 32;
    // Connections closed to make room that may still be ending: a closed
    // one ends within moments, and this bounds the threads above the
    // ceiling should some not.
    static constexpr unsigned kMaxClosing = 16;

    TcpServer();
    // Sets GoingOffline, stops the accept thread, closes the listening socket
    // and waits for the connection threads' last steps. It does not end the
    // sessions: the derived destructor waits for them (see above).
    virtual ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Listens on the port on any address with the default backlog. Port 0 takes
    // an ephemeral port; GetPort tells which.
    int Listen(int port);
    // The address is an IPv4 address in host byte order (INADDR_ANY,
    // INADDR_LOOPBACK...). Returns 0, or 2 (no socket), 3 (bind failed, for
    // example the port is taken), 4 (listen failed); errno then tells why. A
    // failed Listen leaves no socket: the one of an earlier Listen is closed
    // first, and the new one once a step fails. Refused with 2 while the
    // accept thread runs.
    int Listen(int port, int backlog, std::uint32_t address);
    // The errno of the last Listen that failed (0 after one that passed),
    // and the port it was asked for: a refused start names both.
    int GetListenError() const { return listenError_; }
    int GetListenPort() const { return listenPort_; }
    // 0 when started; 1 when it already runs, nothing listens (no Listen
    // succeeded), or the thread cannot be made.
    int StartAcceptThread();
    // Wakes the accept thread with a connection to its own port and waits up
    // to the stop wait for it. 0 when it was not running or ended in time;
    // 1 when it had to be stopped by shutting the listening socket down (no
    // further connection is accepted on it). Returns only once the thread has
    // ended.
    int StopAcceptThread();
    bool IsAcceptThreadRunning() const { return running_.load(); }

    // Registered connections (those being served by Run or RunRefused).
    unsigned GetConnectionCount() const { return connectionCount_.load(); }
    // Registered connections that count towards the maximum: every one, or
    // with SetLoginRequired only those that logged in.
    unsigned GetLoggedInCount() const { return loggedInCount_.load(); }
    // Connections closed to make room whose threads have not ended yet.
    unsigned GetClosingCount() const;
    // Connection threads alive: from accept to their very last step.
    unsigned GetThreadCount() const { return threadCount_.load(); }
    // Waits until no connection thread is left; false when the time ran out.
    bool WaitForConnectionThreads(std::uint32_t timeoutMs = zx::kInfinite);
    // Shuts down every registered connection's socket, so that a session
    // blocked in a receive or send returns at once. Returns how many.
    int ShutdownConnections();

    // 1 to 32000 becomes the maximum and is returned; anything else returns
    // -1 and keeps the maximum.
    int SetMaxConnections(int n);
    int GetMaxConnections() const { return maxConnections_.load(); }
    // Connections above this many live threads are closed at once without a
    // thread of their own, so a flood cannot exhaust threads or descriptors.
    // With SetLoginRequired a connection that has not logged in, of the
    // address holding the most of them, is closed instead, and the newcomer
    // served; threads then stay below the ceiling plus kMaxClosing.
    int GetConnectionCeiling() const { return 2 * maxConnections_.load(); }
    // The bound port once Listen succeeded, else -1.
    int GetPort() const { return port_; }

    // Called before StartAcceptThread by a server whose connections log in:
    // each connection then counts as not logged in until it calls
    // ConnectionLoggedIn.
    void SetLoginRequired(bool on) { loginRequired_ = on; }
    bool IsLoginRequired() const { return loginRequired_.load(); }
    // The cap of connections not logged in per peer address; 0 means none.
    void SetPreLoginPerAddress(unsigned n) { preLoginPerAddress_ = n; }
    unsigned GetPreLoginPerAddress() const { return preLoginPerAddress_.load(); }
    // Called by a connection on its own thread once its client has logged
    // in. False when it may not stay: the maximum is reached by logged-in
    // connections, or it was closed to make room meanwhile.
    bool ConnectionLoggedIn(const TcpConnection& connection);
    // Called by a logged-in connection on its own thread once its client has
    // gone: it counts towards the maximum no more, though its thread may
    // still have work to finish (a session waiting for answers it owes).
    void ConnectionLeft(const TcpConnection& connection);

    // Time limits, settable so tests run in milliseconds.
    void SetStopWait(std::uint32_t ms) { stopWaitMs_ = ms; }
    void SetRefusePause(std::uint32_t ms) { refusePauseMs_ = ms; }

    // Set when the server is being shut down; the interface controller
    // writes it, the sessions read it without a lock.
    std::atomic<bool> GoingOffline{false};

protected:
    // A new connection object, or nullptr (the socket is then closed).
    virtual TcpConnection* CreateConnection() = 0;
    // Destroys an object made by CreateConnection.
    virtual void DeleteConnection(TcpConnection* connection) = 0;

private:
    struct ConnectionEntry {
        TcpConnection* connection;
        std::thread::id threadId;
        int socket;
        bool loggedIn;
    };
    // Handed from the accept thread to the connection thread, which owns it.
    struct ConnectionStart {
        zx::UniqueFd socket;
        int listeningSocket;
        sockaddr_in peer;
        bool refused;
        TcpServer* server;
        std::uint64_t connectionNumber;
    };

    void AcceptThreadProc();
    bool MakeRoom(const sockaddr_in& peer);
    void ApplyLimitsLocked();
    bool DecideRefused();
    // Hands the start to a new connection thread; false, with the start
    // still the caller's, when no thread can be made.
    bool StartConnectionThread(std::unique_ptr<ConnectionStart>& start);
    void ConnectionThreadProc(std::unique_ptr<ConnectionStart> start);
    void RegisterConnection(TcpConnection* connection, std::thread::id threadId, int socket);
    void UnregisterLocked(std::thread::id threadId);
    // Closes the socket as its number leaves the lists.
    void EndConnectionThread(bool registered, zx::UniqueFd& socket, std::uint64_t connectionNumber);
    void JoinEndedThreads();
    void WakeAcceptByShutdown();

    sockaddr_in listenAddress_{};
    zx::UniqueFd listenSocket_;
    std::list<ConnectionEntry> connections_;  // newest first
    // Which connections are taken in and which waiting logins are closed;
    // peer addresses in network byte order.
    AdmissionRules rules_;
    // The sockets of the connections waiting for their login, by number,
    // from accept until they log in or their thread ends.
    std::unordered_map<std::uint64_t, int> waitingSockets_;
    // Connection threads are joined, never detached: one still running its
    // thread-exit steps when the process ends would race the library
    // clean-up at exit. A thread moves its own handle to ended_ at its last
    // step; the accept thread and the waits join them.
    std::list<std::thread> threads_;
    std::list<std::thread> ended_;
    zx::CSuspendedThread acceptThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> maxConnections_{kDefaultMaxConnections};
    std::atomic<unsigned> connectionCount_{0};
    std::atomic<unsigned> loggedInCount_{0};
    std::atomic<bool> loginRequired_{false};
    std::atomic<unsigned> preLoginPerAddress_{kDefaultPreLoginPerAddress};
    std::atomic<unsigned> threadCount_{0};
    int port_ = -1;
    int listenError_ = 0;
    int listenPort_ = 0;
    std::atomic<std::uint32_t> stopWaitMs_{kStopWaitMs};
    std::atomic<std::uint32_t> refusePauseMs_{kRefusePauseMs};
    // Guards the lists, the counts' changes and the closing of a listed
    // connection's socket (so ShutdownConnections and the closing to make
    // room never meet a reused socket number).
    mutable std::mutex lock_;
    std::condition_variable threadsEnded_;
};

// Makes a TCP socket (none: 1), connects it to the dotted address and port
// within a short time (failure: 2), shuts it down both ways and closes it (0).
int ConnectAndClose(int port, const char* dottedAddress);
