/*
 * Runs a TLS test server that accepts clients on one thread and serves each connection on its own
 * thread: it reads one framed request and then replies according to a chosen Behaviour, from a
 * proper answer to silence, truncation, resets, garbage or a plain-TCP peer. Start builds the
 * context and the listening socket and launches AcceptLoop. Stop sets stopping_ and joins every
 * thread as connections move from connections_ to endedConnections_. Options, context, received
 * messages and counters are shared under lock_, and changed_ is signalled whenever a message is
 * recorded or a connection ends, so the Wait methods can block on them.
 */
#include "fakehost/FakeHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "links/HostFrame.h"

namespace fakehost
{

namespace
{

using Clock = std::chrono::steady_clock;
// Poll and sleep granularity: waits are cut into slices this long, so a stop is noticed within
// about 10 ms.
constexpr int kSliceMs = 10;

// Reports only the oldest queued OpenSSL error and clears the rest, so a later call does not
// report stale errors.
std::string OpenSslError(const char* what)
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return std::string(what) + ": " + text;
}

// Always returns false, so callers can write `return Fail(...)`; a null err is allowed.
bool Fail(std::string* err, const std::string& text)
{
    if (err)
        *err = text;
    return false;
}

// One TLS connection on a non-blocking socket; every operation gives up at
// its deadline or when the host stops.
class TlsLine
{
public:
    // `counted` adds up every application byte read.
    TlsLine(SSL_CTX* ctx, int fd, const std::atomic<bool>& stopping, std::atomic<long long>& counted)
        : ssl_(SSL_new(ctx)), fd_(fd), stopping_(stopping), counted_(counted)
    {
        // If SSL_new fails, ssl_ stays null and Accept returns false, but the destructor still
        // closes fd.
        if (ssl_)
            SSL_set_fd(ssl_.get(), fd);
    }
    // The line owns fd, so it is closed on every path, including a failed handshake.
    ~TlsLine()
    {
        ssl_.reset();  // before its socket closes
        ::close(fd_);
    }

    bool Accept(std::uint32_t timeoutMs)
    {
        // True only after a handshake has completed within timeoutMs.
        return ssl_ && Drive([this] { return SSL_accept(ssl_.get()); }, timeoutMs) > 0;
    }

    // Reads until a whole framed message is held and takes its body.
    bool ReadFramed(std::string& body, std::uint32_t timeoutMs)
    {
        // One deadline covers every read of the message, so a client sending a byte at a time
        // still runs out after timeoutMs overall.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[4096];
        while (!held_.HasFrame()) {
            int n = Drive([&] { return SSL_read(ssl_.get(), buf, sizeof buf); }, Left(deadline));
            if (n <= 0)
                return false;
            // Only application bytes after the handshake are counted, into a total shared by all
            // lines.
            counted_ += n;
            held_.Append(buf, static_cast<std::size_t>(n));
        }
        // Take's result decides success, so a frame the decoder cannot hand over counts as a
        // failed read.
        return held_.Take(body);
    }

