/*
 * Drives CSslClient against a local TLS test server and against the fake host. The fixture makes a
 * test CA and a server certificate signed by it, trusts only that CA, restores the default
 * parameter settings and opens a SecurityInterface. Each test then starts a TlsTestServer whose
 * handler completes the handshake, reads one framed request, runs the test's answer and records
 * what it saw in view_ under its mutex. Clients log to log_, which tests search for exact lines.
 * The tests cover the two-byte length prefix, certificate error texts, gathering and timing out
 * replies, how far the stop event reaches, handshake failures with their causes, certificate
 * checks and session resumption.
 */
#include "links/CSslClient.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LinkTestSupport.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "TlsTestServer.h"
#include "config/CParmSettingsStore.h"
#include "crypto/CryptoTestSupport.h"
#include "fakehost/FakeHost.h"
#include "foundation/ProcessObjects.h"
#include "links/HostNameCache.h"
#include "links/SecurityInterface.h"
#include "platform/Clock.h"

using zxtest::CertOptions;
using zxtest::MonotonicMs;
using zxtest::PemPair;
using zxtest::TlsServerSession;

namespace
{

// What the server side saw of one connection.
struct ServerView {
    // Guards every field below: the handler writes them on the server's thread, while the test
    // reads them after WaitForHandled.
    std::mutex lock;
    bool handshakeOk = false;
    std::string request;
    std::string serverName;
    // Application bytes the server received on the connection; the certificate tests expect 0,
    // meaning no request left the client.
    std::size_t appBytes = 0;
    // Whether the client closed the connection within the handler's 5 s wait.
    bool clientClosed = false;
};

class SslClientTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // ASSERT_EQ requires mkdir to succeed, so a directory that already exists fails the setup.
        ASSERT_EQ(mkdir("CORVANA_LOGS", 0755), 0);
        std::string err;
        // The CA is made first because the leaf on the next line is issued by it; err carries the
        // reason when either step fails.
        ASSERT_TRUE(zxtest::MakeTestCa("Zentrax Test Root", ca_, &err)) << err;
        ASSERT_TRUE(zxtest::MakeServerCert(ca_, CertOptions{}, leaf_, &err)) << err;
        // The system store is replaced by the test CA alone.
        ASSERT_TRUE(zxtest::TrustOnlyTestCa(ca_, PathOf("trusted.pem")));
        // The merchant's defaults: VERIFY SSL CERTIFICATE "Y".
        ASSERT_TRUE(GetParmSettingsStore().ResetToDefaults());
        // Opened only after the trust file and the settings are in place; a failed Open stops the
        // test and prints the interface's error text.
        security_ = std::make_unique<SecurityInterface>();
        ASSERT_TRUE(security_->Open()) << security_->GetErrorText();
    }

    void TearDown() override
    {
        server_.reset();
        security_.reset();
        zxtest::ForgetTestTrust();
        // g_AppStopEvent is process-wide. Resetting it here keeps a test that ended early with it
        // set from cutting the next test's waits.
        g_AppStopEvent.Reset();
        TempDirTest::TearDown();
    }

    // Starts the server with a handler that completes the handshake, reads
    // the framed request and then runs `answer`.
    void StartServer(std::function<void(TlsServerSession&)> answer, const std::string& chainPem = "",
                     const std::string& keyPem = "")
    {
        std::string err;
        // Runs once per accepted connection on the server's side. It captures answer by value, so
        // the std::function outlives this call.
        auto handler = [this, answer](TlsServerSession& s) {
            bool ok = s.Handshake();
            {
                std::lock_guard<std::mutex> lock(view_.lock);
                // Stored whether or not the handshake succeeded; the server name is only read from
                // a session that completed.
                view_.handshakeOk = ok;
                if (ok)
                    view_.serverName = s.ServerName();
            }
            if (!ok)
                return;
            std::string request;
            // The answer runs only when a whole framed request arrived within 3 s, so a client
            // that sends nothing never gets a reply.
            if (s.ReadFramed(request, 3000)) {
                {
                    std::lock_guard<std::mutex> lock(view_.lock);
                    view_.request = request;
                }
                if (answer)
                    answer(s);
            }
            // Waits up to 5 s for the client to close and reads the byte count afterwards, so the
            // count covers everything the client sent on this connection.
            bool closed = s.WaitForClientClose(5000);
            std::lock_guard<std::mutex> lock(view_.lock);
            view_.clientClosed = closed;
            view_.appBytes = s.AppBytesReceived();
        };
        server_ = std::make_unique<zxtest::TlsTestServer>();
        // An empty chain or key falls back to the fixture's leaf, which the test CA issued for
        // localhost.
        ASSERT_TRUE(server_->Start(chainPem.empty() ? leaf_.certPem : chainPem, keyPem.empty() ? leaf_.keyPem : keyPem,
                                   handler, &err))
            << err;
    }

    std::unique_ptr<CSslClient> NewClient(std::uint32_t replyMs = 3000)
    {
        // Each client writes to log_, which the tests search with LogContains.
        auto client = std::make_unique<CSslClient>(*security_, &log_);
        CSslTimeouts t;
        t.handshakeReadMs = 3000;
        // The handshake read wait stays at 3 s; only the reply limit varies, so the timeout tests
        // can pass a short one.
        t.replyMs = replyMs;
        client->SetTimeouts(t);
        return client;
    }

    bool Connect(CSslClient& client, const std::string& host = "localhost")
    {
        // Connects by name with a 2 s connect wait; "localhost" is the name the fixture's
        // certificate is issued to.
        return client.ConnectToServerByHostName(host, server_->Port(), 2000);
    }

    static void SetVerifyCertificate(bool on)
    {
        // Copies the settings, changes VerifySslCertificate and replaces the store's copy. Clients
        // created afterwards see the new value, and the resumption tests rely on this.
        CParmSettings set = GetParmSettingsStore().GetCopy();
        CParmMap parms = set.GetParms();
        ASSERT_TRUE(parms.SetValue(ParmNumbers::VerifySslCertificate, on ? "Y" : "N"));
        set.SetParms(parms);
        ASSERT_TRUE(GetParmSettingsStore().Replace(set));
    }

    // One whole exchange on a new client, as a worker makes it: connect,
    // request, reply, close. False when the connection was refused.
    struct Exchange {
        // False when the connect failed; code then holds the reason.
        bool connected = false;
        bool resumed = false;
        std::string reply;
        int code = 0;
    };
    Exchange ExchangeOnce(const std::string& host = "localhost")
    {
        Exchange e;
        auto client = NewClient();
        // resumed and code are read right after the connect, before the exchange can change the
        // client's error code.
        e.connected = Connect(*client, host);
        e.resumed = client->WasSessionResumed();
        e.code = client->GetLastErrorCode();
        if (e.connected) {
            client->FrameRequest("REQUEST");
            if (client->SendAndReceive())
                e.reply = client->GetHostReply().ReplyText;
        }
        // Closed on every path, including after a refused connect.
        client->Close();
        return e;
    }

    // ca_ signs leaf_, the certificate the server shows unless a test passes its own.
    PemPair ca_;
    PemPair leaf_;
    std::unique_ptr<SecurityInterface> security_;
    std::unique_ptr<zxtest::TlsTestServer> server_;
    // Shared with the handler through this; the mutex inside it orders the two sides.
    ServerView view_;
    // The log of the clients under test.
    cryptotest::CCaptureLog log_;
};

}  // namespace

