#pragma once
// Every text the host links can leave in an error field or write to the log.
// Error texts are formats; the comment names what fills them. The workers
// carry these texts into the client's answer, so they stay as the host-side
// support staff know them, misspellings included.

#include <cstdint>

namespace linktext
{

// Socket layer.
inline constexpr const char* kDnsLookupFailed = "DNS Lookup of '%s' Failed with Error %d.";  // host, code
inline constexpr const char* kSocketCreateFailed = "Socket Creation Failed";
inline constexpr const char* kNoBlockFailed = "Socket ioctl (No Block) Failed with Error %d";  // errno
inline constexpr const char* kConnectUnexpected =
    "Got %d [0X%x] trying to Connect - Expected WSAEWOULDBLOCK";                         // errno twice
inline constexpr const char* kConnectError = "Socket Error Trying to Connect Error %d";  // errno or 3006
// Under a failed connect, for the operator: the address, the port and the
// system's error text; with the host's name before it; a name not found.
inline constexpr const char* kConnectCause = "%s port %d: %s";
inline constexpr const char* kConnectCauseHost = "host %s at %s";
inline constexpr const char* kConnectCauseName = "host %s port %d: %s";
// Under a failed handshake, after the host and port: the TLS library's text.
inline constexpr const char* kHandshakeCause = "TLS handshake failed: %s";
// A host that took the connection and then said nothing, or not enough in
// time: the wait that ran out, a read's or the whole handshake's ("10 s",
// "200 ms"). A host that hung up keeps the error text.
inline constexpr const char* kHandshakeNoAnswerCause = "no answer to the TLS handshake within %s";
inline constexpr const char* kHandshakeTooSlowCause = "the TLS handshake did not end within %s";
inline constexpr const char* kSendError = "Socket Error Sending %d";  // 3003

// TLS handshake.
inline constexpr const char* kHandshakeFirstFailed = "InitializeSecurityContext Failed (A) - Status = %d";
inline constexpr const char* kHandshakeSendFirst = "Socket Error %d sending to server (A)";
inline constexpr const char* kHandshakeRecvError = "Socket Error %d receiving from server";
inline constexpr const char* kServerDisconnected = "Server disconnected unexpectedly.";
inline constexpr const char* kHandshakeSendLoop = "Socket Error %d sending to Server(B)";
inline constexpr const char* kHandshakeLoopFailed = "InitializeSecurityContext Failed(B) - Status = %d";
inline constexpr const char* kHandshakeNoMemory = "Out of memory in SSL Handshake.";

// Request and reply.
inline constexpr const char* kMessageTooLarge = "Message too large to Send!.";
inline constexpr const char* kEncryptFailed = "Error 0x%x Encrypting Message.";
inline constexpr const char* kSendToHostFailed = "Socket Error %d sending to Host";
inline constexpr const char* kReadFromHostFailed = "Socket Error %d reading data from Host";
inline constexpr const char* kHostDisconnected = "Host unexpectedly disconnected.(ReceiveAndDecrypt)";
inline constexpr const char* kReplyTimeout = "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)";
inline constexpr const char* kEndOfSession = "Host Signaled End of Session. (ReceiveAndDecrypt)";
inline constexpr const char* kDecryptFailed = "Error 0x%x returned by DecryptMessage.";
inline constexpr const char* kRenegotiateFailed = "Error occured during Renegotiate attempt requested by Host.";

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
inline constexpr const char* kLogVerifyFailed = "VerifyServerCertificate - Failed - [%d]%s ";
// Written on every connection made while the certificate check is switched
// off, so the log shows that traffic went to a host nobody vouched for.
inline constexpr const char* kLogNotVerified =
    "VerifyServerCertificate - Skipped - host %s:%d was NOT verified (VERIFY SSL CERTIFICATE is not Y)";

}  // namespace linktext

// Codes the host links set besides platform error numbers.
namespace linkcode
{
inline constexpr int kNoError = 9999;
inline constexpr int kSendFailed = 3003;
inline constexpr int kSocketCreate = 3005;
inline constexpr int kConnectFailed = 3006;
inline constexpr int kReceiveFailed = 3007;
inline constexpr int kReplyTimeout = 3010;
inline constexpr int kEncryptFailed = 3012;
inline constexpr int kHandshakeFailed = 3102;
inline constexpr int kHandshakeIo = 3103;
inline constexpr int kNoMemory = 3105;
inline constexpr int kShutdownToken = 3106;
inline constexpr int kTooLarge = 3107;
inline constexpr int kCertificate = 3124;
}  // namespace linkcode

