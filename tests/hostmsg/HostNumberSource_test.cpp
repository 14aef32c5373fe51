// The host messages take their sequence and batch numbers from the source
// the caller passes in, and touch no file themselves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "FakeHostNumbers.h"
#include "HostRequestFixture.h"
#include "foundation/TextHelpers.h"
#include "transaction/TranCodes.h"

using namespace hostmsgtest;

namespace
{

class HostNumberSourceTest : public HostRequestTest
{
protected:
    void SetUp() override
    {
        HostRequestTest::SetUp();
        // No sequence or batch file: the numbers can only come from the fake.
        for (const char* name : kStateFiles) std::remove(PathOf(name).c_str());
    }

    // True when none of the state files exists; checked after building or parsing to show that the
    // source passed in was the only one used.
    bool NoStateFile() const
    {
        for (const char* name : kStateFiles) {
            if (access(PathOf(name).c_str(), F_OK) == 0)
                return false;
        }
        return true;
    }

    // The files removed in SetUp and looked for by NoStateFile.
    static constexpr const char* kStateFiles[] = {"SynchroStan.dat", "SynchroStan2.dat", "SynchroBatch.dat",
                                                  "EDCLastDateTime.dat"};
};

// A numbered sale with its tran code swapped and a PIN block added, so each code in the cases
// builds from the same record.
CRequest Request(int tranCode)
{
    CRequest r = NumberedSale();
    r.TranCode = tranCode;
    r.PINBlock = "1234567890ABCDEF";
    return r;
}

}  // namespace

TEST_F(HostNumberSourceTest, RequestsAreNumberedFromTheSourcePassedIn)
{
    struct Case {
        int tranCode;
        bool drawsRequestNumber;  // batch requests draw only a STAN
    } cases[] = {{TranCodes::Sale, true},
                 {TranCodes::DebitSale, true},
                 {TranCodes::EbtFoodstampSale, true},
                 {TranCodes::BatchSummary, false},
                 {TranCodes::BatchClose, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tranCode);
        // The fake pre-increments, so a last STAN of 41 and a last request number of 6 put 0042
        // and 0007 into the request.
        numbers.stan = 41;
        numbers.seqNo = 6;
        CRequest r = Request(c.tranCode);
        ASSERT_TRUE(BuildHostRequest(r, numbers));
        // The STAN stands at offset 34 (4 digits), the fake's open batch 260314003 at 51 (9
        // characters) and the request number at 60.
        EXPECT_EQ(r.HostRequest.substr(34, 4), "0042");
        EXPECT_EQ(r.HostRequest.substr(51, 9), "260314003");
        if (c.drawsRequestNumber) {
            EXPECT_EQ(r.HostRequest.substr(60, 4), "0007");
            EXPECT_EQ(r.HostSeqNo, "0007");
        }
        // Batch requests leave seqNo at 6; the others draw 7.
        EXPECT_EQ(numbers.seqNo, c.drawsRequestNumber ? 7 : 6);
    }
    // The fake's batch starts open, so no case restarts the request number.
    EXPECT_EQ(numbers.restarts, 0);
    EXPECT_TRUE(NoStateFile());
}

TEST_F(HostNumberSourceTest, NewBatchRestartsTheRequestNumberAtOne)
{
    // With the batch closed the fake reports a newly opened batch and hands out 260314004; the
    // builder then restarts the request number, the fake's counter goes to 0 and the next draw
    // gives 1.
    numbers.batchOpen = false;
    CRequest r = Request(TranCodes::Sale);
    ASSERT_TRUE(BuildHostRequest(r, numbers));
    EXPECT_EQ(numbers.restarts, 1);
    EXPECT_EQ(r.HostRequest.substr(51, 9), "260314004");
    EXPECT_EQ(r.HostSeqNo, "0001");
    EXPECT_EQ(r.HostRequest.substr(60, 4), "0001");
    EXPECT_TRUE(NoStateFile());
}

TEST_F(HostNumberSourceTest, RefusedNumberLeavesNothingToSend)
{
    struct Case {
        int tranCode;
        // A pointer to one of the three refusal texts, so each case makes a different operation
        // refuse.
        std::string FakeHostNumbers::*refusal;
        const char* text;
    } cases[] = {
        {TranCodes::Sale, &FakeHostNumbers::refuseBatch, "batch refused"},
        {TranCodes::Sale, &FakeHostNumbers::refuseStan, "stan refused"},
        {TranCodes::Sale, &FakeHostNumbers::refuseSeqNo, "request number refused"},
        {TranCodes::BatchClose, &FakeHostNumbers::refuseStan, "batch stan refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh fake per case keeps an earlier case's refusal from carrying over.
        FakeHostNumbers refusing;
        refusing.*c.refusal = c.text;
        CRequest r = Request(c.tranCode);
        EXPECT_FALSE(BuildHostRequest(r, refusing));
        // Each refusal is expected to set SequenceNotStored, pass the fake's text on as ErrorText
        // and leave HostRequest empty; the BatchClose case shows a STAN refusal alone is enough
        // there.
        EXPECT_TRUE(r.SequenceNotStored);
        EXPECT_EQ(r.ErrorText, c.text);
        EXPECT_EQ(r.HostRequest, "");
    }
}

TEST_F(HostNumberSourceTest, OnlyABatchCloseTheHostAcceptedClosesTheBatch)
{
    struct Case {
        int tranCode;
        int replyKind;
        const char* answer;
        // How many times CloseBatch is expected to be called for the case.
        int closes;
    } cases[] = {
        {TranCodes::BatchClose, CRequest::ReplyBatch, "BATCH CLOSED", 1},
        {TranCodes::BatchClose, CRequest::ReplyBatch, "OUT OF BALANCE", 1},
        {TranCodes::BatchClose, CRequest::ReplyBatch, "HOST TOTALS", 0},
        {TranCodes::BatchSummary, CRequest::ReplyBatch, "HOST TOTALS", 0},  // a summary the host answered
        {TranCodes::Sale, CRequest::ReplyAuth, "BATCH CLOSED", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tranCode) + " " + c.answer);
        FakeHostNumbers fake;
        CRequest r;
        r.TranCode = c.tranCode;
        r.ReplyKind = c.replyKind;
        // The batch number sits at 51 and the host's answer, padded to 16, at 60, followed by 150
        // zeros where the totals are read.
        const std::string head = std::string(51, 'H') + "260314003" + PadRight(c.answer, 16) + std::string(150, '0');
        r.HostReply = head + ETX;
        ParseHostResponse(r, fake);
        // Only a BatchClose answered with BATCH CLOSED or OUT OF BALANCE calls CloseBatch; HOST
        // TOTALS, a summary and an auth reply leave the fake's batch open.
        EXPECT_EQ(fake.closes, c.closes);
    }
    EXPECT_TRUE(NoStateFile());
}