TEST(SslFraming, LengthPrefixIsTwoBytesHighByteFirst)
{
    SecurityInterface security;
    CSslClient client(security);
    std::string text(300, 'R');
    ASSERT_TRUE(client.FrameRequest(text));
    // 300 is 0x012C, so the prefix is the byte 0x01 followed by 0x2C. The length-taking string
    // constructor is needed because the prefix of a short text holds a zero byte.
    EXPECT_EQ(client.GetFramedRequest(), std::string("\x01\x2C", 2) + text);

    ASSERT_TRUE(client.FrameRequest("AB"));
    EXPECT_EQ(client.GetFramedRequest(), std::string("\x00\x02"
                                                     "AB",
                                                     4));
}

TEST(SslFraming, TooShortOrTooLongTextLeavesNothingToSend)
{
    SecurityInterface security;
    CSslClient client(security);
    ASSERT_TRUE(client.FrameRequest("ABCDEF"));
    // A single character is refused, and the failed call also clears the request framed before it.
    EXPECT_FALSE(client.FrameRequest("A"));
    EXPECT_EQ(client.GetFramedRequest(), "");
    ASSERT_TRUE(client.FrameRequest("ABCDEF"));
    // 65536 does not fit the two-byte prefix, whose largest value is 65535.
    EXPECT_FALSE(client.FrameRequest(std::string(65536, 'x')));
    EXPECT_EQ(client.GetFramedRequest(), "");
}

TEST(SslCertTexts, PolicyErrorsHaveTheirTexts)
{
    struct Case {
        std::uint32_t error;
        const char* text;
    } cases[] = {
        {0x800B0101u, "SSL Certificate is Expired."},
        {0x800B0102u, "CERT_E_VALIDITYPERIODNESTING"},
        {0x800B0103u, "CERT_E_ROLE"},
        {0x800B0104u, "CERT_E_PATHLENCONST"},
        {0x800B0105u, "CERT_E_CRITICAL"},
        {0x800B0106u, "CERT_E_PURPOSE"},
        {0x800B0107u, "CERT_E_ISSUERCHAINING"},
        {0x800B0108u, "CERT_E_MALFORMED"},
        {0x800B0109u, "SSL Certificate - Untrusted Root"},
        {0x800B010Au, "CERT_E_CHAINING"},
        {0x800B010Bu, "TRUST_E_FAIL"},
        {0x800B010Cu, "SSL Certificate Has Been Revoked."},
        {0x800B010Du, "CERT_E_UNTRUSTEDTESTROOT"},
        {0x800B010Eu, "CERT_E_REVOCATION_FAILURE"},
        {0x800B010Fu, "SSL Certificate Common Name Does Not Match."},
        {0x800B0110u, "CERT_E_WRONG_USAGE"},
        {0x800B0111u, "CERT_E_UNKNOWN"},
        {0x80096004u, "CERT_E_UNKNOWN"},
        {0u, "CERT_E_UNKNOWN"},
    };
    // The method takes a signed value, so each code is cast from its unsigned literal. The last
    // three rows show that codes without a text of their own, 0 included, all give CERT_E_UNKNOWN.
    for (const auto& c : cases)
        EXPECT_EQ(CSslClient::CertErrorText(static_cast<std::int32_t>(c.error)), c.text) << std::hex << c.error;
}

TEST_F(SslClientTest, ReplyInOneRecordIsReturnedWithoutItsPrefix)
{
    StartServer([](TlsServerSession& s) {
        s.SendRecord(
            std::string("\x00\x05"
                        "ABCDE",
                        7));
    });
    auto client = NewClient();
    ASSERT_TRUE(Connect(*client)) << client->GetLastErrorText();
    std::string request(300, 'Q');
    client->FrameRequest(request);
    // The request is 300 characters long, so its prefix has a nonzero high byte, unlike the short
    // requests elsewhere.
    ASSERT_TRUE(client->SendAndReceive()) << client->GetLastErrorText();
    EXPECT_EQ(client->GetHostReply().ReplyText, "ABCDE");
    EXPECT_FALSE(client->GetHostReply().TimedOut);
    client->Close();
    // WaitForHandled lets the handler finish recording before view_ is read under its lock.
    ASSERT_TRUE(server_->WaitForHandled(1, 5000));
    std::lock_guard<std::mutex> lock(view_.lock);
    EXPECT_EQ(view_.request, request);
    // The client sent the name it connected by as the server name indication.
    EXPECT_EQ(view_.serverName, "localhost");
    EXPECT_TRUE(view_.clientClosed);
}

