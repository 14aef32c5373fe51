/*
 * Builds the fake host's reply text for a request. It classifies the request by its character at
 * position 43, then copies the request's fixed-width fields and overwrites status codes and texts
 * at fixed offsets. Authorisation-style replies add further fields joined by kFs; batch and
 * completion replies are one fixed-width field. The reply mode picks an approve, decline or
 * partial outcome, or forces one of the two batch replies for every request except completion
 * advices.
 */
#include "fakehost/HostReplies.h"

#include <cstdio>
#include <cstdlib>

namespace fakehost
{

namespace
{

constexpr char kFs = 0x1C;

// Returns an empty string instead of throwing when pos lies past the end; a short tail comes back
// shorter than n.
std::string Mid(const std::string& s, std::size_t pos, std::size_t n)
{
    return pos >= s.size() ? std::string() : s.substr(pos, n);
}

// The text cut or blank-padded to `width`.
std::string Fit(const std::string& s, std::size_t width, char pad = ' ')
{
    std::string out = s.substr(0, std::min(s.size(), width));
    out.resize(width, pad);
    return out;
}

void Put(std::string& s, std::size_t pos, const std::string& text)
{
    // Grows the string with blanks first, so text written past the current end leaves no gap.
    if (s.size() < pos + text.size())
        s.resize(pos + text.size(), ' ');
    s.replace(pos, text.size(), text);
}

std::string Join(const std::string& f1, const std::string& f2, const std::string& f3, const std::string& f5)
{
    // The fourth field is always empty, which is why two separators follow f3.
    return f1 + kFs + f2 + kFs + f3 + kFs + kFs + f5;
}

// Reference data the host gives an approval: 12 characters of its own, then
// the request's date and time, so that a later void can quote them.
std::string HostReference(const std::string& request)
{
    // The result is 26 characters: FAKEHOST, request bytes 34 to 37, bytes 64 to 75, then 01;
    // parts missing from a short request are zero-filled.
    return "FAKEHOST" + Fit(Mid(request, 34, 4), 4, '0') + Fit(Mid(request, 64, 12), 12, '0') + "01";
}

std::string AuthReply(const std::string& request, RequestKind kind, ReplyMode mode)
{
    std::string f1 = Fit(request, 84);
    std::string code = "0000", text = "APPROVED";
    if (mode == ReplyMode::Decline) {
        code = "0005";
        text = "DECLINED";
    } else if (mode == ReplyMode::Partial) {
        code = "0010";
        text = "PARTIAL APPROVAL";
        // An amount that is not numeric parses as 0; for "00001000" the reply carries "00000500".
        long cents = std::strtol(Mid(request, 76, 8).c_str(), nullptr, 10);
        char amount[24];
        std::snprintf(amount, sizeof amount, "%08ld", cents / 2);
        Put(f1, 76, amount);
    }
    if (kind == RequestKind::VoiceOrCapture)
        Put(f1, 60, Fit(mode == ReplyMode::Decline ? "NOT UPLOADED" : "UPLOADED", 16));
    Put(f1, 84, code);
    Put(f1, 88, Fit(text, 16));
    // A decline carries only field 1, followed by empty fields 2, 3 and 5.
    if (mode == ReplyMode::Decline)
        return Join(f1, "", "", "");
    // Field 5: status, AVS result, CVV result, then (EBT and balance
    // inquiries) two balances at 13 and 21.
    std::string f5 = "EYM" + std::string(10, ' ') + "00012345" + "00006789";
    return Join(f1, HostReference(request), "OK" + Fit(Mid(request, 34, 4), 4, '0'), f5);
}

std::string BatchCloseReply(const std::string& request, bool accepted)
{
    std::string f1 = Fit(request, 76);
    Put(f1, 60, Fit(accepted ? "BATCH CLOSED" : "BATCH REFUSED", 16));
    // The host's totals agree with what the client sent.
    Put(f1, 76, Fit(Mid(request, 60, 81), 81, '0'));
    return f1;
}

std::string BatchSummaryReply(const std::string& request, bool accepted, const std::string& hostTotals)
{
    std::string f1 = Fit(request, 115);
    Put(f1, 64, Fit(accepted ? "HOST TOTALS" : "NO TOTALS", 16));
    // The totals come from the hostTotals argument, not from the request, and start at 115, for
    // 196 characters in all.
    Put(f1, 115, Fit(hostTotals, 81, '0'));
    return f1;
}

}  // namespace

RequestKind ClassifyRequest(const std::string& request)
{
    // A request shorter than 44 characters has no byte 43 to read.
    if (request.size() < 44)
        return RequestKind::Unknown;
    switch (request[43]) {
        case '3':
            return RequestKind::Authorisation;
        case '4':
            return RequestKind::VoiceOrCapture;
        case '6':
            return RequestKind::CompletionAdvice;
        case '2':
            if (Mid(request, 38, 5) == "64000")
                return RequestKind::BatchClose;
            if (Mid(request, 38, 5) == "61000")
                return RequestKind::BatchSummary;
            return RequestKind::Unknown;
        default:
            return RequestKind::Unknown;
    }
}

bool IsCompletionAdvice(const std::string& request)
{
    return ClassifyRequest(request) == RequestKind::CompletionAdvice;
}

std::string BuildReply(const std::string& request, ReplyMode mode, const std::string& hostTotals)
{
    RequestKind kind = ClassifyRequest(request);
    // Completion advices get the same approval whatever the mode.
    if (kind == RequestKind::CompletionAdvice) {
        std::string f1 = Fit(request, 84);
        Put(f1, 84, "0000");
        Put(f1, 88, Fit("COMPLETED", 16));
        return f1;
    }
    // These modes override the request's kind, so even an authorisation gets a batch reply.
    if (mode == ReplyMode::BatchTotals)
        return BatchCloseReply(request, true);
    if (mode == ReplyMode::HostTotals)
        return BatchSummaryReply(request, true, hostTotals);
    bool accepted = mode != ReplyMode::Decline;
    switch (kind) {
        case RequestKind::BatchClose:
            return BatchCloseReply(request, accepted);
        case RequestKind::BatchSummary:
            return BatchSummaryReply(request, accepted, hostTotals);
        default:
            return AuthReply(request, kind, mode);
    }
}

bool ParseReplyMode(const std::string& name, ReplyMode& mode)
{
    static const struct {
        const char* name;
        ReplyMode value;
    } kModes[] = {{"approve", ReplyMode::Approve},
                  {"decline", ReplyMode::Decline},
                  {"partial", ReplyMode::Partial},
                  {"batch", ReplyMode::BatchTotals},
                  {"totals", ReplyMode::HostTotals}};
    // The given name is looked up in the table above.
    return LookupName(kModes, name, mode);
}

}  // namespace fakehost
