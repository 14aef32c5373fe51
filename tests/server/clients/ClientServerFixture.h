#pragma once
// Shared by the client server's tests: a ClientServer on an ephemeral
// loopback port with short time limits, its own transaction queue and a log
// that keeps its lines; the process-wide crypto provider started once on the
// test key file (request intake decrypts through it); POS test clients that
// connect and log in.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ParmTestSupport.h"
#include "TestSupport.h"
#include "config/CParmSettings.h"
#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/CryptoTestSupport.h"
#include "processing/TransactionQueue.h"
#include "server/ClientServer.h"
#include "tests/server/LoopbackSockets.h"
#include "tools/posclient/PosClient.h"

namespace clienttest
{

using cryptotest::CCaptureLog;
using Items = std::vector<std::string>;
using posclient::CAnswer;
using posclient::CPosClient;
using servertest::WaitUntil;

inline constexpr int kAnswerWaitMs = 10000;

// The common keys of a transaction request.
inline Items TransactionItems(const std::string& tranType, const std::string& tranCode, const Items& more)
{
    Items items = {"TStream=Transaction",  "MerchantID=494901", "ClientID=0012345", "TranType=" + tranType,
                   "TranCode=" + tranCode, "InvoiceNo=1001",    "RefNo=1001"};
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

inline Items CreditSale(const std::string& amount = "10.00")
{
    return TransactionItems("Credit", "Sale", {"AcctNo=4111111111111111", "ExpDate=1229", "Purchase=" + amount});
}

inline Items AdminItems(const std::string& tranCode)
{
    return {"TStream=Admin", "MerchantID=494901", "ClientID=0012345", "TranCode=" + tranCode};
}

inline long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The process-wide provider, started once for the binary: the key file and
// one exchange pair in the first test's folder (the provider keeps both in
// memory afterwards).
inline void StartProcessCrypto()
{
    static std::once_flag once;
    std::call_once(once, [] {
        zxtest::InstallKeyFile(cryptotest::TestKeyFile(), "zentrax-keys.ini");
        cryptotest::InstallSharedPair();
        GetCryptoProvider().Start();
    });
    ASSERT_FALSE(GetCryptoProvider().GetPublicKeyText().empty());
}

// A client server on an ephemeral port and the clients that talk to it; a
// fixture derives from this beside its gtest base.
class ClientServerHarness
{
protected:
    // A working folder as the server expects it, with default parameters.
    void PrepareFolder()
    {
        zx::CreateFolder("CORVANA_LOGS");
        ASSERT_TRUE(GetParmSettingsStore().ResetToDefaults());
        StartProcessCrypto();
        limits.loginTimeoutMs = 5000;
        limits.receiveWaitMs = 20;
        limits.idleTimeoutMs = 60000;
        limits.pendingWaitMs = 3000;
        limits.pendingPollMs = 10;
    }

    // Starts the server with the current limits (and the given provider).
    void StartServer(CCryptoProvider* crypto = nullptr, int maxConnections = ClientServer::kMaxClients)
    {
        ClientServerSetup setup;
        setup.crypto = crypto;
        setup.queue = queue;
        setup.log = serverLog != nullptr ? serverLog : &log;
        setup.limits = limits;
        server = std::make_unique<ClientServer>(setup);
        ASSERT_EQ(server->SetMaxConnections(maxConnections), maxConnections);
        ASSERT_EQ(server->Start(0), 0);
        ASSERT_GT(server->GetPort(), 0);
    }

    static posclient::CLoginOptions LoginOptions()
    {
        posclient::CLoginOptions options;
        options.keyFile = cryptotest::TestKeyFile();
        return options;
    }

    std::unique_ptr<CPosClient> Connect()
    {
        auto client = std::make_unique<CPosClient>();
        std::string err;
        EXPECT_TRUE(client->Connect("127.0.0.1", server->GetPort(), &err)) << err;
        return client;
    }

    // A client that has read its greeting.
    std::unique_ptr<CPosClient> Greeted()
    {
        auto client = Connect();
        posclient::CGreeting greeting;
        std::string err;
        EXPECT_TRUE(client->ReadGreeting(&greeting, kAnswerWaitMs, &err)) << err;
        return client;
    }

    // A client that is logged in (2000).
    std::unique_ptr<CPosClient> LoggedIn()
    {
        auto client = Connect();
        CAnswer verdict;
        std::string err;
        EXPECT_TRUE(client->Login(LoginOptions(), &verdict, &err)) << err;
        EXPECT_EQ(verdict.Code(), 2000) << verdict.text;
        return client;
    }

    static CAnswer Read(CPosClient& client, int timeoutMs = kAnswerWaitMs)
    {
        CAnswer answer;
        std::string err;
        EXPECT_TRUE(client.ReadAnswer(&answer, timeoutMs, &err)) << err;
        return answer;
    }

    static void Send(CPosClient& client, const Items& items, const std::string& trace = "lane 1", char mode = '2')
    {
        std::string err;
        ASSERT_TRUE(client.SendRequest(items, trace, &err, mode)) << err;
    }

    static void SendRaw(CPosClient& client, const std::string& bytes)
    {
        std::string err;
        ASSERT_TRUE(client.SendRaw(bytes, &err)) << err;
    }

    // The log lines that hold `text`.
    std::vector<std::string> LogLinesWith(const std::string& text)
    {
        std::vector<std::string> found;
        for (const std::string& line : log.Lines()) {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

    ClientSessionLimits limits;
    TransactionQueue ownQueue;
    TransactionQueue* queue = &ownQueue;  // the server's queue
    CCaptureLog log;
    CLogFile* serverLog = nullptr;  // another log for the server, e.g. a real daily file
    std::unique_ptr<ClientServer> server;
};

class ClientServerTest : public zxtest::TempDirTest, protected ClientServerHarness
{
protected:
    void SetUp() override
    {
        zxtest::TempDirTest::SetUp();
        PrepareFolder();
    }
    void TearDown() override
    {
        server.reset();
        zxtest::TempDirTest::TearDown();
    }

    void SetParm(int number, const std::string& value) { zxtest::SetMerchantParm(number, value); }
};

}  // namespace clienttest
