#include "server/TcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

namespace
{

// How long the wake-up connection may take before the accept thread is
// woken by shutting the listening socket down instead.
constexpr int kWakeConnectMs = 2000;
// Pause before accepting again when descriptors or memory ran out: the
// waiting connection stays in the backlog until something is freed.
constexpr std::uint32_t kExhaustedPauseMs = 100;

// Shut down first: a thread still blocked on the socket returns at once.
void ShutAndClose(zx::UniqueFd& socket)
{
    if (!socket.IsValid())
        return;
    ::shutdown(socket.Get(), SHUT_RDWR);
    socket.Reset();
}

// Numbers for accepted connections, unique for the life of the process:
// the interfaces may be stopped and started again, and queue entries of an
// old session still carry its number.
std::uint64_t NextConnectionNumber()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

enum class AcceptError { Retry, RetryAfterPause, Fatal };

AcceptError ClassifyAcceptError(int error)
{
    switch (error) {
        case EINTR:
        case EAGAIN:
        case ECONNABORTED:
        // Linux hands errors pending on the new connection to accept; the
        // listening socket itself is fine.
        case EPROTO:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETDOWN:
        case ENETUNREACH:
        case ETIMEDOUT:
        case EPERM:
            return AcceptError::Retry;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptError::RetryAfterPause;
        default:  // EBADF, EINVAL (shut down), ENOTSOCK, EFAULT
            return AcceptError::Fatal;
    }
}

}  // namespace

int ConnectAndClose(int port, const char* dottedAddress)
{
    zx::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.IsValid())
        return 1;
    const int s = socket.Get();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    bool connected = dottedAddress != nullptr && ::inet_pton(AF_INET, dottedAddress, &to.sin_addr) == 1;
    if (connected && ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        connected = false;
        if (errno == EINPROGRESS) {
            // A full backlog drops the handshake and a blocking connect would
            // retry for minutes; shut-down must not wait on it.
            pollfd p{s, POLLOUT, 0};
            int r;
            do {
                r = ::poll(&p, 1, kWakeConnectMs);
            } while (r < 0 && errno == EINTR);
            int soError = 0;
            socklen_t len = sizeof soError;
            connected = r == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
        }
    }
    ShutAndClose(socket);
    return connected ? 0 : 2;
}

TcpServer::TcpServer() = default;

TcpServer::~TcpServer()
{
    GoingOffline = true;
    StopAcceptThread();
    ShutAndClose(listenSocket_);
    // The derived server has waited for its sessions; what is left of each
    // thread touches only this base (its lock and counts).
    WaitForConnectionThreads();
}

int TcpServer::Listen(int port)
{
    return Listen(port, kDefaultBacklog, INADDR_ANY);
}

int TcpServer::Listen(int port, int backlog, std::uint32_t address)
{
    listenPort_ = port;
    listenError_ = 0;
    if (running_) {
        listenError_ = EBUSY;
        return kListenNoSocket;
    }
    listenSocket_.Reset();
    port_ = -1;
    listenAddress_ = sockaddr_in{};
    listenAddress_.sin_family = AF_INET;
    listenAddress_.sin_port = htons(static_cast<std::uint16_t>(port));
    listenAddress_.sin_addr.s_addr = htonl(address);

    // Kept only once it listens: a socket that failed a step is closed
    // again, so nothing half made stays behind for the accept thread.
    zx::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid()) {
        listenError_ = errno;
        return kListenNoSocket;
    }
    // Connections of the last run linger in TIME_WAIT; without this a
    // restart of the interfaces could not bind the port for minutes.
    const int on = 1;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&listenAddress_), sizeof listenAddress_) != 0) {
        listenError_ = errno;
        return kListenBindFailed;
    }
    if (::listen(socket.Get(), backlog) != 0) {
        listenError_ = errno;
        return kListenFailed;
    }

    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        port_ = ntohs(bound.sin_port);
    else
        port_ = port & 0xFFFF;
    listenSocket_ = std::move(socket);
    return kListenOk;
}

int TcpServer::SetMaxConnections(int n)
{
    if (n < 1 || n > kMaxConnectionsLimit)
        return -1;
    maxConnections_ = n;
    return n;
}

int TcpServer::StartAcceptThread()
{
    if (running_ || !listenSocket_.IsValid())
        return 1;
    // A thread that ended on its own is collected before a new one starts.
    if (!acceptThread_.WaitForEnd(0))
        return 1;
    stop_ = false;
    running_ = true;
    if (!acceptThread_.Start([this] { AcceptThreadProc(); })) {
        running_ = false;
        return 1;
    }
    return 0;
}