TEST_F(SslClientTest, ReplySplitOverRecordsIsGathered)
{
    StartServer([](TlsServerSession& s) {
        // The first record holds only the high byte of the prefix, so the client must gather the
        // prefix itself across records before it knows the length.
        s.SendRecords({std::string("\x00", 1),
                       std::string("\x05"
                                   "AB",
                                   3),
                       "C", "DE"});
    });
    auto client = NewClient();
    ASSERT_TRUE(Connect(*client));
    client->FrameRequest("REQUEST");
    ASSERT_TRUE(client->SendAndReceive()) << client->GetLastErrorText();
    EXPECT_EQ(client->GetHostReply().ReplyText, "ABCDE");
}

TEST_F(SslClientTest, ReplySplitOverTcpSegmentsIsGathered)
{
    std::string body(1000, 'r');
    // One framed record is written to the socket in several small pieces, so reads return partial
    // TLS records.
    StartServer([body](TlsServerSession& s) { s.SendRecordInSegments(TlsServerSession::Frame(body), 7, 5); });
    auto client = NewClient();
    ASSERT_TRUE(Connect(*client));
    client->FrameRequest("REQUEST");
    ASSERT_TRUE(client->SendAndReceive()) << client->GetLastErrorText();
    EXPECT_EQ(client->GetHostReply().ReplyText, body);
}

TEST_F(SslClientTest, ReplyLargerThanOneRecordIsGathered)
{
    // 40000 bytes is more than one TLS record carries (at most 16384 bytes of data), so the single
    // framed reply spans several records.
    std::string body(40000, 'L');
    StartServer([body](TlsServerSession& s) { s.SendFramed(body); });
    auto client = NewClient();
    ASSERT_TRUE(Connect(*client));
    client->FrameRequest("REQUEST");
    ASSERT_TRUE(client->SendAndReceive()) << client->GetLastErrorText();
    EXPECT_EQ(client->GetHostReply().ReplyText, body);
}

TEST_F(SslClientTest, OneByteBeyondThePrefixedLengthIsNoReply)
{
    StartServer([](TlsServerSession& s) {
        s.SendRecord(
            std::string("\x00\x05"
                        "ABCDEX",
                        8));
    });
    // The reply limit is 10 s. Ending in under 5 s shows the client gives up once it holds more
    // than the prefix declares, rather than waiting out the limit.
    auto client = NewClient(10000);
    ASSERT_TRUE(Connect(*client));
    client->FrameRequest("REQUEST");
    auto start = MonotonicMs();
    EXPECT_FALSE(client->SendAndReceive());
    EXPECT_LT(MonotonicMs() - start, 5000);  // it can never become whole
    EXPECT_TRUE(client->GetHostReply().TimedOut);
    EXPECT_EQ(client->GetHostReply().ReplyText, "");
    // Surplus data is reported with the same code as a reply that never came.
    EXPECT_EQ(client->GetLastErrorCode(), 3010);
}

TEST_F(SslClientTest, ReplyCutShortIsNoReply)
{
    // The reply declares 10 bytes; less arrives. With part of a TLS record
    // held when the wait ends the host broke off inside it (3007); with
    // whole records only, no record came (3010); a TLS close leaves the
    // code as it was (9999 after a clean connect).
    const std::string shortReply(
        "\x00\x0A"
        "ABC",
        5);
    // The texts expected for the three outcomes, all naming ReceiveAndDecrypt.
    const char* kDisconnected = "Host unexpectedly disconnected.(ReceiveAndDecrypt)";
    const char* kTimeout = "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)";
    const char* kEnded = "Host Signaled End of Session. (ReceiveAndDecrypt)";
    struct Case {
        const char* name;
        std::function<void(TlsServerSession&)> answer;
        int code;
        const char* text;
    } cases[] = {
        {"host ends the TLS session",
         [&](TlsServerSession& s) {
             // The TLS session is closed properly after the short reply, with 7 of the 10 declared
             // bytes still missing.
             s.SendRecord(shortReply);
             s.CloseTls();
         },
         9999, kEnded},
        {"host drops the connection after a whole record",
         [&](TlsServerSession& s) {
             // The connection is dropped after a whole record, so no partial record is held.
             s.SendRecord(shortReply);
             s.Drop();
         },
         3010, kTimeout},
        {"host drops the connection inside a record",
         [&](TlsServerSession& s) {
             // Only part of the TLS record goes out, so the client holds an incomplete record when
             // its wait ends.
             s.SendPartOfRecord(shortReply, 8);
             s.Drop();
         },
         3007, kDisconnected},
        {"host stalls inside a record", [&](TlsServerSession& s) { s.SendPartOfRecord(shortReply, 8); }, 3007,
         kDisconnected},
    };
    // server_ is reset and started again for each case, so one case's connection and handler
    // cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.reset();
        StartServer(c.answer);
        // The reply limit is 600 ms. The 3600 ms bound below leaves room for the handshake and for
        // the case where the host stalls until the limit ends the wait.
        auto client = NewClient(600);
        ASSERT_TRUE(Connect(*client));
        client->FrameRequest("REQUEST");
        auto start = MonotonicMs();
        EXPECT_FALSE(client->SendAndReceive());
        EXPECT_LT(MonotonicMs() - start, 3600);
        EXPECT_TRUE(client->GetHostReply().TimedOut);
        EXPECT_EQ(client->GetHostReply().ReplyText, "");
        EXPECT_EQ(client->GetLastErrorCode(), c.code);
        EXPECT_EQ(client->GetLastErrorText(), c.text);
    }
}

