/*
 * Runs a one-thread TLS server on loopback for client tests. Start loads the certificate chain and
 * key into an SSL_CTX, binds an ephemeral port and starts Run, which accepts connections one at a
 * time and hands each one to the handler as a TlsServerSession. A session drives OpenSSL through
 * two memory BIOs: Fill copies socket bytes in and Flush sends what the output holds, so tests can
 * send whole records, ciphertext split into segments, part of a record, or drop the connection.
 * The stopping_ flag that Stop sets ends both the accept loop and any session wait.
 */
#include "TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "TestSupport.h"

namespace zxtest
{

namespace
{

using Clock = std::chrono::steady_clock;

std::uint32_t Left(Clock::time_point deadline)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms <= 0 ? 0 : static_cast<std::uint32_t>(ms);
}

void SleepMs(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

TlsServerSession::TlsServerSession(SslPtr ssl, int fd, const std::atomic<bool>& stopping)
    : ssl_(std::move(ssl)), in_(BIO_new(BIO_s_mem())), out_(BIO_new(BIO_s_mem())), fd_(fd), stopping_(stopping)
{
    // With -1, an empty input BIO signals a retry instead of end of file, so SSL calls report
    // SSL_ERROR_WANT_READ and the session fetches more from the socket.
    BIO_set_mem_eof_return(in_, -1);
    // SSL_set_bio hands both BIOs to the SSL object, which frees them along with ssl_.
    SSL_set_bio(ssl_.get(), in_, out_);
    SSL_set_accept_state(ssl_.get());
    int one = 1;
    // Disabling Nagle sends each small write at once, so split sends reach the client with the
    // timing the test gives them.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TlsServerSession::~TlsServerSession() = default;

std::string TlsServerSession::Frame(const std::string& body)
{
    return hostframe::Encode(body);
}

bool TlsServerSession::Flush()
{
    char chunk[16384];
    while (BIO_ctrl_pending(out_) > 0) {
        int n = BIO_read(out_, chunk, sizeof chunk);
        int sent = 0;
        while (sent < n) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; after
            // a partial send, the loop sends the rest.
            ssize_t s = ::send(fd_, chunk + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (s < 0 && errno == EINTR)
                continue;
            if (s <= 0)
                return false;
            sent += static_cast<int>(s);
        }
    }
    return true;
}

bool TlsServerSession::Fill(std::uint32_t timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        std::uint32_t left = Left(deadline);
        // Polls in slices of at most 20 ms so that a set stopping_ is seen promptly.
        int n = ::poll(&p, 1, left < 20 ? static_cast<int>(left) : 20);
        if (n > 0) {
            char buf[16384];
            ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
            if (got <= 0) {
                peerClosed_ = true;
                return false;
            }
            // One successful read is enough: the caller retries its SSL call and comes back if it
            // still wants more.
            BIO_write(in_, buf, static_cast<int>(got));
            return true;
        }
        if (left == 0)
            return false;
    }
    return false;
}

bool TlsServerSession::Handshake(std::uint32_t timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int rc = SSL_do_handshake(ssl_.get());
        // Handshake output is flushed after every step, including one that ends waiting for input;
        // otherwise the client would never see the server's flight.
        Flush();
        if (rc == 1)
            return true;
        if (SSL_get_error(ssl_.get(), rc) != SSL_ERROR_WANT_READ)
            return false;
        if (!Fill(Left(deadline)))
            return false;
    }
}

bool TlsServerSession::ReadApp(std::size_t want, std::uint32_t timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (held_.Held() < want) {
        char buf[16384];
        int n = SSL_read(ssl_.get(), buf, sizeof buf);
        if (n > 0) {
            held_.Append(buf, static_cast<std::size_t>(n));
            appBytes_ += static_cast<std::size_t>(n);
            continue;
        }
        int err = SSL_get_error(ssl_.get(), n);
        // Flushes before acting on the error, since SSL_read can queue output such as an alert.
        Flush();
        if (err == SSL_ERROR_ZERO_RETURN) {
            peerClosed_ = true;
            return false;
        }
        if (err != SSL_ERROR_WANT_READ)
            return false;
        if (!Fill(Left(deadline)))
            return false;
    }
    return true;
}

bool TlsServerSession::ReadFramed(std::string& body, std::uint32_t timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!held_.HasFrame()) {
        // Asks for exactly the bytes that complete the header or the body: with one header byte
        // held, Missing is 1 and the target is 2.
        if (!ReadApp(held_.Held() + held_.Missing(), Left(deadline)))
            return false;
    }
    return held_.Take(body);
}

bool TlsServerSession::SendRecord(const std::string& bytes)
{
    if (SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) <= 0)
        return false;
    return Flush();
}

bool TlsServerSession::SendRecords(const std::vector<std::string>& pieces, std::uint32_t gapMs)
{
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            SleepMs(gapMs);
        if (!SendRecord(pieces[i]))
            return false;
    }
    return true;
}

