#pragma once
// One accepted TCP connection: the base of every connection object a
// TcpServer serves. The object never owns its socket: the connection thread
// closes the socket after the object is destroyed.
//
// Thread: every operation runs on the connection's own thread, except that
// the owning server may shut the socket down (TcpServer::ShutdownConnections)
// to make a blocked call return.

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "platform/Socket.h"

class TcpServer;

inline constexpr int kInvalidSocket = -1;

class TcpConnection
{
public:
    TcpConnection() = default;
    // Ends the object only; the socket stays open for the connection thread.
    virtual ~TcpConnection() = default;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Serves the client; returns when the session is over.
    virtual void Run() = 0;
    // Serves a client that arrived while the maximum was reached. By default
    // the connection is closed without a word.
    virtual void RunRefused() {}

    // Sends every byte of the data, with MSG_NOSIGNAL added to the flags so
    // that a departed peer gives -1 instead of a SIGPIPE. A negative length
    // means the length of the NUL-terminated text. Returns the length sent,
    // or -1 when the peer is gone, the send time-out ran out or another error
    // ended the send (a partly sent frame counts as failed).
    int Send(const void* data, int length, int flags);
    int Send(const void* data, int length) { return Send(data, length, 0); }
    int Send(const char* text) { return Send(text, -1, 0); }
    int Send(const std::string& bytes);

    // With seconds above 0, waits that long for data first and returns 0 when
    // none came. Then one recv of at most size bytes: the count read, 0 when
    // the peer closed, -1 on an error.
    int Receive(char* buffer, int size, int seconds);
    // True when the socket became readable (data, end of stream or an error
    // to collect) within the time.
    bool WaitReadable(int seconds, int microseconds);
    // Waits up to timeoutMs (below 0: no limit) until the socket reports
    // something or the other descriptor becomes readable (below 0: not
    // watched).
    zx::SocketWaitResult WaitReadableOr(int other, int timeoutMs);
    // False once the peer is gone: it closed in order and no data is left,
    // or the connection was reset or broken. Leaves the blocking mode as it
    // was.
    bool IsConnected();

    bool SetNonBlocking(bool on);
    bool SetReceiveTimeout(int ms);
    bool SetSendTimeout(int ms);
    // Sends each frame at once rather than holding a small one back until
    // the peer has acknowledged the last (TCP_NODELAY).
    bool SetNoDelay(bool on);
    // The peer's dotted IPv4 address.
    std::string GetPeerAddressText() const;

    int GetSocket() const { return socket_; }
    int GetListeningSocket() const { return listeningSocket_; }
    const sockaddr_in& GetPeerAddress() const { return peerAddress_; }
    TcpServer* GetServer() const { return server_; }
    bool IsNonBlocking() const { return nonBlocking_; }
    // A number given to each accepted connection, unique for the life of the
    // process. Linux hands a closed socket's number to the next connection at
    // once, so this, not the socket, tells two connections apart in log
    // lines and in the transactions a session hands on.
    std::uint64_t GetConnectionNumber() const { return connectionNumber_; }

    // Gives the object its accepted socket. Called by the connection thread
    // before Run; a test may attach a socket it made itself.
    void Attach(int socket, int listeningSocket, const sockaddr_in& peer, TcpServer* server,
                std::uint64_t connectionNumber);

private:
    int socket_ = kInvalidSocket;
    sockaddr_in peerAddress_{};
    int listeningSocket_ = kInvalidSocket;
    TcpServer* server_ = nullptr;
    bool nonBlocking_ = false;
    std::uint64_t connectionNumber_ = 0;
    int sendTimeoutMs_ = 0;  // 0: no limit, as for SO_SNDTIMEO
};