TEST_F(SslClientTest, SilentHostTimesOut)
{
    // No answer: the server reads the request and then only waits for the client to close.
    StartServer(nullptr);
    auto client = NewClient(300);
    ASSERT_TRUE(Connect(*client));
    client->FrameRequest("REQUEST");
    auto start = MonotonicMs();
    EXPECT_FALSE(client->SendAndReceive());
    auto took = MonotonicMs() - start;
    // The wait takes at least the 300 ms limit; the upper bound allows 2 s beyond it.
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 2300);
    EXPECT_TRUE(client->GetHostReply().TimedOut);
    EXPECT_EQ(client->GetLastErrorCode(), 3010);
    EXPECT_EQ(client->GetLastErrorText(), "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)");
}

TEST_F(SslClientTest, StopEventEndsTheReplyWaitWithinMilliseconds)
{
    StartServer(nullptr);
    auto client = NewClient(30000);
    ASSERT_TRUE(Connect(*client));
    client->FrameRequest("REQUEST");
    // Another thread sets the stop event 100 ms into the 30 s reply wait.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_AppStopEvent.Set();
    });
    auto start = MonotonicMs();
    EXPECT_FALSE(client->SendAndReceive());
    auto took = MonotonicMs() - start;
    stopper.join();
    // Reset right after the join, so the stop event cannot cut later waits.
    g_AppStopEvent.Reset();
    // 95 rather than 100 leaves room for timer granularity.
    EXPECT_GE(took, 95);
    EXPECT_LT(took, 1000);  // not the 30 s reply wait
    EXPECT_TRUE(client->GetHostReply().TimedOut);
}

// How far the stop event reaches: a connect made while stopping, and a reply
// that the host sends 950 ms after the stop, well inside the reply limit.
TEST_F(SslClientTest, StopReachDecidesWhichWaitsTheStopEventCuts)
{
    StartServer([](TlsServerSession& s) {
        // The handler holds its reply for 1 s on every connection, which lets the stop event or
        // its grace decide the outcome.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        s.SendFramed("LATE REPLY");
    });
    struct Case {
        CSslClient::StopReach reach;
        std::uint32_t graceMs;
        bool connectsWhileStopping;
        bool replyAfterStop;
    };
    // Everything cuts both the connect and the reply wait. UntilSent refuses the connect but lets
    // a sent request get its reply. WithinGrace connects and waits for the reply only for
    // stopGraceMs after the stop. Nothing cuts neither.
    const Case cases[] = {
        {CSslClient::StopReach::Everything, 0, false, false},
        {CSslClient::StopReach::UntilSent, 0, false, true},
        // The reply comes inside the grace, or after it.
        {CSslClient::StopReach::WithinGrace, 2000, true, true},
        {CSslClient::StopReach::WithinGrace, 100, true, false},
        {CSslClient::StopReach::Nothing, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reach));
        SCOPED_TRACE(c.graceMs);
        // A throwaway client supplies the usual timeouts, so only stopGraceMs differs between
        // cases.
        CSslTimeouts withGrace = NewClient(5000)->GetTimeouts();
        withGrace.stopGraceMs = c.graceMs;
        auto stopping = NewClient(5000);
        stopping->SetTimeouts(withGrace);
        stopping->SetStopReach(c.reach);
        // The stop is already set when this connect starts, so this half tests the connect alone.
        g_AppStopEvent.Set();
        auto start = MonotonicMs();
        EXPECT_EQ(Connect(*stopping), c.connectsWhileStopping);
        if (!c.connectsWhileStopping) {
            EXPECT_LT(MonotonicMs() - start, 2500);
        }
        // Closed, and the stop cleared, before the second half, whose client must connect in every
        // case.
        stopping->Close();
        g_AppStopEvent.Reset();

        auto client = NewClient(5000);
        client->SetStopReach(c.reach);
        client->SetTimeouts(withGrace);
        ASSERT_TRUE(Connect(*client));
        client->FrameRequest("REQUEST");
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            g_AppStopEvent.Set();
        });
        start = MonotonicMs();
        // SendAndReceive succeeds only when the reach leaves the reply wait uncut or a 2000 ms
        // grace covers the reply; a 100 ms grace ends the wait first.
        EXPECT_EQ(client->SendAndReceive(), c.replyAfterStop);
        auto took = MonotonicMs() - start;
        stopper.join();
        if (c.replyAfterStop) {
            EXPECT_EQ(client->GetHostReply().ReplyText, "LATE REPLY");
            EXPECT_LT(took, 3000);
        } else {
            EXPECT_TRUE(client->GetHostReply().TimedOut);
            EXPECT_LT(took, 800);  // before the late reply
        }
        client->Close();
        g_AppStopEvent.Reset();
    }
}

TEST_F(SslClientTest, SendingWithoutAConnectionFailsWithoutTimedOut)
{
    auto client = NewClient();
    client->FrameRequest("REQUEST");
    // TimedOut stays false, which tells this failure apart from a reply wait that ran out.
    EXPECT_FALSE(client->SendAndReceive());
    EXPECT_FALSE(client->GetHostReply().TimedOut);
    EXPECT_EQ(client->GetLastErrorCode(), 3003);
}

TEST_F(SslClientTest, RequestAboveOneRecordIsRefused)
{
    StartServer(nullptr);
    auto client = NewClient();
    ASSERT_TRUE(Connect(*client));
    client->FrameRequest(std::string(CSslClient::kMaxMessage, 'x'));  // 2 bytes over with the prefix
    // Refused without a reply wait, so TimedOut stays false.
    EXPECT_FALSE(client->SendAndReceive());
    EXPECT_FALSE(client->GetHostReply().TimedOut);
    EXPECT_EQ(client->GetLastErrorCode(), 3107);
    EXPECT_EQ(client->GetLastErrorText(), "Message too large to Send!.");
}