// Collects the ciphertext without sending it, so the caller decides how it reaches the socket.
bool TlsServerSession::EncryptRecord(const std::string& bytes, std::string& wire)
{
    if (SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) <= 0)
        return false;
    wire.clear();
    char chunk[16384];
    while (BIO_ctrl_pending(out_) > 0) {
        int n = BIO_read(out_, chunk, sizeof chunk);
        wire.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

bool TlsServerSession::SendRecordInSegments(const std::string& bytes, std::size_t segment, std::uint32_t gapMs)
{
    std::string wire;
    if (!EncryptRecord(bytes, wire))
        return false;
    // A 40-byte record with segment 16 goes out as 16, 16 and 8 bytes, with gapMs before the
    // second and third parts.
    for (std::size_t at = 0; at < wire.size(); at += segment) {
        if (at > 0)
            SleepMs(gapMs);
        std::size_t len = std::min(segment, wire.size() - at);
        if (::send(fd_, wire.data() + at, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len))
            return false;
    }
    return true;
}

bool TlsServerSession::SendPartOfRecord(const std::string& bytes, std::size_t count)
{
    std::string wire;
    if (!EncryptRecord(bytes, wire))
        return false;
    // The client gets only the first count ciphertext bytes, an incomplete record; count is
    // clamped to the record's size.
    count = std::min(count, wire.size());
    return ::send(fd_, wire.data(), count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
}

bool TlsServerSession::WaitForClientClose(std::uint32_t timeoutMs)
{
    // Asking for one byte more than is held keeps ReadApp pulling until the client closes, the
    // deadline passes or the server stops; data read meanwhile stays in held_.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!peerClosed_ && !stopping_ && Left(deadline) > 0) ReadApp(held_.Held() + 1, Left(deadline));
    return peerClosed_;
}

std::string TlsServerSession::ServerName() const
{
    const char* name = SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
}

// Ends the TCP connection in both directions without a TLS close_notify; Run closes the descriptor
// after the handler returns.
void TlsServerSession::Drop()
{
    ::shutdown(fd_, SHUT_RDWR);
    peerClosed_ = true;
}

void TlsServerSession::CloseTls()
{
    // Sends close_notify and pushes it to the socket, without waiting for the client's reply.
    SSL_shutdown(ssl_.get());
    Flush();
}

TlsTestServer::~TlsTestServer()
{
    Stop();
}

bool TlsTestServer::Start(const std::string& certChainPem, const std::string& keyPem, Handler handler, std::string* err)
{
    auto fail = [&](const char* what) {
        if (err) {
            char text[256];
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            *err = std::string(what) + ": " + text + " errno " + std::to_string(errno);
        }
        ERR_clear_error();
        return false;
    };
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    if (!ctx_)
        return fail("SSL_CTX_new");
    BioPtr chain(BIO_new_mem_buf(certChainPem.data(), static_cast<int>(certChainPem.size())));
    bool first = true;
    // The first PEM certificate becomes the leaf and the rest form the chain; the loop ends when
    // no further certificate parses.
    while (X509Ptr cert{PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)}) {
        int ok =
            first ? SSL_CTX_use_certificate(ctx_.get(), cert.get()) : SSL_CTX_add0_chain_cert(ctx_.get(), cert.get());
        // A chain certificate belongs to the context once it is added.
        if (!first && ok == 1)
            cert.release();
        first = false;
        if (ok != 1)
            return fail("certificate");
    }
    // Reading past the last certificate leaves a PEM error queued; it is cleared so that it cannot
    // show up in a later error message.
    ERR_clear_error();
    chain.reset();
    BioPtr keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    keyBio.reset();
    if (!key || SSL_CTX_use_PrivateKey(ctx_.get(), key.get()) != 1)
        return fail("private key");

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel choose; getsockname reads back the port that goes into port_.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail("listen");
    port_ = ntohs(addr.sin_port);
    handler_ = std::move(handler);
    // The thread starts last, after port_ and handler_ are set, because Run reads them.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TlsTestServer::Run()
{
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++accepted_;
        {
            // The session, and with it its SSL, is destroyed before the descriptor is closed, and
            // handled_ counts only after the close, so WaitForHandled sees sockets already shut. A
            // second client waits in the listen backlog until the handler returns.
            TlsServerSession session(SslPtr(SSL_new(ctx_.get())), fd, stopping_);
            if (handler_)
                handler_(session);
        }
        ::close(fd);
        ++handled_;
    }
}

bool TlsTestServer::WaitForHandled(int count, std::uint32_t timeoutMs)
{
    return WaitUntil([&] { return handled_ >= count; }, static_cast<int>(timeoutMs));
}

void TlsTestServer::Stop()
{
    stopping_ = true;
    // Joins before closing the listening socket so that Run never polls a closed descriptor; a
    // second call, as from the destructor, finds nothing joinable and listenFd_ at -1.
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
    ctx_.reset();
}

}  // namespace zxtest
