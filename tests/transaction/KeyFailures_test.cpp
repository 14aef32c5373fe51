// A session key the server fails to make: the request is refused with the
// decryption failure (4011), in clear, and never decrypted or answered with
// another key. The failures are real where they can be (the library's
// secure arena filled, as a queue of thousands of keys once filled it) and
// the key memory's test seam where they cannot (memory out).

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <string>
#include <thread>
#include <vector>

#include "IntakeTestSupport.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/KeyMemory.h"
#include "tools/clientcrypto/ClientCrypto.h"
#include "transaction/ReturnCodes.h"

namespace
{

using namespace intaketest;

const Items kSale =
    Join(TransactionBase("Credit"), {"TranCode=Sale", "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00"});
const char kDecryptFailedText[] = "<TextResponse>Error occured while decrypting request.</TextResponse>";

class KeyFailureTest : public CryptoIntakeTest
{
protected:
    void SetUp() override
    {
        CryptoIntakeTest::SetUp();
        key_ = NewKey();
        message_ = std::string(
                       "Lane 3 #9\x1C"
                       "200\x02\x11") +
                   key_.BlobHex() + "\x12" + Body(key_, Record(kSale));
    }
    void TearDown() override
    {
        FailKeyAllocationsForTest(0);
        ReleaseArena();
        CryptoIntakeTest::TearDown();
    }

    // Takes every piece of the secure arena that is left, as the library
    // finds it when something else has filled it.
    void FillArena()
    {
        for (void* piece = OPENSSL_secure_malloc(16); piece != nullptr; piece = OPENSSL_secure_malloc(16))
            arena_.push_back(piece);
    }
    void ReleaseArena()
    {
        for (void* piece : arena_) OPENSSL_secure_free(piece);
        arena_.clear();
    }

    // A session thread is new to the library: its random generator is set up
    // (from the arena) at its first use, by the RSA step's blinding.
    static CRequest TakeOnNewThread(const std::string& message)
    {
        CRequest request;
        std::thread([&] { request.SetRequest(message); }).join();
        return request;
    }

    static void ExpectRefusedUndecrypted(CRequest& request)
    {
        EXPECT_EQ(request.ReturnCode, ReturnCodes::DecryptFailed);
        EXPECT_EQ(request.Disposition, CRequest::DispAnswered);
        EXPECT_EQ(request.TranCode, 0);
        EXPECT_FALSE(request.ImportedKey.IsSet());
        // What is left is the message without its key block: no plain text
        // of any key.
        EXPECT_EQ(request.RequestText.find("\x02"), std::string("Lane 3 #9\x1C"
                                                                "200")
                                                        .size());
        const std::string answer = request.BuildErrorResponse();
        EXPECT_NE(answer.find("<KPXXReturnCode>004011</KPXXReturnCode>"), std::string::npos) << answer;
        EXPECT_NE(answer.find(kDecryptFailedText), std::string::npos) << answer;
        EXPECT_NE(answer.find("<UserTraceData>Lane 3 #9</UserTraceData>"), std::string::npos) << answer;
    }

    // Takes the message on a new thread with the failure in place, then again
    // once there is room: refused undecrypted first, decrypted with its own key
    // after.
    void ExpectRefusedThenTakenWithRoom()
    {
        CRequest refused = TakeOnNewThread(message_);
        FailKeyAllocationsForTest(0);
        ReleaseArena();
        ExpectRefusedUndecrypted(refused);

        CRequest taken = TakeOnNewThread(message_);
        EXPECT_EQ(taken.Disposition, CRequest::DispProcess);
        EXPECT_EQ(taken.TranCode, 1);
        EXPECT_NE(taken.RequestText.find("InvoiceNo=1001"), std::string::npos);
    }

    zxclient::CClientSessionKey key_;
    std::string message_;
    std::vector<void*> arena_;
};

}  // namespace

// The RSA step itself fails: its blinding needs random numbers, which a new
// thread's generator cannot be seeded for while the arena is full.
TEST_F(KeyFailureTest, AFullArenaRefusesTheRequestOfANewSessionThreadWithoutDecryptingIt)
{
    if (PrepareKeyMemory() == KeyMemoryState::Ordinary)
        GTEST_SKIP() << "the library's secure arena could not be set up here, so it cannot be filled";
    FillArena();
    ExpectRefusedThenTakenWithRoom();
}

// Ordinary memory out as well: the key's bytes find no room.
TEST_F(KeyFailureTest, AKeyWhoseMemoryIsRefusedRefusesTheRequestWithoutDecryptingIt)
{
    FailKeyAllocationsForTest(1);
    ExpectRefusedThenTakenWithRoom();
}

TEST_F(KeyFailureTest, ACopyOfTheRecordThatFindsNoRoomForTheKeyImportsItsOwnKeyAgain)
{
    CRequest request;
    request.SetRequest(message_);
    ASSERT_EQ(request.Disposition, CRequest::DispProcess);
    ASSERT_TRUE(request.ImportedKey.IsSet());

    // The queue copies records in and out; a copy whose key bytes find no
    // memory holds no key rather than half of one, or none of the process.
    FailKeyAllocationsForTest(1);
    CRequest copy = request;
    FailKeyAllocationsForTest(0);
    EXPECT_FALSE(copy.ImportedKey.IsSet());
    EXPECT_EQ(copy.SessionKeyHex, request.SessionKeyHex);

    // Its answer still goes out under the request's own key.
    std::string hex;
    ASSERT_TRUE(copy.EncryptResponse("<?xml answer", hex));
    std::string plain;
    ASSERT_TRUE(key_.DecryptFromHex(hex, &plain));
    EXPECT_EQ(plain, "<?xml answer");

    // And when the key cannot be made again, there is no answer under any
    // other key.
    CRequest second = request;
    second.ImportedKey.Clear();
    FailKeyAllocationsForTest(1);
    hex.clear();
    EXPECT_FALSE(second.EncryptResponse("<?xml answer", hex));
    FailKeyAllocationsForTest(0);
    EXPECT_TRUE(hex.empty());
}
