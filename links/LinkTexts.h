#pragma once
// Every text the host links can leave in an error field or write to the log.
// Error texts are formats; the comment names what fills them. The workers
// carry these texts into the client's answer, so they stay as the host-side
// support staff know them, misspellings included.

#include <cstdint>

namespace linktext {

// Socket layer.
inline constexpr const char* kDnsLookupFailed = "DNS Lookup of '%s' Failed with Error %d.";  // host, code
inline constexpr const char* kSocketCreateFailed = "Socket Creation Failed";
inline constexpr const char* kNoBlockFailed = "Socket ioctl (No Block) Failed with Error %d";  // errno
inline constexpr const char* kConnectUnexpected =
    "Got %d [0X%x] trying to Connect - Expected WSAEWOULDBLOCK";       // errno twice
inline constexpr const char* kConnectError = "Socket Error Trying to Connect Error %d";  // errno or 3006
inline constexpr const char* kSendError = "Socket Error Sending %d";  // 3003

// TLS handshake.
inline constexpr const char* kHandshakeFirstFailed = "InitializeSecurityContext Failed (A) - Status = %d";
inline constexpr const char* kHandshakeSendFirst = "Socket Error %d sending to server (A)";
inline constexpr const char* kHandshakeRecvError = "Socket Error %d receiving from server";
inline constexpr const char* kServerDisconnected = "Server disconnected unexpectedly.";
inline constexpr const char* kHandshakeSendLoop = "Socket Error %d sending to Server(B)";
inline constexpr const char* kHandshakeLoopFailed = "InitializeSecurityContext Failed(B) - Status = %d";
inline constexpr const char* kHandshakeNoMemory = "Out of memory in SSL Handshake.";
inline constexpr const char* kSizesUnavailable = "QueryContextAttributes return Error - %d(SetContextSizes)";
inline constexpr const char* kSizesNoMemory = "Out of Memory(SetContextSizes)";

// Request and reply.
inline constexpr const char* kMessageTooLarge = "Message too large to Send!.";
inline constexpr const char* kEncryptFailed = "Error 0x%x Encrypting Message.";
inline constexpr const char* kSendToHostFailed = "Socket Error %d sending to Host";
inline constexpr const char* kReadFromHostFailed = "Socket Error %d reading data from Host";
inline constexpr const char* kHostDisconnected = "Host unexpectedly disconnected.(ReceiveAndDecrypt)";
inline constexpr const char* kReplyTimeout =
    "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)";
inline constexpr const char* kEndOfSession = "Host Signaled End of Session. (ReceiveAndDecrypt)";
inline constexpr const char* kDecryptFailed = "Error 0x%x returned by DecryptMessage.";
inline constexpr const char* kRenegotiateFailed =
    "Error occured during Renegotiate attempt requested by Host.";

// Certificate check.
inline constexpr const char* kCertNoHostName =
    "VerifyServerCertificate Failed (A) - The target principal name is incorrect.";
inline constexpr const char* kCertNoMemory = "VerifyServerCertificate Failed (B) - Insufficient Memory.";
inline constexpr const char* kCertBadHostName =
    "VerifyServerCertificate Failed (C) - The target principal name is incorrect.";
inline constexpr const char* kCertNoRemoteCert = "VerifyServerCertificate Failed (C) - Status = %d";
inline constexpr const char* kCertChainFailed = "CertGetCertificateChain Failed (D) Errod %d";
inline constexpr const char* kCertPolicyNotRun = "VerifyCertificateChain Failed (E) - Status = %d";
inline constexpr const char* kCertPolicyError = "VerifyCertificateChain Failed (F) - Error = %d more: ";

// Log lines of the connection set-up (code, text).
inline constexpr const char* kLogConnectFailed = "ConnectToServerByHostName - Faied - [%d]%s ";
inline constexpr const char* kLogHandshakeFailed = "PerformClientHandshake - Faied - [%d]%s ";
inline constexpr const char* kLogSizesFailed = "SetContextSizes - Faied - [%d]%s ";
inline constexpr const char* kLogVerifyFailed = "VerifyServerCertificate - Failed - [%d]%s ";
// Written on every connection made while the certificate check is switched
// off, so the log shows that traffic went to a host nobody vouched for.
inline constexpr const char* kLogNotVerified =
    "VerifyServerCertificate - Skipped - host %s:%d was NOT verified (VERIFY SSL CERTIFICATE is not Y)";

}  // namespace linktext

// Codes the host links set besides platform error numbers.
namespace linkcode {
inline constexpr int kNoError = 9999;
inline constexpr int kSendFailed = 3003;
inline constexpr int kSocketCreate = 3005;
inline constexpr int kConnectFailed = 3006;
inline constexpr int kReceiveFailed = 3007;
inline constexpr int kReplyTimeout = 3010;
inline constexpr int kEncryptFailed = 3012;
inline constexpr int kHandshakeFailed = 3102;
inline constexpr int kHandshakeIo = 3103;
inline constexpr int kSizes = 3104;
inline constexpr int kNoMemory = 3105;
inline constexpr int kShutdownToken = 3106;
inline constexpr int kTooLarge = 3107;
inline constexpr int kCertificate = 3124;
}  // namespace linkcode