// COM port and modem. The modem commands are those of the supported modem.
namespace comtext
{
inline constexpr const char* kLogTransmitTimeout = "TIMED OUT! on TRANSMIT!! [%s]\n";  // ComStatText
inline constexpr const char* kComStat = "COMSTAT [cbInQue = %d,cbOutQue = %d, ctsHold = %d,DsrHold = %d]";
inline constexpr const char* kTimeoutOnResponse = "Timeout on Response.";
inline constexpr const char* kModemReset = "AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8I3";
inline constexpr const char* kModemInitOk = "\r\nOK\r\n";
inline constexpr const char* kEscape = "+++";
inline constexpr const char* kHangUpCommand = "ATH0";
// Why an open failed (port number; baud rate; parity; data bits; stop bits).
inline constexpr const char* kBadPortNumber = "COM port number %d is outside 1 to 255";
inline constexpr const char* kBadBaudRate = "Unsupported baud rate %d";
inline constexpr const char* kBadParity = "Unsupported parity '%c'";
inline constexpr const char* kBadDataBits = "Unsupported data bits '%c'";
inline constexpr const char* kBadStopBits = "Unsupported stop bits '%c'";
inline constexpr const char* kMonitorFailed = "The COM port monitor could not be started";
}  // namespace comtext

// Dial-backup link. Start-up failures (port number), then the per
// transaction texts a client sees in its 4003 answer.
namespace dialtext
{
inline constexpr const char* kPortName = "COM %02d";
inline constexpr const char* kCouldNotOpen = "Could not Open Com Port %d.";
// Logged beside it, so the operator sees which device failed and why.
inline constexpr const char* kOpenFailedDetail = "Com Port %d (%s) could not be opened: %s";
inline constexpr const char* kDsrInactive =
    "DSR found Inactive on Com Port %d.\r\nMake Sure Corvana Device is Connected and Powered.";
inline constexpr const char* kCtsInactive =
    "CTS found Inactive on Com Port %d.\r\nYou may have a defective COM Port.\r\nIf you are emulating a COM "
    "Port,(USB to Serial Converter or equivalent)\r\nthe emulation may not fully support Flow Control.\r\nFlow "
    "Control is required.\r\n";
inline constexpr const char* kInitFailed = "Failed to Initialize Device on Com Port %d.\r\n%s";  // port, modem text
inline constexpr const char* kThreadNotStarted = "The Dial Backup thread could not be started.";

inline constexpr const char* kModemInit = "AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8";
inline constexpr const char* kDialCommand = "ATDT";
inline constexpr const char* kTransmitFailed = "Com Port Transmit Failed!";
inline constexpr const char* kNoInitResponse = "Modem Failed - No Response to Init Command";
inline constexpr const char* kNoDialResponse = "Modem Failed - No Response to Dial Command";
inline constexpr const char* kFailedToConnect = "Failed To Connect.";
// Only these characters reach the modem's dial command: anything else in
// the dial prefix or phone number (a CR, a ';', another command) is refused.
inline constexpr const char* kDialStringCharacters = "0123456789*#,WwPpTt!@ -()";
inline constexpr const char* kBadDialString = "Invalid Dial Prefix or Phone Number.";
inline constexpr const char* kNoEnq = "No ENQ Received.";
inline constexpr const char* kReplyTimeout = "Timeout on  Response (Dial).";
inline constexpr const char* kShuttingDown = "Dial Backup Server Shutting Down.";
inline constexpr const char* kLostCarrier = "Lost Carrier Waiting for Response.";
inline constexpr const char* kRetriesExceeded = "Retries Exceeded.";
inline constexpr const char* kBadLrc = "Bad LRC on Response NAK'd.";
// Modem result lines that are kept as the error text of a failed dial.
inline constexpr const char* kDialFailureLines[] = {"NO CARRIER", "ERROR",       "NO DIALTONE", "BUSY",
                                                    "NO ANSWER",  "LINE IN USE", "DIGITAL"};
}  // namespace dialtext
