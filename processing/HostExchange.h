#pragma once
// The steps a transaction worker runs against the WorldPay host over IP:
// connect to the current endpoint with one fail-over, exchange the
// transaction's host request for the host's reply, and afterwards, on a new
// connection, send the completion advice that tells the host whether its
// reply arrived. Each connection is one CSslClient carrying one request and
// one reply.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/CLogFile.h"
#include "hostmsg/HostNumbers.h"
#include "links/CSslClient.h"
#include "transaction/CRequest.h"

class CCurrentHost;
class CHostAddressList;
class SecurityInterface;

// The shared objects and the reply wait one exchange uses. They must
// outlive every worker that holds a copy.
struct HostLinkContext {
    CHostAddressList* hosts = nullptr;
    const SecurityInterface* security = nullptr;
    // Sequence and batch numbers: the reply of an accepted BatchClose closes
    // the batch, and the completion advice names the batch.
    IHostNumberSource* numbers = nullptr;
    std::uint32_t replyWaitMs = 35000;
    // A completion advice during a stop: how long after the stop its
    // connect, handshake, send and reply wait may still run, together.
    std::uint32_t adviceStopGraceMs = 30000;
    // Where the exchange, its TLS clients and its advice log; null: the
    // process log.
    CLogFile* log = nullptr;

    CLogFile& Log() const { return LogOrProcessLog(log); }
};

// The process-wide endpoint pair, security interface and host numbers, 35 s
// reply wait, the process log.
HostLinkContext ProcessWideHostLink();

// A new, unconnected client on the security interface's credential, with
// the context's reply wait and log.
std::unique_ptr<CSslClient> NewHostClient(const HostLinkContext& link);

// IP CONNECT TIMEOUT (seconds, read from the held parameter set) x 1000.
std::uint32_t HostConnectTimeoutMs();

// Connects the unconnected client to one endpoint of the pair, within the
// connect limit. False on failure; the TLS client keeps the error text.
bool TryEndpoint(CSslClient& client, const CCurrentHost& host, std::uint32_t timeoutMs);

// Connects the unconnected client to the current endpoint; on failure the
// endpoint is reported and, unless the server is stopping, the one the pair
// then names is tried once. The TLS client logs the failing step; the caller
// reads its last error text.
bool ConnectToWorldPay(CSslClient& client, CHostAddressList& hosts);

// On a connected client: sends HostRequest and takes the reply. Sets
// QueueStatus to StatusReplied (reply parsed into the record), StatusNoReply
// (no complete reply within the wait) or StatusFailed (ErrorText set). True
// only when a complete reply was received; the reply is read with `numbers`.
// Logged into `log` (null: the process log).
bool ExchangeWithHost(CRequest& request, CSslClient& client, IHostNumberSource& numbers, CLogFile* log = nullptr);

// TranCodes that get a completion advice, or any with ForceCompletion.
bool NeedsCompletion(const CRequest& request);

// The completion advice text for the transaction: its host request's first
// 43 characters, "6", category and terminal type codes, "N0000", the batch
// number, HostSeqNo, the disposition padded to 16, FS, the card data, FS,
// the host reference; every FS at the end removed.
std::string BuildCompletionAdvice(const CRequest& request, bool completed, const std::string& batchNumber);

// Sends the advice on a new connection when one is due. True also when none
// is due; false only when no connection could be made. The transaction is
// not changed; the advice's reply, or its absence, is ignored. A stop of the
// host side does not cut it short, but bounds it: from the moment the advice
// sees the stop, its waits together run for at most the context's
// adviceStopGraceMs, on one endpoint.
bool SendCompletion(const CRequest& request, bool completed, const HostLinkContext& link);
