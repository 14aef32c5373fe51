// The transaction record: construction values and the copy rules that let
// it travel by value between threads.

#include "transaction/CRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transaction/TranCodes.h"

namespace
{

using StringField = std::string CRequest::*;
using IntField = int CRequest::*;
using BoolField = bool CRequest::*;
using TotalsField = std::array<std::string, 12> CRequest::*;

// Every copied field of the record, by type.
const std::vector<StringField> kStringFields = {
    &CRequest::SessionKeyHex,
    &CRequest::TStream,
    &CRequest::UserTraceData,
    &CRequest::RequestText,
    &CRequest::WireResponse,
    &CRequest::ResponseText,
    &CRequest::TranCodeText,
    &CRequest::AuthCode,
    &CRequest::RefNo,
    &CRequest::InvoiceNo,
    &CRequest::VoucherNo,
    &CRequest::ClientDesc,
    &CRequest::HostSeqNo,
    &CRequest::HostTranTypeCode,
    // card and customer
    &CRequest::Track2,
    &CRequest::AcctNo,
    &CRequest::ExpDate,
    &CRequest::CardType,
    &CRequest::StateCode,
    &CRequest::RoutingNo,
    &CRequest::SequenceNo,
    &CRequest::PINBlock,
    &CRequest::DervdKey,
    &CRequest::Name,
    &CRequest::Address,
    &CRequest::Zip,
    &CRequest::CustomerCode,
    &CRequest::AcqRefData,
    &CRequest::CVVData,
    &CRequest::EMVAppID,
    &CRequest::EMVPANSeqNo,
    // amounts
    &CRequest::TotalAmount,
    &CRequest::CashBack,
    &CRequest::Gratuity,
    &CRequest::Purchase,
    &CRequest::Tax,
    &CRequest::Authorize,
    &CRequest::FSAPrescription,
    &CRequest::FSAVision,
    &CRequest::FSADental,
    &CRequest::FSAClinical,
    &CRequest::EMVData,
    &CRequest::EMVEntrySource,
    &CRequest::EMVTSCounter,
    // lane and operator
    &CRequest::OperatorID,
    &CRequest::Memo,
    &CRequest::TerminalID,
    &CRequest::PinPadSerialNo,
    &CRequest::ShiftID,
    &CRequest::TerminalName,
    &CRequest::LaneID,
    // host results
    &CRequest::HostRequest,
    &CRequest::HostReply,
    &CRequest::HostAuthCode,
    &CRequest::HostRefNo,
    &CRequest::ErrorText,
    &CRequest::HostResponseText,
    &CRequest::HostCvvResult,
    &CRequest::HostAvsResult,
    &CRequest::EmvResult,
    &CRequest::Balance,
    &CRequest::HostAcqRefData,
    &CRequest::FoodBalance,
    &CRequest::CashBalance,
    &CRequest::AdminResponseText,
    &CRequest::HostBatchNo,
    &CRequest::HostBatchItemCount,
    &CRequest::HostNetBatchTotal,
    &CRequest::HostControlNo,
    // client totals and tail
    &CRequest::ClientNetBatchTotal,
    &CRequest::ClientID,
};

// The int fields, in the same role as the texts above. ExpectSameFields names a mismatch by its
// index in this list. FilledRecord gives each entry a distinct value above 5000.
const std::vector<IntField> kIntFields = {
    &CRequest::ReturnCode,  &CRequest::TranCode,    &CRequest::OriginalTranCode, &CRequest::ReplyKind,
    &CRequest::QueueStatus, &CRequest::Disposition, &CRequest::MicrSource,       &CRequest::VSPActivation,
    &CRequest::QueueSeq,    &CRequest::DialRetry,
};

// The flags. A fresh record has each one false and FilledRecord sets each one true, so a copy that
// loses a flag shows up as false.
const std::vector<BoolField> kBoolFields = {
    &CRequest::Swiped,   &CRequest::ZipGiven,    &CRequest::DuplicateOverride,  &CRequest::CvvGiven,
    &CRequest::TaxGiven, &CRequest::Contactless, &CRequest::PartialAuthAllowed, &CRequest::PartialApproved,
    &CRequest::Approved, &CRequest::Captured,    &CRequest::AdminSuccess,       &CRequest::ForceCompletion,
};

// The two fixed arrays of twelve texts. They are filled element by element but compared as whole
// arrays.
const std::vector<TotalsField> kTotalsFields = {&CRequest::HostTotals, &CRequest::ClientTotals};

// A record as it stands after processing: every field differs from its
// constructed value and from every other field.
CRequest FilledRecord()
{
    CRequest r;
    // One counter runs through all the lists, so no two fields share a value. The 71 texts get
    // "text1" to "text71", the 10 numbers 5072 to 5081, and the 24 totals "total82" to "total105".
    int n = 0;
    for (StringField f : kStringFields) {
        r.*f = "text" + std::to_string(++n);
    }
    for (IntField f : kIntFields) {
        r.*f = 5000 + ++n;
    }
    for (BoolField f : kBoolFields) {
        r.*f = true;
    }
    for (TotalsField f : kTotalsFields) {
        for (std::string& t : r.*f) {
            t = "total" + std::to_string(++n);
        }
    }
    // Any non-zero time will do, since a fresh record starts at 0.
    r.StartTime = 1700000000;
    // The copy tests expect this to leave 8 CA keys and 4 terminal parameter sets in EmvParams.
    r.LoadEmvParameters();
    // Set so the copy and assignment tests can show what happens to a prefix the source holds.
    r.LogPrefix = "Request +>";
    return r;
}

// Compares every listed field plus StartTime and EmvParams, but not LogPrefix, because the copy
// constructor and assignment treat the prefix differently. Each message carries the field's index
// in its own list.
void ExpectSameFields(const CRequest& a, const CRequest& b)
{
    for (std::size_t i = 0; i < kStringFields.size(); ++i) {
        EXPECT_EQ(a.*kStringFields[i], b.*kStringFields[i]) << "text field " << i;
    }
    for (std::size_t i = 0; i < kIntFields.size(); ++i) {
        EXPECT_EQ(a.*kIntFields[i], b.*kIntFields[i]) << "number field " << i;
    }
    for (std::size_t i = 0; i < kBoolFields.size(); ++i) {
        EXPECT_EQ(a.*kBoolFields[i], b.*kBoolFields[i]) << "flag " << i;
    }
    for (TotalsField f : kTotalsFields) {
        EXPECT_EQ(a.*f, b.*f);
    }
    EXPECT_EQ(a.StartTime, b.StartTime);
    // Comparing the whole EmvParams with == also checks the order of its lists, which the
    // assignment test relies on.
    EXPECT_EQ(a.EmvParams, b.EmvParams);
}

TEST(TransactionRecord, FreshRecordIsAnsweredWithCode1000AndNoTranCode)
{
    CRequest r;
    EXPECT_EQ(r.ReturnCode, 1000);
    EXPECT_EQ(r.Disposition, CRequest::DispAnswered);
    // The disposition is also pinned to its number, so renumbering the values fails here as well
    // as in ValueSetsHaveTheirNumbers.
    EXPECT_EQ(r.Disposition, 2);
    EXPECT_EQ(r.QueueSeq, -1);
    EXPECT_EQ(r.QueueStatus, 0);
    EXPECT_EQ(r.TranCode, TranCodes::None);
    // TranCodeText is the only text that starts non-empty; the loop below skips it. "INVALID" is
    // also what TranCodeName answers for unnamed numbers.
    EXPECT_EQ(r.TranCodeText, "INVALID");
    EXPECT_EQ(r.DialRetry, 0);
    EXPECT_EQ(r.StartTime, 0);
    EXPECT_TRUE(r.EmvParams.CaKeys.empty());
    EXPECT_TRUE(r.EmvParams.TerminalParams.empty());
    for (StringField f : kStringFields) {
        if (f != &CRequest::TranCodeText) {
            EXPECT_TRUE((r.*f).empty());
        }
    }
    for (BoolField f : kBoolFields) {
        EXPECT_FALSE(r.*f);
    }
    for (TotalsField f : kTotalsFields) {
        for (const std::string& t : r.*f) {
            EXPECT_TRUE(t.empty());
        }
    }
    // LogPrefix is in none of the field lists, so it is checked on its own.
    EXPECT_TRUE(r.LogPrefix.empty());
}

TEST(TransactionRecord, UnsetReplyKindIsNoneOfTheHostReplyKinds)
{
    CRequest r;
    // The numbers 0 to 8 span every host reply kind listed in ValueSetsHaveTheirNumbers, so
    // ReplyNotSet cannot be mistaken for any of them.
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        EXPECT_NE(r.ReplyKind, kind);
    }
    EXPECT_EQ(r.ReplyKind, CRequest::ReplyNotSet);
}

