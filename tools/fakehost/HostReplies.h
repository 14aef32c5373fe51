#pragma once
// What the fake WorldPay host answers. The reply is a text of FS-separated
// fields; field 1 echoes the request's head and carries the answer at the
// fixed positions the server's reply parser reads (response code at 84,
// response text at 88, approved amount at 76, upload text at 60, batch
// answer at 60 or 64 with the totals at 76 or 115).

#include <cstddef>
#include <string>

namespace fakehost
{

enum class ReplyMode {
    Approve,      // approval (batch requests: accepted)
    Decline,      // decline (batch requests: refused)
    Partial,      // partial approval of half the amount, code "0010"
    BatchTotals,  // every request answered as a BatchClose: "BATCH CLOSED" with the client's totals
    HostTotals,   // every request answered as a BatchSummary: "HOST TOTALS" with the host's totals
};

// What kind of message a request is, by its request class (position 43)
// and, for batch requests, its type (position 38).
enum class RequestKind { Authorisation, VoiceOrCapture, BatchSummary, BatchClose, CompletionAdvice, Unknown };

RequestKind ClassifyRequest(const std::string& request);
bool IsCompletionAdvice(const std::string& request);

// The host's totals sent with a BatchSummary answer: count (3), purchase
// (8), return (8), net (8) for credit, debit and EBT, 81 characters.
inline constexpr const char* kDefaultHostTotals =
    "002"
    "00025000"
    "00000000"
    "00025000"  // credit: 2, 250.00 purchases
    "001"
    "00010000"
    "00000000"
    "00010000"  // debit: 1, 100.00 purchases
    "000"
    "00000000"
    "00000000"
    "00000000";  // EBT: none

// The reply to one request. A completion advice is acknowledged whatever
// the mode.
std::string BuildReply(const std::string& request, ReplyMode mode, const std::string& hostTotals = kDefaultHostTotals);

// Parses a mode name: approve, decline, partial, batch, totals.
bool ParseReplyMode(const std::string& name, ReplyMode& mode);

// Looks a name up in a table of {name, value} rows.
template <typename Row, std::size_t N, typename Value>
bool LookupName(const Row (&rows)[N], const std::string& name, Value& value)
{
    for (const Row& row : rows) {
        if (name == row.name) {
            value = row.value;
            return true;
        }
    }
    return false;
}

}  // namespace fakehost