    bool Write(const std::string& bytes)
    {
        // Each SSL_write may accept only part of the buffer; the loop resumes at `done`, with a
        // fresh 5-second limit per attempt rather than for the whole write.
        std::size_t done = 0;
        while (done < bytes.size()) {
            int n =
                Drive([&] { return SSL_write(ssl_.get(), bytes.data() + done, static_cast<int>(bytes.size() - done)); },
                      5000);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Waits until the client closes its end or the time-out.
    void WaitForClose(std::uint32_t timeoutMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[256];
        // Whatever the client sends is read and dropped; a close, a read error or a stop ends the
        // wait early.
        while (Left(deadline) > 0) {
            int n = Drive([&] { return SSL_read(ssl_.get(), buf, sizeof buf); }, Left(deadline));
            if (n <= 0)
                return;
        }
    }

    void CloseTls()
    {
        // Sends close_notify once without waiting for the peer's; the socket itself closes in the
        // destructor.
        if (ssl_)
            SSL_shutdown(ssl_.get());
    }

    // The socket closes with a reset when the line ends: no close_notify,
    // no orderly FIN.
    void ResetOnClose()
    {
        // Linger on with a zero time makes close() send an RST and drop any unsent data.
        linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }

    // One byte per record, `gapMs` apart; false when the client went away
    // or the host stops.
    bool Trickle(const std::string& bytes, std::uint32_t gapMs)
    {
        // Each byte goes in its own SSL_write, hence its own TLS record; the gap comes before
        // every byte except the first.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0 && !SleepUnlessStopping(gapMs))
                return false;
            if (!Write(bytes.substr(i, 1)))
                return false;
        }
        return true;
    }

private:
    // Sleeps in slices of at most kSliceMs and returns early on a stop; true means the whole time
    // passed without a stop.
    bool SleepUnlessStopping(std::uint32_t ms)
    {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_ && Clock::now() < until)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(kSliceMs), until - Clock::now()));
        return !stopping_;
    }

    // Milliseconds left until the deadline, clamped at 0 so a past deadline never turns into a
    // huge unsigned value.
    static std::uint32_t Left(Clock::time_point deadline)
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms <= 0 ? 0 : static_cast<std::uint32_t>(ms);
    }

    // Retries a non-blocking SSL call until it returns a positive count. On WANT_READ or
    // WANT_WRITE it polls for that event in kSliceMs slices, checking stopping_ and the deadline
    // before each poll. Any other error, a clean close, a stop or the deadline gives -1, so
    // callers treat every non-positive result as failure.
    template <typename Op>
    int Drive(Op op, std::uint32_t timeoutMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int r = op();
            if (r > 0)
                return r;
            int e = SSL_get_error(ssl_.get(), r);
            short events = 0;
            if (e == SSL_ERROR_WANT_READ)
                events = POLLIN;
            else if (e == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else {
                ERR_clear_error();
                return -1;
            }
            for (;;) {
                if (stopping_ || Left(deadline) == 0)
                    return -1;
                pollfd p{fd_, events, 0};
                int pr = ::poll(&p, 1, kSliceMs);
                if (pr > 0)
                    break;
                // EINTR is retried, and a poll time-out just loops back to the stop and deadline
                // checks.
                if (pr < 0 && errno != EINTR)
                    return -1;
            }
        }
    }

    SslPtr ssl_;
    int fd_;
    const std::atomic<bool>& stopping_;
    std::atomic<long long>& counted_;
    // Holds bytes across reads until a whole frame is present.
    hostframe::Decoder held_;
};

// Bytes no reply parser expects: every value 0 to 255, in an order drawn
// from the seed.
std::string GarbageBytes(std::size_t count, std::uint32_t seed)
{
    std::string bytes;
    // xorshift32 steps; the seed is made odd so the state is never zero, because a zero state
    // would give zeros forever.
    std::uint32_t x = seed | 1u;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.push_back(static_cast<char>(x & 0xFF));
    }
    return bytes;
}

// A TLS server context with the certificate chain and key; null with *err.
SslCtxPtr NewServerContext(const std::string& chainPem, const std::string& keyPem, std::string* err);

// The first PEM certificate is the leaf. Each following one is added as a chain certificate until
// a read fails, which is how the end of the buffer shows.
bool LoadPem(SSL_CTX* ctx, const std::string& chainPem, const std::string& keyPem, std::string* err)
{
    BioPtr c(BIO_new_mem_buf(chainPem.data(), static_cast<int>(chainPem.size())));
    X509Ptr leaf(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
    if (!leaf || SSL_CTX_use_certificate(ctx, leaf.get()) != 1)
        return Fail(err, OpenSslError("server certificate"));
    while (X509Ptr extra{PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr)}) {
        // The context takes the certificate over only when it succeeds.
        if (SSL_CTX_add0_chain_cert(ctx, extra.get()) != 1)
            return Fail(err, OpenSslError("chain certificate"));
        extra.release();
    }
    // The loop ends on a read failure that leaves an end-of-data error queued; clearing it keeps
    // that error from being reported as a key error.
    ERR_clear_error();
    BioPtr k(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(k.get(), nullptr, nullptr, nullptr));
    // SSL_CTX_check_private_key makes a key that does not match the leaf certificate fail here
    // rather than at the first handshake.
    bool ok = key && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    return ok ? true : Fail(err, OpenSslError("server key"));
}