TEST_F(SslClientTest, RefusedConnectIsLoggedWith3006)
{
    // Bound but not listening, so the connect is refused.
    zxtest::LoopbackListener closed(-1);
    auto client = NewClient();
    EXPECT_FALSE(client->ConnectToServerByHostName("localhost", closed.Port(), 2000));
    EXPECT_EQ(client->GetLastErrorCode(), 3006);
    // The log line must match as written, including its trailing space.
    EXPECT_TRUE(zxtest::LogContains(
        log_, "ConnectToServerByHostName - Faied - [3006]Socket Error Trying to Connect Error 3006 "));
}

TEST_F(SslClientTest, HostOfferingOnlyOldTlsIsRefused)
{
    StartServer(nullptr);
    // Capping the server at TLS 1.1 leaves no version that this client accepts.
    SSL_CTX_set_max_proto_version(server_->Context(), TLS1_1_VERSION);
    auto client = NewClient();
    EXPECT_FALSE(Connect(*client));
    EXPECT_EQ(client->GetLastErrorCode(), 3102);
    // rfind at position 0 only checks that the text starts with the prefix; the status that
    // follows is not fixed.
    EXPECT_EQ(client->GetLastErrorText().rfind("InitializeSecurityContext Failed(B) - Status = ", 0), 0u)
        << client->GetLastErrorText();
    EXPECT_TRUE(zxtest::LogContains(log_, "PerformClientHandshake - Faied - [3102]"));
    // A failed handshake leaves the client closed.
    EXPECT_FALSE(client->IsOpen());
}

TEST_F(SslClientTest, ConnectsToADottedAddressNamedInTheCertificate)
{
    CertOptions options;
    // The certificate names the address itself, so the client can check it without a host name.
    options.ipAddresses = {"127.0.0.1"};
    PemPair leaf;
    ASSERT_TRUE(zxtest::MakeServerCert(ca_, options, leaf));
    StartServer([](TlsServerSession& s) { s.SendFramed("OK"); }, leaf.certPem, leaf.keyPem);
    auto client = NewClient();
    ASSERT_TRUE(Connect(*client, "127.0.0.1")) << client->GetLastErrorText();
    client->FrameRequest("REQUEST");
    ASSERT_TRUE(client->SendAndReceive());
    EXPECT_EQ(client->GetHostReply().ReplyText, "OK");
    client->Close();
    ASSERT_TRUE(server_->WaitForHandled(1, 5000));
    std::lock_guard<std::mutex> lock(view_.lock);
    EXPECT_EQ(view_.serverName, "");  // no name indication for an address
}

