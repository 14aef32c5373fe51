#pragma once
// A fake WorldPay host for tests and hand demos: a TLS server that takes one
// framed request per connection (2-byte big-endian length, then the text),
// answers it with a framed reply built per reply kind, and records every
// request it received, byte for byte. Completion advices are answered at
// once; transaction requests follow the current behaviour: answer (after an
// optional delay), stay silent, close early, reset the line, send a reply cut
// short, more bytes than the reply's length prefix says, an empty reply, a
// reply of garbage, or the reply a byte at a time. A host that speaks plain
// TCP instead of TLS, and a host whose certificate is to be refused (see
// HostCertificates.h and SetCertificate), stand for hosts that are not what
// they should be: they record how many bytes reached them.
//
// With faultAdvices the completion advices follow the behaviour as well.
// BlackHoleNewConnections makes the host a black hole for new connections:
// their connects hear nothing back, as from a host that is gone off the
// network.
//
// Each connection runs on its own thread, so many workers can talk to it at
// the same time; a connection's thread is joined as soon as it has ended, so
// a host serving connections one after another for days holds only the
// threads of the connections still open. Every wait is bounded and ends when
// the host stops.

#include <openssl/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakehost/HostReplies.h"
#include "links/TlsPtr.h"

namespace fakehost
{

enum class Behaviour {
    Answer,      // the framed reply (after the delay, when one is set)
    Silent,      // read the request, never answer, keep the line open
    CloseEarly,  // read the request, then close without a reply
    CutShort,    // the length prefix and only half of the reply, then close
    Overlong,    // the reply with extra bytes beyond its length prefix
    Reset,       // read the request, then reset the line (RST, no TLS close)
    ZeroLength,  // a reply of length 0: the prefix 00 00 and nothing else
    Garbage,     // a reply of its proper length made of bytes no parser expects
    Trickle,     // the reply one byte per record, the delay between bytes
    PlainTcp,    // no TLS: read what comes, answer garbage, close
};

bool ParseBehaviour(const std::string& name, Behaviour& behaviour);

struct FakeHostOptions {
    std::string bindAddress = "127.0.0.1";
    int port = 6661;           // 0: an ephemeral port (see Port())
    std::string certChainPem;  // the server certificate, then any chain
    std::string keyPem;
    ReplyMode reply = ReplyMode::Approve;
    Behaviour behaviour = Behaviour::Answer;
    std::uint32_t delayMs = 0;  // before a transaction reply; between bytes for Trickle
    std::uint32_t readTimeoutMs = 10000;
    // Completion advices get the behaviour too (else they are answered).
    bool faultAdvices = false;
    std::string hostTotals = kDefaultHostTotals;
    // How many messages Received() keeps, the first ones; later ones are
    // only counted. A long run keeps none.
    std::size_t keepReceived = static_cast<std::size_t>(-1);
};

struct ReceivedMessage {
    std::string body;  // the request text without its length prefix
    bool completion = false;
};

class FakeHost
{
public:
    FakeHost() = default;
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    bool Start(const FakeHostOptions& options, std::string* err = nullptr);
    // Ends every connection and waits for their threads.
    void Stop();
    int Port() const { return port_; }

    void SetReplyMode(ReplyMode mode);
    void SetBehaviour(Behaviour behaviour, std::uint32_t delayMs = 0);
    void SetFaultAdvices(bool faultAdvices);
    // From now on the host takes no new connection and keeps its listening
    // queue full, so that the system drops every new connection's SYN: a
    // client's connect waits to its own time-out. Connections already
    // taken go on.
    bool BlackHoleNewConnections(std::string* err = nullptr);
    // The certificate (and chain) and key the connections accepted from
    // now on present; connections already running keep theirs.
    bool SetCertificate(const std::string& certChainPem, const std::string& keyPem, std::string* err = nullptr);

    // Everything received so far, in arrival order.
    std::vector<ReceivedMessage> Received() const;
    std::vector<std::string> Requests() const;     // transaction requests only
    std::vector<std::string> Completions() const;  // completion advices only
    // Every message received so far, kept or not.
    std::size_t ReceivedCount() const;
    // Waits until that many messages (of either kind) were received.
    bool WaitForReceived(std::size_t count, std::uint32_t timeoutMs) const;
    int ConnectionsAccepted() const { return accepted_.load(); }
    // Connections whose handling has ended.
    int ConnectionsEnded() const { return ended_.load(); }
    bool WaitForConnectionsEnded(int count, std::uint32_t timeoutMs) const;
    // TLS handshakes the host completed.
    int HandshakesCompleted() const { return handshakes_.load(); }
    // Bytes of application data received over TLS, whole requests or not:
    // a client that refuses the host's certificate must send none.
    long long BytesAfterHandshake() const { return bytesAfterHandshake_.load(); }
    // Bytes a PlainTcp host received (a TLS client's hello, for one).
    long long PlainBytesReceived() const { return plainBytes_.load(); }

    // Where the host reports what it does (the command-line program prints
    // it); nothing by default.
    void SetReporter(std::function<void(const std::string&)> reporter);

    static std::string Frame(const std::string& body);

private:
    struct Connection {
        std::thread thread;
    };
    using Connections = std::list<Connection>;

    void AcceptLoop();
    void StartConnection(int fd);
    void Serve(int fd);
    // Moves the connection to the ended ones, for the next reaping.
    void ConnectionEnded(Connections::iterator connection);
    // Joins the threads of the connections that have ended.
    void ReapEnded();
    void ServePlain(int fd, const FakeHostOptions& opt);
    void Report(const std::string& text);
    void Record(const std::string& body, bool completion);

    SslCtxPtr ctx_;  // replaced under lock_; each connection holds a reference
    int listenFd_ = -1;
    int port_ = 0;
    // The connection that fills the listening queue of a black hole.
    int fillerFd_ = -1;
    std::atomic<bool> blackHole_{false};
    std::atomic<bool> acceptPaused_{false};  // the accept loop saw blackHole_
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> ended_{0};
    std::atomic<int> handshakes_{0};
    std::atomic<long long> bytesAfterHandshake_{0};
    std::atomic<long long> plainBytes_{0};

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    FakeHostOptions options_;
    std::vector<ReceivedMessage> received_;
    std::size_t receivedCount_ = 0;
    Connections connections_;       // still running
    Connections endedConnections_;  // ended, not yet joined
    std::function<void(const std::string&)> reporter_;
};

}  // namespace fakehost