SslCtxPtr NewServerContext(const std::string& chainPem, const std::string& keyPem, std::string* err)
{
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        Fail(err, OpenSslError("TLS context"));
        return nullptr;
    }
    // TLS 1.2 is the oldest version offered; clients that offer only older versions fail the
    // handshake.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (!LoadPem(ctx.get(), chainPem, keyPem, err))
        return nullptr;
    return ctx;
}

}  // namespace

bool ParseBehaviour(const std::string& name, Behaviour& behaviour)
{
    static const struct {
        const char* name;
        Behaviour value;
    } kBehaviours[] = {{"answer", Behaviour::Answer},     {"silent", Behaviour::Silent},
                       {"close", Behaviour::CloseEarly},  {"cut", Behaviour::CutShort},
                       {"overlong", Behaviour::Overlong}, {"reset", Behaviour::Reset},
                       {"zero", Behaviour::ZeroLength},   {"garbage", Behaviour::Garbage},
                       {"trickle", Behaviour::Trickle},   {"plain", Behaviour::PlainTcp}};
    return LookupName(kBehaviours, name, behaviour);
}

// Stop checks joinable and the fd values before acting, so it can run here even after an explicit
// Stop.
FakeHost::~FakeHost()
{
    Stop();
}

std::string FakeHost::Frame(const std::string& body)
{
    return hostframe::Encode(body);
}

