/*
 * Runs one blocking exchange per call against a host on the loopback address: a fresh TCP
 * connection, a TLS handshake checked against the CA that Init loaded, one framed write, one
 * framed read, then close. Init must succeed first, because Exchange refuses to run without a
 * context. The client keeps the last session between calls. With resumption on, each exchange
 * after a successful one can offer that session, and the client counts the handshakes that reused
 * it.
 */
#include "fakehost/HostClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "links/HostFrame.h"

namespace fakehost
{

namespace
{

bool Fail(std::string* err, const std::string& text)
{
    if (err)
        *err = text;
    return false;
}

// Reports only the earliest queued OpenSSL error and then empties the queue, so the next error is
// read fresh.
std::string TlsError(const char* what)
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return std::string(what) + ": " + text;
}

// Reads one framed reply, never a byte past it, and takes its body.
bool ReadFramed(SSL* ssl, std::string& body)
{
    hostframe::Decoder frame;
    char buf[4096];
    // Each read asks for no more than the decoder still misses, so any bytes after the frame stay
    // unread.
    while (const std::size_t missing = frame.Missing()) {
        int got = SSL_read(ssl, buf, static_cast<int>(std::min(sizeof buf, missing)));
        // A close, an error or a socket time-out all end the read with no reply.
        if (got <= 0)
            return false;
        frame.Append(buf, static_cast<std::size_t>(got));
    }
    return frame.Take(body);
}

}  // namespace

HostClient::~HostClient() = default;

bool HostClient::Init(const std::string& caPem, bool resumeSessions, std::string* err)
{
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_)
        return Fail(err, TlsError("TLS context"));
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    // With no callback, a chain that does not verify makes SSL_connect fail.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    BioPtr bio(BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size())));
    X509Ptr ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!ca || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_.get()), ca.get()) != 1)
        return Fail(err, TlsError("CA certificate"));
    resume_ = resumeSessions;
    return true;
}

bool HostClient::Exchange(int port, const std::string& body, std::string* reply, std::uint32_t timeoutMs,
                          std::string* err)
{
    if (!ctx_)
        return Fail(err, "not initialised");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(err, std::string("socket: ") + std::strerror(errno));
    // The same bound applies to receiving and sending: 2500 ms becomes 2 s and 500000 µs.
    timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::string text = std::string("connect: ") + std::strerror(errno);
        ::close(fd);
        return Fail(err, text);
    }
    SslPtr hold(SSL_new(ctx_.get()));
    SSL* ssl = hold.get();
    if (!ssl) {
        ::close(fd);
        return Fail(err, TlsError("TLS connection"));
    }
    SSL_set_fd(ssl, fd);
    // The host's certificate must name localhost, even though the connection goes to the loopback
    // address.
    SSL_set1_host(ssl, "localhost");
    if (resume_ && session_)
        SSL_set_session(ssl, session_.get());
    std::string text;
    bool ok = false;
    if (SSL_connect(ssl) != 1) {
        text = TlsError("handshake");
    } else if (std::string framed = hostframe::Encode(body);
               SSL_write(ssl, framed.data(), static_cast<int>(framed.size())) != static_cast<int>(framed.size())) {
        text = TlsError("send");
    } else if (!ReadFramed(ssl, *reply)) {
        text = "no complete reply";
    } else {
        ok = true;
    }
    if (ok) {
        // Only successful exchanges count towards Resumed().
        if (SSL_session_reused(ssl))
            ++resumed_;
        if (resume_) {
            // TLS 1.3 hands the session over after the handshake: it is
            // there once the reply was read.
            if (SslSessionPtr s{SSL_get1_session(ssl)})
                session_ = std::move(s);
        }
        SSL_shutdown(ssl);
    }
    // Errors left by a failed exchange are dropped, so they do not show up in a later TlsError.
    ERR_clear_error();
    // The SSL object is freed before the descriptor is closed, because SSL_set_fd leaves the
    // closing to the caller.
    hold.reset();
    ::close(fd);
    return ok ? true : Fail(err, text);
}

}  // namespace fakehost