TEST_F(SslClientTest, CertificateFailuresStopTheConnectionBeforeAnyData)
{
    // Each case: how the server's certificate chain is made, the error the
    // client must report.
    PemPair otherCa;
    ASSERT_TRUE(zxtest::MakeTestCa("Unknown Root", otherCa));

    CertOptions expired;
    expired.notBeforeSeconds = -10 * 24 * 3600;
    expired.notAfterSeconds = -24 * 3600;
    CertOptions wrongName;
    wrongName.commonName = "otherhost";
    wrongName.dnsNames = {"otherhost.example"};
    CertOptions clientOnly;
    clientOnly.serverAuthUsage = false;
    CertOptions expiredAndWrongName = expired;
    expiredAndWrongName.dnsNames = wrongName.dnsNames;

    struct Case {
        const char* name;
        const PemPair* issuer;
        CertOptions options;
        bool hostSendsIssuer;
        std::uint32_t error;
        const char* text;
    } cases[] = {
        {"expired", &ca_, expired, false, 0x800B0101u, "SSL Certificate is Expired."},
        {"wrong name", &ca_, wrongName, false, 0x800B010Fu, "SSL Certificate Common Name Does Not Match."},
        {"untrusted root sent by the host", &otherCa, CertOptions{}, true, 0x800B0109u,
         "SSL Certificate - Untrusted Root"},
        {"issuer unknown", &otherCa, CertOptions{}, false, 0x800B010Au, "CERT_E_CHAINING"},
        {"not for server use", &ca_, clientOnly, false, 0x800B0110u, "CERT_E_WRONG_USAGE"},
        {"expired and wrong name: validity is reported first", &ca_, expiredAndWrongName, false, 0x800B0101u,
         "SSL Certificate is Expired."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.reset();
        {
            // The fields are primed with values the handler will overwrite, so a case cannot pass
            // on what the previous connection left.
            std::lock_guard<std::mutex> lock(view_.lock);
            view_.appBytes = 99;
            view_.clientClosed = false;
        }
        PemPair leaf;
        ASSERT_TRUE(zxtest::MakeServerCert(*c.issuer, c.options, leaf));
        // Only the untrusted-root case sends its issuer; without it the client reports the
        // chaining error instead.
        std::string chain = leaf.certPem + (c.hostSendsIssuer ? c.issuer->certPem : "");
        StartServer([](TlsServerSession& s) { s.SendFramed("SHOULD NOT BE READ"); }, chain, leaf.keyPem);

        auto client = NewClient();
        EXPECT_FALSE(Connect(*client));
        auto code = static_cast<std::int32_t>(c.error);
        EXPECT_EQ(client->GetLastErrorCode(), code);
        std::string expected =
            "VerifyCertificateChain Failed (F) - Error = " + std::to_string(code) + " more: " + c.text;
        EXPECT_EQ(client->GetLastErrorText(), expected);
        EXPECT_FALSE(client->IsOpen());
        EXPECT_TRUE(zxtest::LogContains(
            log_, "VerifyServerCertificate - Failed - [" + std::to_string(code) + "]" + expected + " "));

        ASSERT_TRUE(server_->WaitForHandled(1, 6000));
        std::lock_guard<std::mutex> lock(view_.lock);
        // The TLS handshake completes on the server; the client refuses the certificate
        // afterwards, closes, and sends no request.
        EXPECT_TRUE(view_.handshakeOk);
        EXPECT_TRUE(view_.clientClosed);
        EXPECT_EQ(view_.appBytes, 0u);  // no request left the client
    }
}

TEST_F(SslClientTest, WithVerificationOffAnyCertificateIsAcceptedAndLoggedAsNotVerified)
{
    // Makes the same change as SetVerifyCertificate(false), done inline.
    CParmSettings set = GetParmSettingsStore().GetCopy();
    CParmMap parms = set.GetParms();
    ASSERT_TRUE(parms.SetValue(ParmNumbers::VerifySslCertificate, "N"));
    set.SetParms(parms);
    ASSERT_TRUE(GetParmSettingsStore().Replace(set));

    CertOptions o;
    o.dnsNames = {"otherhost.example"};
    // Expired an hour ago and issued to another name, so both checks would fail with verification
    // on.
    o.notAfterSeconds = -3600;
    o.notBeforeSeconds = -7200;
    PemPair wrong;
    ASSERT_TRUE(zxtest::MakeServerCert(ca_, o, wrong));
    StartServer([](TlsServerSession& s) { s.SendFramed("REPLY"); }, wrong.certPem, wrong.keyPem);
    auto client = NewClient();
    ASSERT_TRUE(Connect(*client)) << client->GetLastErrorText();
    client->FrameRequest("REQUEST");
    ASSERT_TRUE(client->SendAndReceive());
    EXPECT_EQ(client->GetHostReply().ReplyText, "REPLY");
    std::string expected = "VerifyServerCertificate - Skipped - host localhost:" + std::to_string(server_->Port()) +
                           " was NOT verified (VERIFY SSL CERTIFICATE is not Y)";
    EXPECT_TRUE(zxtest::LogContains(log_, expected));
}

TEST_F(SslClientTest, HostThatNeverAnswersTheHelloEndsTheHandshakeWait)
{
    // The kernel completes the TCP connect, so the client waits for a server hello that never
    // comes.
    zxtest::LoopbackListener mute;  // accepts in the kernel, never speaks
    auto client = NewClient();
    CSslTimeouts t = client->GetTimeouts();
    // Only the handshake read wait is shortened; it, not the connect wait, ends this attempt.
    t.handshakeReadMs = 200;
    client->SetTimeouts(t);
    auto start = MonotonicMs();
    EXPECT_FALSE(client->ConnectToServerByHostName("localhost", mute.Port(), 2000));
    auto took = MonotonicMs() - start;
    EXPECT_GE(took, 200);
    EXPECT_LT(took, 1800);  // not the 2 s connect wait
    EXPECT_EQ(client->GetLastErrorCode(), 3103);
    EXPECT_EQ(client->GetLastErrorText(), "Server disconnected unexpectedly.");
    EXPECT_FALSE(client->IsOpen());
    // The operator's cause says what happened: no answer within the wait.
    EXPECT_EQ(client->GetLastConnectCause(), "host localhost at 127.0.0.1 port " + std::to_string(mute.Port()) +
                                                 ": no answer to the TLS handshake within 200 ms");
}

// A host that takes the connection and hangs up on the hello: the cause
// keeps the error text's words.
TEST_F(SslClientTest, HostThatHangsUpOnTheHelloIsSaidToHaveDisconnected)
{
    zxtest::LoopbackListener listener;
    std::thread hangUp([&] {
        // Accept gives up after 2 s and returns a negative value, in which case the thread just
        // ends.
        const int fd = listener.Accept(2000);
        if (fd < 0)
            return;
        // The client's hello is read before closing, so the client sees the hang-up while it waits
        // for the server's answer.
        char hello[512];
        (void)::recv(fd, hello, sizeof hello, 0);
        ::close(fd);
    });
    auto client = NewClient();
    EXPECT_FALSE(client->ConnectToServerByHostName("localhost", listener.Port(), 2000));
    // Joined after the connect returns, so the thread ends before its listener does.
    hangUp.join();
    EXPECT_EQ(client->GetLastErrorCode(), 3103);
    EXPECT_EQ(client->GetLastErrorText(), "Server disconnected unexpectedly.");
    EXPECT_EQ(client->GetLastConnectCause(), "host localhost at 127.0.0.1 port " + std::to_string(listener.Port()) +
                                                 ": Server disconnected unexpectedly.");
}

// A host that answers the hello with the head of a long record and then one
// byte every 20 ms never lets a single read wait run out; the limit on the
// whole handshake ends it, also for a client the stop event does not cut.
TEST_F(SslClientTest, HostThatTricklesItsHandshakeIsCutOffByTheWholeHandshakeLimit)
{
    zxtest::LoopbackListener listener;
    std::atomic<bool> done{false};
    std::thread trickler([&] {
        int fd = listener.Accept(2000);
        if (fd < 0)
            return;
        const unsigned char head[] = {0x16, 0x03, 0x03, 0x40, 0x00};  // a 16 KB handshake record
        bool ok = ::send(fd, head, sizeof head, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof head);
        // At most 150 bytes over 3 s, far short of the record the head announces, so the handshake
        // can never finish. done stops the loop once the client has given up.
        for (int i = 0; ok && i < 150 && !done; ++i) {  // at most 3 s
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const char zero = 0;
            ok = ::send(fd, &zero, 1, MSG_NOSIGNAL) == 1;
        }
        ::close(fd);
    });
    auto client = NewClient();
    client->SetStopReach(CSslClient::StopReach::Nothing);
    CSslTimeouts t = client->GetTimeouts();
    t.handshakeReadMs = 1000;
    // Each byte arrives 20 ms after the last, well inside the 1 s read wait, so only the 400 ms
    // limit on the whole handshake can end the attempt.
    t.handshakeMs = 400;
    client->SetTimeouts(t);
    auto start = MonotonicMs();
    EXPECT_FALSE(client->ConnectToServerByHostName("localhost", listener.Port(), 2000));
    auto took = MonotonicMs() - start;
    done = true;
    trickler.join();
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 2500);  // the trickle alone would last 3 s
    EXPECT_EQ(client->GetLastErrorCode(), 3103);
    EXPECT_EQ(client->GetLastErrorText(), "Server disconnected unexpectedly.");
    EXPECT_EQ(client->GetLastConnectCause(), "host localhost at 127.0.0.1 port " + std::to_string(listener.Port()) +
                                                 ": the TLS handshake did not end within 400 ms");
}

