#pragma once
// The outbound TCP socket of the host link: name resolution, a connect with
// its own time-out, bounded sends and receives, and the last error of the
// connection as a number and a text. CSslClient builds on it and leaves its
// own codes in the same two fields; the transaction workers read the text
// into the client's answer. IPv4 only. One object serves one connection and
// is used by one thread at a time.
//
// Every wait here is one poll on the socket and on g_AppStopEvent's
// descriptor together, so a waiting worker sleeps until its socket is ready,
// its time is up or the host side stops, and no worker stays inside a socket
// call once the host side stops. A connection whose waits must run to their
// own limits whatever the stop (the host already has the request) turns the
// stop off. One whose waits may go on for a while but must still end within a
// known time of the stop gives the stop a grace.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace zx
{
class CEvent;
}

class CTcpClient
{
public:
    // How the last Receive ended (besides its count).
    enum class ReceiveEnd { Data, TimedOut, PeerGone, Stopped, Error };

    CTcpClient();
    virtual ~CTcpClient();
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    // Shuts the socket down both ways and closes it.
    void Close();
    bool SetBlocking();
    bool SetNonBlocking();

    // Resolves the name (IPv4, getaddrinfo, through the process-wide
    // HostNameCache) and connects to its first address; a failed connect
    // makes the next connection look the name up again. The host link
    // passes IP CONNECT TIMEOUT x 1000.
    bool ConnectHost(const std::string& hostName, int port, std::uint32_t timeoutMs);
    // Non-blocking connect bounded by the time-out and the stop event; the
    // socket is blocking again after a successful connect.
    bool Connect(const in_addr& address, int port, std::uint32_t timeoutMs);

    bool IsOpen() const { return socket_.IsValid(); }
    bool BytesPending();
    // False once the peer has closed its end or the socket failed.
    bool IsAlive();
    // One recv call (EINTR is retried); its result.
    int RecvRaw(char* buffer, int size);
    // Waits up to the time-out for data: the bytes read, 0 when nothing came
    // (time-out, peer gone, stop event), -1 on a socket error. Never changes
    // the error fields; LastReceiveEnd and LastSocketError say why it ended.
    int Receive(char* buffer, int size, std::uint32_t timeoutMs);
    // Sends all bytes or fails: the length, 0 for a length of 0, -1 (code
    // 3003) on an error, a stop or when the send wait ran out. Never raises
    // SIGPIPE.
    int Send(const char* data, int length);

    int GetLastErrorCode() const { return lastErrorCode_; }
    std::string GetLastErrorText() const { return lastErrorText_; }
    // What lies under the last failed connect, for an operator: the host,
    // its address and port and the system's error text ("" when the connect
    // did not fail on the socket). The error text above is the one a lane
    // is answered with and stays as it is.
    std::string GetLastConnectCause() const { return connectCause_; }

    ReceiveEnd LastReceiveEnd() const { return lastReceiveEnd_; }
    // errno of the last failed socket call of Receive or Send.
    int LastSocketError() const { return lastSocketErrno_; }

    // Limit of one Send while the peer does not take the bytes.
    void SetSendTimeout(std::uint32_t ms) { sendTimeoutMs_ = ms; }

    // Whether g_AppStopEvent ends the connect, send and receive waits early
    // (the default). Off, each wait runs to its own time-out.
    void SetStopWatched(bool watched) { stopWatched_ = watched; }
    bool IsStopWatched() const { return stopWatched_; }
    // While the stop is watched: 0 (the default) ends a wait as soon as the
    // stop is set. Otherwise the waits go on to their own time-outs, but
    // none runs past `ms` after this client first saw the stop.
    void SetStopGrace(std::uint32_t ms) { stopGraceMs_ = ms; }

    static constexpr std::uint32_t kDefaultSendTimeoutMs = 35000;

protected:
    void SetError(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void SetErrorText(int code, std::string text);
    // Some TLS steps change only one of the two fields.
    void SetErrorCodeOnly(int code) { lastErrorCode_ = code; }
    void SetErrorTextOnly(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The cause of a connection that was made but failed a later step (the
    // TLS handshake, the certificate check): the host, the address and port
    // connected to, and `text`.
    void NoteConnectedCause(const std::string& hostName, const std::string& text);

private:
    void NoteConnectCause(int error);
    // "address port N: text" of the peer connected to.
    std::string PeerCause(const std::string& text) const;
    // Whether the stop ends the waits now: it is watched and set, and its
    // grace, when it has one, has run out.
    bool StopRequested();
    // The event the waits also sleep on: g_AppStopEvent while the stop is
    // watched and can still end or shorten them, else nullptr.
    zx::CEvent* Stop() const;
    // A wait of `ms`, shortened to what the stop's grace leaves of it.
    std::uint32_t WithinStopGrace(std::uint32_t ms);
    // Starts the grace when the stop is watched, set and seen for the first
    // time.
    void NoteStop();

    zx::UniqueFd socket_;
    sockaddr_in peer_{};
    std::string connectCause_;
    int lastErrorCode_;
    std::string lastErrorText_;
    ReceiveEnd lastReceiveEnd_ = ReceiveEnd::TimedOut;
    int lastSocketErrno_ = 0;
    std::uint32_t sendTimeoutMs_ = kDefaultSendTimeoutMs;
    bool stopWatched_ = true;
    std::uint32_t stopGraceMs_ = 0;
    bool stopSeen_ = false;
    std::chrono::steady_clock::time_point stopDeadline_;
};