TEST(TransactionRecord, ValueSetsHaveTheirNumbers)
{
    EXPECT_EQ(CRequest::DispProcess, 0);
    EXPECT_EQ(CRequest::DispAbort, 1);
    EXPECT_EQ(CRequest::DispAnswered, 2);
    EXPECT_EQ(CRequest::DispBatchClose, 3);
    // The statuses must run from 0 to 13 in exactly this order with no gaps, because the loop
    // compares each entry with its own index.
    const int statuses[] = {CRequest::StatusNotQueued,   CRequest::StatusQueued,      CRequest::StatusInProgress,
                            CRequest::StatusCancelled,   CRequest::StatusNoReply,     CRequest::StatusFailed,
                            CRequest::StatusNotStarted,  CRequest::StatusDelivered,   CRequest::StatusReplied,
                            CRequest::StatusDialPending, CRequest::StatusDialReplied, CRequest::StatusDialFailed,
                            CRequest::StatusDialDone,    CRequest::StatusDialNoReply};
    for (int i = 0; i <= 13; ++i) {
        EXPECT_EQ(statuses[i], i);
    }
    // The reply kinds are not consecutive: 3, 6 and 7 belong to none of these six.
    const CRequest::HostReplyKind kinds[] = {CRequest::ReplyAuth, CRequest::ReplyVoiceForce, CRequest::ReplyDebit,
                                             CRequest::ReplyEbt,  CRequest::ReplyBatch,      CRequest::ReplyEmvParams};
    const int numbers[] = {0, 1, 2, 4, 5, 8};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(kinds[i], numbers[i]);
    }
}