bool FakeHost::Start(const FakeHostOptions& options, std::string* err)
{
    // A second Start while the host is running is refused.
    if (acceptThread_.joinable())
        return Fail(err, "already started");
    // The TLS library writes to the sockets itself: a client that hangs up
    // first must not kill the process hosting the fake host.
    std::signal(SIGPIPE, SIG_IGN);
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Options are stored before the context and the thread, so every connection sees them.
        options_ = options;
    }
    SslCtxPtr ctx = NewServerContext(options.certChainPem, options.keyPem, err);
    if (!ctx)
        return false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        ctx_ = std::move(ctx);
    }
    // A deep backlog: a server answering 200 lanes opens thousands of host
    // connections a second, and a refused SYN costs its sender a whole
    // second of retransmission wait.
    constexpr int kListenBacklog = 4096;
    // Non-blocking, so the accept4 loop in AcceptLoop ends with EAGAIN once the queue is drained.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // SO_REUSEADDR lets a restarted host bind the same port while old connections are still in
    // TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(options.port));
    if (listenFd_ < 0 || inet_pton(AF_INET, options.bindAddress.c_str(), &addr.sin_addr) != 1 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, kListenBacklog) != 0) {
        std::string text = "cannot listen on " + options.bindAddress + ":" + std::to_string(options.port) + ": " +
                           std::strerror(errno);
        // Stop closes the listening socket left open by a failed bind or listen.
        Stop();
        return Fail(err, text);
    }
    socklen_t len = sizeof addr;
    // With port 0 the system picks a free port; getsockname reads the real one back into port_.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Cleared before the thread starts, so a host stopped earlier can be started again.
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void FakeHost::Stop()
{
    // Set first: the accept loop and every connection wait check it, so they all end within a
    // slice or so.
    stopping_ = true;
    if (acceptThread_.joinable())
        acceptThread_.join();
    // Every wait of a connection ends at the stop: the running ones end soon.
    for (;;) {
        Connections ended;
        {
            std::unique_lock<std::mutex> lock(lock_);
            // Wakes when a connection moves to endedConnections_. Ended threads are joined outside
            // the lock, because a thread still running needs lock_ to finish in ConnectionEnded.
            changed_.wait(lock, [&] { return connections_.empty() || !endedConnections_.empty(); });
            ended.swap(endedConnections_);
            if (ended.empty() && connections_.empty())
                break;
        }
        for (auto& c : ended) c.thread.join();
    }
    if (fillerFd_ >= 0) {
        ::close(fillerFd_);
        fillerFd_ = -1;
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    // Reset so a later Start accepts normally instead of staying in black-hole mode.
    blackHole_ = false;
    acceptPaused_ = false;
    std::lock_guard<std::mutex> lock(lock_);
    ctx_.reset();
}

// Makes the host stop answering new connections without refusing them: the accept loop pauses, the
// listen queue shrinks, and the host's own connection fills it.
bool FakeHost::BlackHoleNewConnections(std::string* err)
{
    if (!acceptThread_.joinable() || listenFd_ < 0)
        return Fail(err, "not started");
    // Already filled, so a repeated call changes nothing.
    if (fillerFd_ >= 0)
        return true;
    blackHole_ = true;
    const auto until = Clock::now() + std::chrono::seconds(5);
    // Waits up to 5 s for AcceptLoop to see blackHole_ and stop accepting, so the loop cannot take
    // the filler's queue slot.
    while (!acceptPaused_) {
        if (Clock::now() >= until)
            return Fail(err, "the accept loop did not pause");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A listening queue of one, taken by a connection of the host's own:
    // the system then drops every further SYN (it neither answers nor
    // refuses while the queue is full).
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // getsockname gives the bound address and port for the filler to connect to.
    if (::listen(listenFd_, 0) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return Fail(err, std::string("cannot shrink the listening queue: ") + std::strerror(errno));
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A blocking connect, which completes once the kernel queues it; the paused loop never accepts
    // it, so it keeps the queue full.
    if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const std::string text = std::string("cannot fill the listening queue: ") + std::strerror(errno);
        if (filler >= 0)
            ::close(filler);
        return Fail(err, text);
    }
    fillerFd_ = filler;
    return true;
}

bool FakeHost::SetCertificate(const std::string& certChainPem, const std::string& keyPem, std::string* err)
{
    // The new context serves connections accepted after this call; running ones keep their own
    // reference to the old one.
    SslCtxPtr ctx = NewServerContext(certChainPem, keyPem, err);
    if (!ctx)
        return false;
    std::lock_guard<std::mutex> lock(lock_);
    ctx_ = std::move(ctx);
    options_.certChainPem = certChainPem;
    options_.keyPem = keyPem;
    return true;
}

void FakeHost::AcceptLoop()
{
    while (!stopping_) {
        // Ended connection threads are joined on every pass, so they do not pile up during a long
        // run.
        ReapEnded();
        if (blackHole_) {
            // Tells BlackHoleNewConnections that no accept4 will run while blackHole_ stays set.
            acceptPaused_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
            continue;
        }
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0)
            continue;
        // Everything waiting: clients that connect at once are not held
        // back a poll slice each.
        for (;;) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // EAGAIN on the non-blocking socket means the queue is drained; any other error also
            // just ends this round.
            if (fd < 0)
                break;
            int one = 1;
            // TCP_NODELAY sends each write at once instead of waiting to coalesce small segments.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++accepted_;
            StartConnection(fd);
        }
    }
}

void FakeHost::StartConnection(int fd)
{
    std::string refused;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The entry is added before the thread exists. List iterators stay valid across other
        // inserts and splices, so the thread can pass its own iterator to ConnectionEnded.
        auto connection = connections_.emplace(connections_.end());
        try {
            // Started under the lock: the thread's first and last steps take
            // it, so its entry is complete before it can end.
            connection->thread = std::thread([this, fd, connection] {
                Serve(fd);
                ConnectionEnded(connection);
            });
        } catch (const std::system_error& e) {
            // Out of threads: this client is refused, the host goes on.
            connections_.erase(connection);
            ::close(fd);
            // Counted as ended, so every accepted connection is eventually counted in ended_.
            ++ended_;
            refused = e.what();
        }
    }
    // Notifies and reports after releasing lock_, because Report takes lock_ itself.
    if (!refused.empty()) {
        changed_.notify_all();
        Report("connection refused: " + refused);
    }
}