void TcpServer::WakeAcceptByShutdown()
{
    // Linux wakes an accept blocked on a listening socket that is shut down;
    // the socket accepts nothing more until the next Listen.
    if (listenSocket_.IsValid())
        ::shutdown(listenSocket_.Get(), SHUT_RDWR);
}

int TcpServer::StopAcceptThread()
{
    if (!running_) {
        acceptThread_.WaitForEnd(zx::kInfinite);  // one that ended on its own
        return 0;
    }
    running_ = false;
    stop_ = true;
    if (ConnectAndClose(port_, "127.0.0.1") != 0)
        WakeAcceptByShutdown();
    if (acceptThread_.WaitForEnd(stopWaitMs_))
        return 0;
    // Ending a thread by force is not safe here; shutting the listening
    // socket down makes its accept return, and nothing else can hold it for
    // long (the refuse pause, the start of a connection thread).
    WakeAcceptByShutdown();
    acceptThread_.WaitForEnd(zx::kInfinite);
    running_ = false;
    stop_ = false;
    return 1;
}

void TcpServer::AcceptThreadProc()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        zx::UniqueFd s(::accept4(listenSocket_.Get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
        const int error = errno;
        if (stop_) {
            ShutAndClose(s);
            break;
        }
        if (!s.IsValid()) {
            const AcceptError kind = ClassifyAcceptError(error);
            if (kind == AcceptError::Fatal)
                break;
            if (kind == AcceptError::RetryAfterPause)
                zx::SleepMs(kExhaustedPauseMs);
            continue;
        }
        if (!MakeRoom(peer)) {
            ShutAndClose(s);
            continue;
        }
        auto start = std::make_unique<ConnectionStart>(
            ConnectionStart{std::move(s), listenSocket_.Get(), peer, DecideRefused(), this, NextConnectionNumber()});
        if (!StartConnectionThread(start))
            ShutAndClose(start->socket);
    }
    running_ = false;
    stop_ = false;
}

void TcpServer::ApplyLimitsLocked()
{
    AdmissionRules::Limits limits;
    limits.maximum = static_cast<unsigned>(maxConnections_.load());
    limits.perAddress = preLoginPerAddress_.load();
    limits.maxClosing = kMaxClosing;
    limits.loginRequired = loginRequired_.load();
    rules_.SetLimits(limits);
}

bool TcpServer::MakeRoom(const sockaddr_in& peer)
{
    std::lock_guard<std::mutex> guard(lock_);
    ApplyLimitsLocked();
    // The ceiling counts threads, not registrations: it holds however fast
    // connections arrive.
    const AdmissionRules::Room room = rules_.MakeRoom(peer.sin_addr.s_addr, threadCount_.load());
    for (const std::uint64_t number : room.close) {
        // Its session sees the end of the stream (or a failed send) and ends;
        // the socket stays open, and listed, until its thread closes it.
        const auto waiting = waitingSockets_.find(number);
        if (waiting != waitingSockets_.end())
            ::shutdown(waiting->second, SHUT_RDWR);
    }
    return room.admit;
}

unsigned TcpServer::GetClosingCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return rules_.Closing();
}

bool TcpServer::ConnectionLoggedIn(const TcpConnection& connection)
{
    std::lock_guard<std::mutex> guard(lock_);
    ConnectionEntry* entry = nullptr;
    for (ConnectionEntry& e : connections_) {
        if (e.connection == &connection) {
            entry = &e;
            break;
        }
    }
    if (entry == nullptr)
        return false;
    if (entry->loggedIn)
        return true;
    ApplyLimitsLocked();
    if (!rules_.MayLogIn(connection.GetConnectionNumber(), loggedInCount_.load()))
        return false;
    waitingSockets_.erase(connection.GetConnectionNumber());
    entry->loggedIn = true;
    ++loggedInCount_;
    return true;
}

void TcpServer::ConnectionLeft(const TcpConnection& connection)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (ConnectionEntry& e : connections_) {
        if (e.connection == &connection) {
            if (e.loggedIn) {
                e.loggedIn = false;
                --loggedInCount_;
            }
            return;
        }
    }
}

bool TcpServer::DecideRefused()
{
    // Only logged-in connections count: clients that never log in must not
    // turn lanes away.
    const auto full = [this] {
        std::lock_guard<std::mutex> guard(lock_);
        ApplyLimitsLocked();
        return rules_.IsFull(loggedInCount_.load());
    };
    if (!full())
        return false;
    if (maxConnections_.load() == 1) {
        zx::SleepMs(refusePauseMs_);
        return full();
    }
    return true;
}