TEST(TransactionRecord, CopyCarriesEveryFieldButLogPrefix)
{
    const CRequest source = FilledRecord();
    // Asserted so that the empty prefix on the copy below proves the copy constructor dropped it,
    // not that the source never had one.
    ASSERT_EQ(source.LogPrefix, "Request +>");
    const CRequest copy(source);
    ExpectSameFields(copy, source);
    EXPECT_EQ(copy.EmvParams.CaKeys.size(), 8u);
    EXPECT_EQ(copy.EmvParams.TerminalParams.size(), 4u);
    EXPECT_TRUE(copy.LogPrefix.empty());
}

TEST(TransactionRecord, AssignmentCarriesEveryFieldAndKeepsTheTargetsLogPrefix)
{
    const CRequest source = FilledRecord();
    CRequest target;
    target.LogPrefix = "mine";
    target = source;
    ExpectSameFields(target, source);
    // Assignment keeps the target's own prefix instead of taking the source's.
    EXPECT_EQ(target.LogPrefix, "mine");

    CRequest emptyTarget;
    emptyTarget = source;
    // A target with no prefix still gets none from the source.
    EXPECT_TRUE(emptyTarget.LogPrefix.empty());

    // Over a record that already holds EMV lists, the lists are replaced in
    // the source's order, not appended to.
    CRequest other = FilledRecord();
    // The target now holds 7 CA keys and 5 terminal sets against the source's 8 and 4, so an
    // append or a partial copy would leave the lists unequal.
    other.EmvParams.CaKeys.erase(other.EmvParams.CaKeys.begin());
    other.EmvParams.TerminalParams.push_back(other.EmvParams.TerminalParams.front());
    other = source;
    EXPECT_EQ(other.EmvParams, source.EmvParams);
}

TEST(TransactionRecord, ChangingACopyLeavesTheSourceAlone)
{
    const CRequest source = FilledRecord();
    const CRequest before(source);
    CRequest copy;
    copy = source;
    for (StringField f : kStringFields) {
        // Every text and every number of the copy is changed, so a field that shared storage with
        // the source would show in the comparison below.
        copy.*f += "x";
    }
    for (IntField f : kIntFields) {
        ++(copy.*f);
    }
    copy.HostTotals[3] = "changed";
    copy.ClientTotals[11] = "changed";
    // These changes reach into elements of the EMV lists, not only into the lists themselves.
    copy.EmvParams.CaKeys[0].Modulus = "00";
    copy.EmvParams.TerminalParams[1].AidList.clear();
    copy.EmvParams.TerminalParams.pop_back();
    ExpectSameFields(source, before);
}

TEST(TransactionRecord, SelfAssignmentChangesNothing)
{
    CRequest r = FilledRecord();
    r.LogPrefix = "Request +>";
    const CRequest before(r);
    // The record is assigned to itself through a reference.
    CRequest& alias = r;
    r = alias;
    ExpectSameFields(r, before);
    EXPECT_EQ(r.EmvParams.CaKeys.size(), 8u);
    EXPECT_EQ(r.EmvParams.TerminalParams.size(), 4u);
    // Self-assignment also keeps the prefix.
    EXPECT_EQ(r.LogPrefix, "Request +>");
}