TEST_F(SslClientTest, ClientOnAClosedSecurityInterfaceCannotStartAHandshake)
{
    StartServer(nullptr);
    // Never opened; the failure text starts with "(A)" rather than the "(B)" of the version
    // refusal above.
    SecurityInterface closed;
    CSslClient client(closed);
    EXPECT_FALSE(client.ConnectToServerByHostName("localhost", server_->Port(), 2000));
    EXPECT_EQ(client.GetLastErrorCode(), 3102);
    EXPECT_EQ(client.GetLastErrorText().rfind("InitializeSecurityContext Failed (A) - Status = ", 0), 0u);
}

TEST_F(SslClientTest, ConnectionOutlivesTheClosingOfTheSecurityInterface)
{
    // A worker that is still exchanging when the interface is closed keeps
    // its own reference on the shared context.
    StartServer([](TlsServerSession& s) { s.SendFramed("LATE"); });
    auto client = NewClient();
    ASSERT_TRUE(Connect(*client));
    security_->Close();
    client->FrameRequest("REQUEST");
    ASSERT_TRUE(client->SendAndReceive());
    EXPECT_EQ(client->GetHostReply().ReplyText, "LATE");
}

// The request and its completion advice go to the same host one after the
// other: the second connection resumes the session of the first, whichever
// protocol version the host speaks, and a session is only ever offered to
// the endpoint it came from.
TEST_F(SslClientTest, NextConnectionToTheSameEndpointResumesTheSession)
{
    // TLS 1.3 sends its session tickets after the handshake and TLS 1.2 within it, so each version
    // is run, each with a new server.
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        server_.reset();
        StartServer([](TlsServerSession& s) { s.SendFramed("REPLY"); });
        SSL_CTX_set_max_proto_version(server_->Context(), version);

        // The first exchange makes a full handshake; each later one resumes the session kept from
        // before.
        Exchange first = ExchangeOnce();
        ASSERT_TRUE(first.connected);
        EXPECT_FALSE(first.resumed);
        EXPECT_EQ(first.reply, "REPLY");
        for (int i = 0; i < 3; ++i) {
            Exchange next = ExchangeOnce();
            ASSERT_TRUE(next.connected) << i;
            EXPECT_TRUE(next.resumed) << i;
            EXPECT_EQ(next.reply, "REPLY") << i;
        }
        // The same host by its address: another endpoint, so no session is
        // offered, and the certificate (issued to "localhost" only) is
        // refused.
        Exchange byAddress = ExchangeOnce("127.0.0.1");
        EXPECT_FALSE(byAddress.connected);
        EXPECT_FALSE(byAddress.resumed);
        // The connect fails on the certificate check, and ExchangeOnce reads the mismatch code
        // straight after it.
        EXPECT_EQ(byAddress.code, static_cast<std::int32_t>(0x800B010Fu));
    }
}

// Each resumption hands out a new session, but a line of them never outlives
// a day: the kept session carries the time of the full handshake it descends
// from, and once that is 24 hours old (or lies ahead of a clock that was set
// back) the next connection makes a full handshake, in which the host shows
// its certificate again and the client checks it afresh.
TEST_F(SslClientTest, ResumptionsGiveWayToAFullHandshakeADayAfterTheLastOne)
{
    constexpr long kDay = 24L * 3600;
    zx::CFixedClock clock(2026, 3, 1, 12, 0, 0);
    zx::CScopedClock useClock(clock);
    // Advances add up: a full handshake at 0; resumed at 12 h and at 24 h - 1 s; full at 24 h;
    // resumed at 48 h - 1 s. The clock then falls back to 24 h - 1 s, before the last full
    // handshake, so a full one follows, and the next step resumes at 24 h.
    const struct Step {
        long advanceSeconds;
        bool resumed;
    } steps[] = {
        {0, false},            // the first connection
        {kDay / 2, true},      //
        {kDay / 2 - 1, true},  // a second short of a day after the full handshake
        {1, false},            // a day after it, though the last session is a second old
        {kDay - 1, true},      // a second short of a day after the new one
        {-kDay, false},        // the clock set back before the last full handshake
        {1, true},
    };
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        server_.reset();
        StartServer([](TlsServerSession& s) { s.SendFramed("REPLY"); });
        SSL_CTX_set_max_proto_version(server_->Context(), version);
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            clock.AdvanceSeconds(steps[i].advanceSeconds);
            Exchange e = ExchangeOnce();
            ASSERT_TRUE(e.connected) << i;
            EXPECT_EQ(e.resumed, steps[i].resumed) << i;
            EXPECT_EQ(e.reply, "REPLY") << i;
        }
    }
}