void FakeHost::ConnectionEnded(Connections::iterator connection)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        // splice moves the node without touching the std::thread, so the still-joinable thread
        // reaches endedConnections_ for Stop or ReapEnded to join.
        endedConnections_.splice(endedConnections_.end(), connections_, connection);
        ++ended_;
    }
    changed_.notify_all();
}

void FakeHost::ReapEnded()
{
    Connections ended;
    {
        std::lock_guard<std::mutex> lock(lock_);
        ended.swap(endedConnections_);
    }
    for (auto& c : ended) c.thread.join();
}

void FakeHost::Serve(int fd)
{
    FakeHostOptions opt;
    SslCtxPtr ctx;
    {
        std::lock_guard<std::mutex> lock(lock_);
        opt = options_;
        // An extra reference is taken under the lock, so a SetCertificate that swaps ctx_ during
        // this connection cannot free the context.
        if (ctx_ && SSL_CTX_up_ref(ctx_.get()) == 1)
            ctx.reset(ctx_.get());
    }
    // opt is a snapshot, so setters called later do not affect this connection; PlainTcp skips TLS
    // entirely.
    if (opt.behaviour == Behaviour::PlainTcp) {
        ServePlain(fd, opt);
        return;
    }
    {
        // The line takes its own reference on the context.
        TlsLine line(ctx.get(), fd, stopping_, bytesAfterHandshake_);
        ctx.reset();
        std::string request;
        if (!line.Accept(opt.readTimeoutMs)) {
            Report("handshake failed");
            return;
        }
        ++handshakes_;
        if (!line.ReadFramed(request, opt.readTimeoutMs)) {
            Report("no complete request");
        } else {
            // Completion advices get Answer unless faultAdvices is set; only requests get the
            // configured fault and the pre-reply delay.
            bool completion = IsCompletionAdvice(request);
            Record(request, completion);
            Report(std::string(completion ? "completion advice" : "request") + " received (" +
                   std::to_string(request.size()) + " bytes)");
            std::string reply = Frame(BuildReply(request, opt.reply, opt.hostTotals));
            Behaviour b = completion && !opt.faultAdvices ? Behaviour::Answer : opt.behaviour;
            if (!completion && opt.delayMs > 0 && b == Behaviour::Answer) {
                // Against the clock: the delay is the host's own time in a
                // load run, so slices that oversleep must not add up.
                auto until = Clock::now() + std::chrono::milliseconds(opt.delayMs);
                while (!stopping_ && Clock::now() < until)
                    std::this_thread::sleep_for(
                        std::min<Clock::duration>(std::chrono::milliseconds(kSliceMs), until - Clock::now()));
            }
            switch (b) {
                case Behaviour::Answer:
                    line.Write(reply);
                    line.WaitForClose(opt.readTimeoutMs);
                    break;
                case Behaviour::Silent:
                    // A day-long wait, which in effect lasts until the client closes or the host
                    // stops.
                    line.WaitForClose(24 * 3600 * 1000u);
                    break;
                case Behaviour::CloseEarly:
                    line.CloseTls();
                    break;
                case Behaviour::CutShort:
                    // Half the framed reply after its first two bytes, then close_notify: a
                    // 102-byte reply sends 2 + 50 = 52 bytes.
                    line.Write(reply.substr(0, 2 + (reply.size() - 2) / 2));
                    line.CloseTls();
                    break;
                case Behaviour::Overlong:
                    // A complete frame followed by five stray bytes.
                    line.Write(reply + "EXTRA");
                    line.WaitForClose(opt.readTimeoutMs);
                    break;
                case Behaviour::Reset:
                    // Nothing is written; the line's destructor then closes the socket with an RST
                    // straight away.
                    line.ResetOnClose();
                    break;
                case Behaviour::ZeroLength:
                    line.Write(Frame(""));
                    line.WaitForClose(opt.readTimeoutMs);
                    break;
                case Behaviour::Garbage:
                    line.Write(Frame(
                        GarbageBytes(reply.size() - 2, static_cast<std::uint32_t>(std::hash<std::string>{}(request)))));
                    line.WaitForClose(opt.readTimeoutMs);
                    break;
                case Behaviour::Trickle:
                    // The gap between bytes is delayMs, or 100 ms when no delay is set; the
                    // pre-reply delay above runs only for Answer.
                    if (line.Trickle(reply, opt.delayMs > 0 ? opt.delayMs : 100))
                        line.WaitForClose(opt.readTimeoutMs);
                    break;
                case Behaviour::PlainTcp:  // served before the handshake
                    break;
            }
        }
    }
}