// The texts that carry card data, keys or the request itself: the ones a
// record wipes when it goes or is overwritten.
const std::vector<StringField> kWipedFields = {
    &CRequest::SessionKeyHex, &CRequest::ImportedKeyHex, &CRequest::RequestText, &CRequest::Track2,
    &CRequest::AcctNo,        &CRequest::ExpDate,        &CRequest::CardType,    &CRequest::StateCode,
    &CRequest::RoutingNo,     &CRequest::SequenceNo,     &CRequest::PINBlock,    &CRequest::DervdKey,
    &CRequest::Name,          &CRequest::Address,        &CRequest::Zip,         &CRequest::CustomerCode,
    &CRequest::AcqRefData,    &CRequest::CVVData,        &CRequest::EMVAppID,    &CRequest::EMVPANSeqNo,
    &CRequest::EMVData,       &CRequest::HostRequest,    &CRequest::HostReply,
};

// A text's buffer as it stands: where it is and how much it holds. The
// bytes are read later through `data` only while the text still owns that
// buffer (the same pointer and capacity), so nothing freed is ever read.
struct CHeldBuffer {
    // Where the text's buffer was when captured; it is compared as a pointer, and only read while
    // the text still holds it.
    const char* data;
    // The capacity when captured. It is the end of the byte range that NonZeroBytes inspects.
    std::size_t capacity;
};

CHeldBuffer HeldBuffer(const std::string& text)
{
    return CHeldBuffer{text.data(), text.capacity()};
}

// The number of non-zero bytes in [from, capacity) of a buffer the text
// still owns; the test fails when the text moved to another buffer.
std::size_t NonZeroBytes(const std::string& text, const CHeldBuffer& held, std::size_t from)
{
    // Either check fails the test if the text moved to another buffer or its capacity changed.
    EXPECT_EQ(text.data(), held.data);
    EXPECT_EQ(text.capacity(), held.capacity);
    if (text.data() != held.data || text.capacity() != held.capacity)
        return held.capacity;
    std::size_t count = 0;
    // The count runs up to the capacity, not the size, so it covers the old tail beyond the
    // current length.
    for (std::size_t i = from; i < held.capacity; ++i) count += held.data[i] != '\0' ? 1 : 0;
    return count;
}

TEST(TransactionRecord, WipeZeroesTheWholeBuffersOfTheCardKeyAndRequestTexts)
{
    // A long value has a buffer of its own, a short one lives inside the
    // record; a value cut short keeps its old tail until a wipe.
    for (const std::string& value :
         {std::string("4111111111111111=29121010000000000000"), std::string("123"), std::string("4111111111111111")}) {
        // Each value starts from a fresh filled record.
        CRequest r = FilledRecord();
        std::vector<CHeldBuffer> held;
        for (StringField f : kWipedFields) {
            // After the cut only one character remains, but the buffer still holds the rest of the
            // value past index 1, which is what the wipe must clear.
            r.*f = value;
            (r.*f).resize(1);
            // Captured after the cut, so the held capacity is the buffer the wipe works on.
            held.push_back(HeldBuffer(r.*f));
        }
        r.Wipe();
        for (std::size_t i = 0; i < kWipedFields.size(); ++i) {
            // Each wiped text must end empty, with every byte from 0 to its capacity zero, so
            // neither the first character nor the tail is left behind.
            EXPECT_TRUE((r.*kWipedFields[i]).empty()) << "field " << i;
            EXPECT_EQ(NonZeroBytes(r.*kWipedFields[i], held[i], 0), 0u) << "field " << i << ", value " << value;
        }
        // Everything else stays as it was.
        const CRequest filled = FilledRecord();
        for (StringField f : kStringFields) {
            if (std::find(kWipedFields.begin(), kWipedFields.end(), f) == kWipedFields.end()) {
                EXPECT_EQ(r.*f, filled.*f);
            }
        }
    }
}

TEST(TransactionRecord, AssignmentLeavesNoTailOfTheOldCardDataBehind)
{
    // The queue and the sessions assign records over records; a shorter new
    // value is written over the front of the old buffer only.
    CRequest target;
    std::vector<CHeldBuffer> held;
    for (StringField f : kWipedFields) {
        // A 39-character value gives each target text its own buffer, and that buffer is captured
        // before the assignment.
        target.*f = "5555555555554444=2912101000000000000099";
        held.push_back(HeldBuffer(target.*f));
    }
    CRequest source;
    for (StringField f : kWipedFields) {
        // A four-character value, shorter than what each target holds.
        source.*f = "4012";
    }
    target = source;
    for (std::size_t i = 0; i < kWipedFields.size(); ++i) {
        // The assertion stops at the first text that did not take the new value, before its buffer
        // is inspected.
        ASSERT_EQ(target.*kWipedFields[i], "4012");
        // Bytes 0 to 3 hold the new value. Every byte from 4 to the held capacity must be zero,
        // and the target must still be using the buffer it had before the assignment.
        EXPECT_EQ(NonZeroBytes(target.*kWipedFields[i], held[i], 4), 0u) << "field " << i;
    }
}

}  // namespace
