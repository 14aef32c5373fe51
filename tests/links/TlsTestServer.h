#pragma once
// A minimal TLS server on loopback for host-link tests. It listens on an
// ephemeral port of 127.0.0.1 and runs a test-supplied handler for each
// connection on its own thread, one connection at a time. The handler gets a
// session with bounded, stop-aware operations: handshake, read the framed
// request, answer in one record, in several records or in TCP segments of
// one record, stay silent, close with or without close_notify.
//
// OpenSSL runs on memory BIOs here too, so a test controls exactly which
// bytes go out in which TCP segment.

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/HostFrame.h"
#include "links/TlsPtr.h"

namespace zxtest
{

class TlsServerSession
{
public:
    // Takes over the connection.
    TlsServerSession(SslPtr ssl, int fd, const std::atomic<bool>& stopping);
    ~TlsServerSession();
    TlsServerSession(const TlsServerSession&) = delete;
    TlsServerSession& operator=(const TlsServerSession&) = delete;

    bool Handshake(std::uint32_t timeoutMs = 5000);
    // Reads one framed message (2-byte big-endian length, then the body).
    bool ReadFramed(std::string& body, std::uint32_t timeoutMs = 5000);
    // One TLS record holding the bytes.
    bool SendRecord(const std::string& bytes);
    // One record per piece, with a pause between them.
    bool SendRecords(const std::vector<std::string>& pieces, std::uint32_t gapMs = 20);
    // One TLS record whose encrypted bytes go out in TCP segments of the
    // given size, with a pause between them.
    bool SendRecordInSegments(const std::string& bytes, std::size_t segment, std::uint32_t gapMs = 20);
    // Only the first `count` encrypted bytes of one TLS record holding the
    // bytes: the rest never goes out.
    bool SendPartOfRecord(const std::string& bytes, std::size_t count);
    // A framed reply: the 2-byte length prefix and the body, one record.
    bool SendFramed(const std::string& body) { return SendRecord(Frame(body)); }
    // Waits until the client closes (TLS close or TCP close) or the time-out;
    // application bytes that arrive meanwhile are counted. True when it
    // closed.
    bool WaitForClientClose(std::uint32_t timeoutMs);
    // close_notify, then the socket is left for the server to close.
    void CloseTls();
    // The name the client asked for in its hello ("" when none).
    std::string ServerName() const;
    // Ends the TCP connection without a TLS close.
    void Drop();
    // Application bytes received so far (request included).
    std::size_t AppBytesReceived() const { return appBytes_; }

    static std::string Frame(const std::string& body);

private:
    bool Flush();
    // Encrypts the bytes as one TLS record and takes its wire bytes.
    bool EncryptRecord(const std::string& bytes, std::string& wire);
    // Reads once from the socket into the TLS input; false on time-out, stop
    // or close.
    bool Fill(std::uint32_t timeoutMs);
    // Reads application bytes until `want` are held or the time-out.
    bool ReadApp(std::size_t want, std::uint32_t timeoutMs);

    SslPtr ssl_;
    BIO* in_;   // owned by ssl_
    BIO* out_;  // owned by ssl_
    int fd_;
    const std::atomic<bool>& stopping_;
    hostframe::Decoder held_;
    std::size_t appBytes_ = 0;
    bool peerClosed_ = false;
};

class TlsTestServer
{
public:
    using Handler = std::function<void(TlsServerSession&)>;

    TlsTestServer() = default;
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    // certChainPem: the server certificate, then any chain certificates.
    bool Start(const std::string& certChainPem, const std::string& keyPem, Handler handler, std::string* err = nullptr);
    void Stop();
    int Port() const { return port_; }
    // The server's context, to narrow protocol versions before a client
    // connects.
    SSL_CTX* Context() const { return ctx_.get(); }
    int ConnectionsAccepted() const { return accepted_; }
    // Waits until that many handlers have returned.
    bool WaitForHandled(int count, std::uint32_t timeoutMs);

private:
    void Run();

    SslCtxPtr ctx_;
    int listenFd_ = -1;
    int port_ = 0;
    Handler handler_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> handled_{0};
};

}  // namespace zxtest