bool TcpServer::StartConnectionThread(std::unique_ptr<ConnectionStart>& start)
{
    JoinEndedThreads();
    // Made under the lock, so the handle is listed before the thread can
    // reach its last step and look for it.
    std::lock_guard<std::mutex> guard(lock_);
    ++threadCount_;
    const std::uint64_t number = start->connectionNumber;
    if (loginRequired_) {
        rules_.AddWaiting(number, start->peer.sin_addr.s_addr);
        waitingSockets_[number] = start->socket.Get();
    }
    try {
        // The thread owns the start once it exists; until then the caller
        // does, and closes the socket when no thread could be made. The
        // thread may end and free the start before the release below, which
        // only lets go of the pointer.
        ConnectionStart* handed = start.get();
        threads_.emplace_back([this, handed] {
            ConnectionThreadProc(std::unique_ptr<ConnectionStart>(handed));
            zx::ScrubUsedStack();
        });
        start.release();
        return true;
    } catch (const std::system_error&) {
        rules_.Ended(number);
        waitingSockets_.erase(number);
        --threadCount_;
        threadsEnded_.notify_all();
        return false;
    }
}

void TcpServer::JoinEndedThreads()
{
    std::list<std::thread> ended;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ended.swap(ended_);
    }
    // Each has passed its last step under the lock; what is left is its
    // return, so these joins are short.
    for (std::thread& t : ended) t.join();
}

void TcpServer::ConnectionThreadProc(std::unique_ptr<ConnectionStart> start)
{
    zx::UniqueFd socket = std::move(start->socket);
    const std::uint64_t number = start->connectionNumber;
    TcpConnection* connection = CreateConnection();
    bool registered = false;
    if (connection != nullptr) {
        connection->Attach(socket.Get(), start->listeningSocket, start->peer, this, start->connectionNumber);
        RegisterConnection(connection, std::this_thread::get_id(), socket.Get());
        registered = true;
        connection->SetReceiveTimeout(kConnectionTimeoutMs);
        connection->SetSendTimeout(kConnectionTimeoutMs);
        if (start->refused)
            connection->RunRefused();
        else
            connection->Run();
        // Destroyed while still counted, so a server that waits for the
        // count to fall never has its DeleteConnection called mid-way
        // through its own destruction.
        DeleteConnection(connection);
    }
    start.reset();
    EndConnectionThread(registered, socket, number);
}

void TcpServer::RegisterConnection(TcpConnection* connection, std::thread::id threadId, int socket)
{
    std::lock_guard<std::mutex> guard(lock_);
    const bool loggedIn = !loginRequired_;
    connections_.push_front(ConnectionEntry{connection, threadId, socket, loggedIn});
    ++connectionCount_;
    if (loggedIn)
        ++loggedInCount_;
}

void TcpServer::UnregisterLocked(std::thread::id threadId)
{
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->threadId == threadId) {
            if (it->loggedIn)
                --loggedInCount_;
            connections_.erase(it);
            --connectionCount_;
            return;
        }
    }
}

void TcpServer::EndConnectionThread(bool registered, zx::UniqueFd& socket, std::uint64_t connectionNumber)
{
    // One step under the lock: the socket number leaves the lists as it is
    // closed, and nothing of this server is touched after the unlock.
    std::lock_guard<std::mutex> guard(lock_);
    if (registered)
        UnregisterLocked(std::this_thread::get_id());
    rules_.Ended(connectionNumber);
    waitingSockets_.erase(connectionNumber);
    ShutAndClose(socket);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->get_id() == self) {
            ended_.splice(ended_.end(), threads_, it);
            break;
        }
    }
    --threadCount_;
    threadsEnded_.notify_all();
}

bool TcpServer::WaitForConnectionThreads(std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    const auto done = [this] { return threadCount_.load() == 0; };
    bool allEnded = true;
    if (timeoutMs == zx::kInfinite)
        threadsEnded_.wait(guard, done);
    else
        allEnded = threadsEnded_.wait_for(guard, std::chrono::milliseconds(timeoutMs), done);
    guard.unlock();
    JoinEndedThreads();
    return allEnded;
}

int TcpServer::ShutdownConnections()
{
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    for (const ConnectionEntry& entry : connections_) {
        ::shutdown(entry.socket, SHUT_RDWR);
        ++count;
    }
    return count;
}