// A resumed session carries the certificate of its first handshake, and that
// certificate is checked again on every connection. A session kept while the
// check was off, from a host whose certificate names someone else, resumes
// but is refused once the check is on, and is never offered again.
TEST_F(SslClientTest, ResumedSessionIsStillCheckedAndRefusedOnAWrongName)
{
    CertOptions o;
    o.commonName = "otherhost";
    o.dnsNames = {"otherhost.example"};
    PemPair wrong;
    ASSERT_TRUE(zxtest::MakeServerCert(ca_, o, wrong));
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        server_.reset();
        StartServer([](TlsServerSession& s) { s.SendFramed("REPLY"); }, wrong.certPem, wrong.keyPem);
        SSL_CTX_set_max_proto_version(server_->Context(), version);

        // With checking off, the wrong-name certificate is accepted and its session kept, so the
        // second exchange resumes.
        SetVerifyCertificate(false);
        ASSERT_EQ(ExchangeOnce().reply, "REPLY");
        Exchange unchecked = ExchangeOnce();
        EXPECT_TRUE(unchecked.resumed);
        EXPECT_EQ(unchecked.reply, "REPLY");

        SetVerifyCertificate(true);
        // The connection count before this attempt, so the wait below is for this connection's
        // handler.
        const int handled = server_->ConnectionsAccepted();
        auto client = NewClient();
        EXPECT_FALSE(Connect(*client));
        // The session is offered and resumed, yet the certificate it carries is checked and
        // refused.
        EXPECT_TRUE(client->WasSessionResumed());
        const std::int32_t mismatch = static_cast<std::int32_t>(0x800B010Fu);
        EXPECT_EQ(client->GetLastErrorCode(), mismatch);
        EXPECT_EQ(client->GetLastErrorText(),
                  "VerifyCertificateChain Failed (F) - Error = " + std::to_string(mismatch) +
                      " more: SSL Certificate Common Name Does Not Match.");
        EXPECT_FALSE(client->IsOpen());
        ASSERT_TRUE(server_->WaitForHandled(handled + 1, 6000));
        {
            std::lock_guard<std::mutex> lock(view_.lock);
            EXPECT_EQ(view_.appBytes, 0u);  // no request left the client
        }

        // The refused session is gone: this exchange makes a full handshake and is refused on the
        // certificate again.
        Exchange again = ExchangeOnce();
        EXPECT_FALSE(again.connected);
        EXPECT_FALSE(again.resumed);
        EXPECT_EQ(again.code, mismatch);
    }
}

// A host whose certificate fails the check hands out sessions too (with
// TLS 1.2 during the handshake, before the check): none is kept.
TEST_F(SslClientTest, FailedCertificateCheckKeepsNoSession)
{
    PemPair otherCa;
    ASSERT_TRUE(zxtest::MakeTestCa("Unknown Root", otherCa));
    CertOptions expired;
    expired.notBeforeSeconds = -10 * 24 * 3600;
    expired.notAfterSeconds = -24 * 3600;
    struct Case {
        const char* name;
        const PemPair* issuer;
        CertOptions options;
        std::uint32_t error;
    } cases[] = {
        {"expired", &ca_, expired, 0x800B0101u},
        {"untrusted root", &otherCa, CertOptions{}, 0x800B0109u},
    };
    for (const auto& c : cases) {
        for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
            SCOPED_TRACE(std::string(c.name) + (version == TLS1_2_VERSION ? ", TLS 1.2" : ", TLS 1.3"));
            PemPair leaf;
            ASSERT_TRUE(zxtest::MakeServerCert(*c.issuer, c.options, leaf));
            server_.reset();
            // The issuer is appended in both cases, so the other root is reported as untrusted
            // rather than as a broken chain.
            StartServer([](TlsServerSession& s) { s.SendFramed("SHOULD NOT BE READ"); },
                        leaf.certPem + c.issuer->certPem, leaf.keyPem);
            SSL_CTX_set_max_proto_version(server_->Context(), version);
            // Two attempts: if the first had kept a session, the second would report resumed.
            for (int attempt = 0; attempt < 2; ++attempt) {
                Exchange e = ExchangeOnce();
                EXPECT_FALSE(e.connected) << attempt;
                EXPECT_FALSE(e.resumed) << attempt;
                EXPECT_EQ(e.code, static_cast<std::int32_t>(c.error)) << attempt;
            }
        }
    }
}

// The fake host that the demos and the other tests use resumes sessions: a
// sale's request and completion advice cost one name lookup and one full
// handshake between them.
TEST_F(SslClientTest, SaleAgainstTheFakeHostMakesOneLookupAndOneFullHandshake)
{
    std::atomic<int> lookups{0};
    // The resolver is process-wide; this one counts its calls and then resolves as the system
    // does.
    GetHostNameCache().SetResolver([&lookups](const std::string& name, in_addr& address) {
        ++lookups;
        return HostNameCache::SystemResolve(name, address);
    });
    fakehost::FakeHost host;
    fakehost::FakeHostOptions options;
    // Port 0 lets the system choose a free port, which Port() reads back.
    options.port = 0;
    options.certChainPem = leaf_.certPem;
    options.keyPem = leaf_.keyPem;
    std::string err;
    ASSERT_TRUE(host.Start(options, &err)) << err;

    std::vector<bool> resumed;
    for (int exchange = 0; exchange < 4; ++exchange) {
        auto client = NewClient();
        ASSERT_TRUE(client->ConnectToServerByHostName("localhost", host.Port(), 2000)) << client->GetLastErrorText();
        resumed.push_back(client->WasSessionResumed());
        client->FrameRequest(std::string(120, 'R'));
        ASSERT_TRUE(client->SendAndReceive()) << client->GetLastErrorText();
        EXPECT_FALSE(client->GetHostReply().ReplyText.empty());
    }
    EXPECT_EQ(resumed, (std::vector<bool>{false, true, true, true}));

    // Workers exchanging at the same time all start from the kept session.
    std::atomic<int> answered{0}, resumedAtOnce{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto client = NewClient();
                // A failed connect is skipped, so it shows up as a shortfall in both counters.
                if (!client->ConnectToServerByHostName("localhost", host.Port(), 2000))
                    continue;
                // Read right after the connect; all 40 connections must resume from the session
                // the sequential exchanges kept.
                resumedAtOnce += client->WasSessionResumed() ? 1 : 0;
                client->FrameRequest(std::string(120, 'R'));
                answered += client->SendAndReceive() ? 1 : 0;
            }
        });
    for (auto& w : workers) w.join();
    // Cleared before lookups leaves scope, since the resolver captures it by reference.
    GetHostNameCache().SetResolver({});
    EXPECT_EQ(answered.load(), 40);
    EXPECT_EQ(resumedAtOnce.load(), 40);
    // One lookup for all 44 connections; the cache answers every later one.
    EXPECT_EQ(lookups.load(), 1);
    // 4 sequential and 40 concurrent requests.
    EXPECT_TRUE(host.WaitForReceived(44, 5000));
}
