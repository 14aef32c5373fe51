// The greeting and the challenge login of POS clients, over loopback
// sockets against the real crypto provider; the expected challenge answers
// and key blocks come from the client-side helper, not from the server.

#include <gtest/gtest.h>

#include "ClientServerFixture.h"
#include "foundation/Controls.h"
#include "server/ClientSession.h"

namespace
{

using namespace clienttest;

// One-character separators built from the control constants. The greeting's key text and challenge
// are joined by kRs and closed by kUs, and so is the key block in the login verdict.
const std::string kRs(1, kRS);
const std::string kUs(1, kUS);

// The greeting as the server frames it, with the key text and the challenge
// taken from what arrived.
std::string ExpectedGreetingBody(const posclient::CGreeting& greeting, bool refused)
{
    // Every byte of the greeting is fixed except three parts. A refused client gets a "Z" right
    // before the key text, and the key text and challenge are whatever the client received.
    return std::string(
               "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
               "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
               "\t\t<KPXXReturnCode>000000</KPXXReturnCode>\r\n"
               "\t\t<CmdStatus>Success</CmdStatus>\r\n"
               "\t\t<TextResponse>CONNECTED to KPX_IP! -- Password ?") +
           (refused ? "Z" : "") + greeting.publicKeyText + kRs + greeting.challengeHex + kUs +
           "</TextResponse>\r\n"
           "\t\t<UserTraceData></UserTraceData>\r\n"
           "\t</CmdResponse>\r\n</RStream>\r\n";
}

// The key block as the server must return it: under the login key.
std::string KeyBlockUnderLoginKey(const std::string& loginText, const std::string& hex)
{
    // Decodes the client's hex, applies the client-side login cipher under the login text, and
    // re-encodes it. The server's block must match this byte for byte.
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(zxclient::FromHex(hex, &bytes));
    EXPECT_TRUE(zxclient::LoginCrypt(loginText, &bytes));
    return zxclient::ToHex(bytes);
}

TEST_F(ClientServerTest, GreetingCarriesPublicKeyAndFreshChallenge)
{
    // Every line written: two connect lines from one address within a
    // window would otherwise be one line and a count.
    limits.outsiderLogWindowMs = 0;
    StartServer();
    auto first = Connect();
    auto second = Connect();
    posclient::CGreeting a;
    posclient::CGreeting b;
    std::string err;
    ASSERT_TRUE(first->ReadGreeting(&a, kAnswerWaitMs, &err)) << err;
    ASSERT_TRUE(second->ReadGreeting(&b, kAnswerWaitMs, &err)) << err;

    EXPECT_FALSE(a.answer.encrypted);
    EXPECT_EQ(a.answer.body, ExpectedGreetingBody(a, false));
    EXPECT_EQ(a.publicKeyText, GetCryptoProvider().GetPublicKeyText());
    // Thirty-two hex digits, so a sixteen-byte challenge.
    EXPECT_EQ(a.challengeHex.size(), 32u);
    EXPECT_EQ(a.challengeHex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Two connections in a row must not get the same challenge.
    EXPECT_NE(a.challengeHex, b.challengeHex);

    // Two connections from one address are told apart in the log.
    const auto connects = LogLinesWith("Socket Connect from 127.0.0.1:");
    ASSERT_EQ(connects.size(), 2u);
    // The two connect lines share the address, so they can differ only in what follows the colon.
    EXPECT_NE(connects[0], connects[1]);
}

// One login variant. change edits the default options, and a null text means the expected text is
// built from the key block the client sent.
struct LoginCase {
    const char* what;
    std::function<void(posclient::CLoginOptions&)> change;
    int code;
    const char* text;
};

TEST_F(ClientServerTest, LoginVerdicts)
{
    StartServer();
    // Only a wrong or lower-case challenge answer (2010) or a missing key block (2020) fails. An
    // odd-length or empty key block still logs in, with nothing between the separators.
    const std::vector<LoginCase> cases = {
        {"right answer", [](posclient::CLoginOptions&) {}, 2000, nullptr},
        {"kind M with the second login key", [](posclient::CLoginOptions& o) { o.kind = "M"; }, 2000, nullptr},
        {"wrong answer", [](posclient::CLoginOptions& o) { o.wrongAnswer = true; }, 2010,
         "Password Failed!(Challenge/Response) -- Disconnecting."},
        {"lower-case hex letters read as zero", [](posclient::CLoginOptions& o) { o.lowerCaseAnswer = true; }, 2010,
         "Password Failed!(Challenge/Response) -- Disconnecting."},
        {"no key block", [](posclient::CLoginOptions& o) { o.sendKeyBlock = false; }, 2020,
         "Requires Tervocom Upgrade to 3.xx or Above. - Failed! -- Disconnecting."},
        {"odd key block still present", [](posclient::CLoginOptions& o) { o.keyBlockHex = std::string(511, 'A'); },
         2000,
         "Login Verified."
         "\x1E\x1F"},
        {"empty key block", [](posclient::CLoginOptions& o) { o.keyBlockHex.clear(); }, 2000,
         "Login Verified."
         "\x1E\x1F"},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.what);
        posclient::CLoginOptions options = LoginOptions();
        c.change(options);
        auto client = Connect();
        CAnswer verdict;
        std::string err;
        ASSERT_TRUE(client->Login(options, &verdict, &err)) << err;
        EXPECT_FALSE(verdict.encrypted);
        EXPECT_EQ(verdict.Code(), c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(verdict.text, c.text);
        } else {
            // Kind "M" expects the key block under the second login text, and every other kind
            // under the first.
            const std::string loginText = options.kind == "M" ? cryptotest::kLoginText2 : cryptotest::kLoginText1;
            EXPECT_EQ(verdict.text,
                      "Login Verified." + kRs + KeyBlockUnderLoginKey(loginText, options.keyBlockHex) + kUs);
        }
        // The status is "Success" only for 2000. For every failure the server also closes the
        // connection, which the next check waits for.
        EXPECT_EQ(verdict.status, c.code == 2000 ? "Success" : "Error");
        if (c.code != 2000) {
            EXPECT_TRUE(client->WaitForClose(kAnswerWaitMs));
        }
    }
}

TEST_F(ClientServerTest, ClientServerPasswordBeforeTheEtx)
{
    SetParm(ParmNumbers::UseClientServerPassword, "Y");
    SetParm(ParmNumbers::ClientServerPassword, "Lane7pw");
    StartServer();
    const struct {
        const char* password;
        int code;
    } cases[] = {{"Lane7pw", 2000}, {"lane7pw", 2009}, {"", 2009}, {"xLane7pw", 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        posclient::CLoginOptions options = LoginOptions();
        options.password = c.password;
        auto client = Connect();
        CAnswer verdict;
        std::string err;
        ASSERT_TRUE(client->Login(options, &verdict, &err)) << err;
        EXPECT_EQ(verdict.Code(), c.code);
        if (c.code == 2009) {
            EXPECT_EQ(verdict.text, "Password Failed!(Client/Server) -- Disconnecting.");
        }
    }

    // The password step comes after the challenge: a wrong answer is 2010.
    posclient::CLoginOptions options = LoginOptions();
    // Even with the right password configured, a wrong challenge answer gives 2010 and never 2009.
    options.wrongAnswer = true;
    auto client = Connect();
    CAnswer verdict;
    std::string err;
    ASSERT_TRUE(client->Login(options, &verdict, &err)) << err;
    EXPECT_EQ(verdict.Code(), 2010);
}

TEST_F(ClientServerTest, SilentClientGetsLoginFailedAfterTheLoginTimeout)
{
    // A short login timeout keeps the test quick. The lower bound of 200 ms leaves room for timer
    // coarseness while still proving the server waited.
    limits.loginTimeoutMs = 300;
    StartServer();
    auto client = Greeted();
    const auto start = std::chrono::steady_clock::now();
    const CAnswer verdict = Read(*client);
    EXPECT_GE(MsSince(start), 200);
    EXPECT_EQ(verdict.Code(), 2002);
    EXPECT_EQ(verdict.text, "Login Failed! -- Disconnecting.");
    EXPECT_TRUE(client->WaitForClose(kAnswerWaitMs));
    // Only the log copy says Warning, for the log scanners.
    ASSERT_TRUE(WaitUntil([&] { return !LogLinesWith("<CmdStatus>Warning</CmdStatus>").empty(); }, 2000));
    EXPECT_TRUE(LogLinesWith("<CmdStatus>Error</CmdStatus>").empty());
}

TEST_F(ClientServerTest, OverlongLoginTextIsCutOffWithLoginFailed)
{
    // The 3000 bytes exceed the 2000-byte limit and carry no frame, so the server stops reading
    // and answers 2002 instead of waiting for the login timeout.
    limits.maxLoginText = 2000;
    StartServer();
    auto client = Greeted();
    SendRaw(*client, std::string(3000, 'A'));
    const CAnswer verdict = Read(*client);
    EXPECT_EQ(verdict.Code(), 2002);
    EXPECT_TRUE(client->WaitForClose(kAnswerWaitMs));
}

TEST_F(ClientServerTest, FailedRandomDrawRefusesTheLogin)
{
    // A provider that never started cannot draw random bytes.
    CCryptoProvider unstarted;
    StartServer(&unstarted);
    auto client = Connect();
    const CAnswer answer = Read(*client);
    EXPECT_EQ(answer.Code(), 2010);
    EXPECT_EQ(answer.text, "Password Failed!(Challenge/Response) -- Disconnecting.");
    EXPECT_TRUE(client->WaitForClose(kAnswerWaitMs));
    EXPECT_EQ(LogLinesWith("Random Buffer Generator Failed!!!").size(), 1u);
}

TEST_F(ClientServerTest, ClientArrivingWhileGoingOfflineGetsOnly2003)
{
    StartServer();
    // Set before the client connects. The client gets only 2003, with no greeting, and no connect
    // line is logged.
    server->GoingOffline = true;
    auto client = Connect();
    const CAnswer answer = Read(*client);
    EXPECT_EQ(answer.Code(), 2003);
    EXPECT_EQ(answer.text, "System going off line - please try again later...");
    EXPECT_TRUE(client->WaitForClose(kAnswerWaitMs));
    EXPECT_TRUE(LogLinesWith("Socket Connect").empty());
}

TEST_F(ClientServerTest, ClientAboveTheMaximumIsGreetedWithZThenRefused)
{
    // A maximum of two lanes. The wait makes sure both logins are counted before the third client
    // arrives.
    StartServer(nullptr, 2);
    auto first = LoggedIn();
    auto second = LoggedIn();
    ASSERT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 2; }, 5000));

    auto third = Connect();
    CAnswer verdict;
    std::string err;
    ASSERT_TRUE(third->Login(LoginOptions(), &verdict, &err)) << err;
    // The third client is still greeted, with a "Z" marking the refusal. Only its login is
    // answered with 2006, after which it is disconnected.
    EXPECT_TRUE(third->Greeting().refused);
    EXPECT_EQ(third->Greeting().answer.body, ExpectedGreetingBody(third->Greeting(), true));
    EXPECT_EQ(verdict.Code(), 2006);
    EXPECT_EQ(verdict.text, "REFUSED - Max Connections (Failed)");
    EXPECT_TRUE(third->WaitForClose(kAnswerWaitMs));

    // Once one leaves, the next client is served.
    first->Close();
    // The fourth client must connect only after the count has dropped, or it could still be
    // refused.
    ASSERT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 1; }, 5000));
    auto fourth = LoggedIn();
    EXPECT_FALSE(fourth->Greeting().refused);
}

TEST(ClientSessionHex, MatchesHexReadsPairsAsTheProviderDoes)
{
    // MatchesHex needs exactly two upper-case digits per byte. Lower-case letters count as zero,
    // so "0aff10" fails, and an odd, short or long string fails too.
    const std::uint8_t bytes[] = {0x0A, 0xFF, 0x10};
    EXPECT_TRUE(ClientSession::MatchesHex("0AFF10", bytes, 3));
    EXPECT_FALSE(ClientSession::MatchesHex("0aff10", bytes, 3));    // lower case reads as zero
    EXPECT_FALSE(ClientSession::MatchesHex("0AFF1", bytes, 3));     // odd
    EXPECT_FALSE(ClientSession::MatchesHex("0AFF", bytes, 3));      // short
    EXPECT_FALSE(ClientSession::MatchesHex("0AFF1000", bytes, 3));  // long
    // These show where the length limit lies: 128 bytes against 256 digits matches, while 129
    // bytes against 258 digits does not.
    const std::uint8_t zeros[129] = {};
    EXPECT_TRUE(ClientSession::MatchesHex(std::string(256, '0'), zeros, 128));
    EXPECT_FALSE(ClientSession::MatchesHex(std::string(258, '0'), zeros, 129));
}

}  // namespace