void FakeHost::ServePlain(int fd, const FakeHostOptions& opt)
{
    // Whatever the client sends first (a TLS client: its hello), then an
    // answer that no TLS client can read, then the close.
    pollfd p{fd, POLLIN, 0};
    auto deadline = Clock::now() + std::chrono::milliseconds(opt.readTimeoutMs);
    // Waits at most readTimeoutMs for a single recv; whatever it returns, a close or an error
    // included, ends the wait.
    while (!stopping_ && Clock::now() < deadline) {
        if (::poll(&p, 1, kSliceMs) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            plainBytes_ += n;
        break;
    }
    static const char kNoTls[] = "220 plain TCP here, no TLS\r\n";
    // Seeded with the fd number, so the garbage depends on which descriptor the connection got.
    std::string answer = std::string(kNoTls) + GarbageBytes(64, static_cast<std::uint32_t>(fd));
    // MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE; the result is not checked
    // because the socket is closed next.
    [[maybe_unused]] ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(fd);
    Report("plain TCP peer answered with garbage");
}

void FakeHost::Record(const std::string& body, bool completion)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Only the first keepReceived messages are kept, but receivedCount_ counts every one, so
        // WaitForReceived still works when storage is full.
        if (received_.size() < options_.keepReceived)
            received_.push_back(ReceivedMessage{body, completion});
        ++receivedCount_;
    }
    changed_.notify_all();
}

void FakeHost::Report(const std::string& text)
{
    std::function<void(const std::string&)> reporter;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The reporter is copied under the lock and called outside it, so a reporter may call back
        // into the host without deadlocking.
        reporter = reporter_;
    }
    if (reporter)
        reporter(text);
}

void FakeHost::SetReplyMode(ReplyMode mode)
{
    std::lock_guard<std::mutex> lock(lock_);
    options_.reply = mode;
}

void FakeHost::SetBehaviour(Behaviour behaviour, std::uint32_t delayMs)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Applies to connections that start after the call, because Serve copies options_ once at its
    // start.
    options_.behaviour = behaviour;
    options_.delayMs = delayMs;
}

void FakeHost::SetFaultAdvices(bool faultAdvices)
{
    std::lock_guard<std::mutex> lock(lock_);
    options_.faultAdvices = faultAdvices;
}

void FakeHost::SetReporter(std::function<void(const std::string&)> reporter)
{
    std::lock_guard<std::mutex> lock(lock_);
    reporter_ = std::move(reporter);
}

std::vector<ReceivedMessage> FakeHost::Received() const
{
    std::lock_guard<std::mutex> lock(lock_);
    // A copy taken under the lock.
    return received_;
}

std::vector<std::string> FakeHost::Requests() const
{
    std::vector<std::string> out;
    // Keeps only non-completion messages, in the order they were recorded.
    for (const auto& m : Received())
        if (!m.completion)
            out.push_back(m.body);
    return out;
}

std::vector<std::string> FakeHost::Completions() const
{
    std::vector<std::string> out;
    for (const auto& m : Received())
        if (m.completion)
            out.push_back(m.body);
    return out;
}

std::size_t FakeHost::ReceivedCount() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return receivedCount_;
}

bool FakeHost::WaitForReceived(std::size_t count, std::uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    // Rechecks on every changed_ notify; false when count is not reached within timeoutMs.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return receivedCount_ >= count; });
}

bool FakeHost::WaitForConnectionsEnded(int count, std::uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    // ended_ counts finished connection threads as well as connections refused for lack of
    // threads.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_.load() >= count; });
}

}  // namespace fakehost
