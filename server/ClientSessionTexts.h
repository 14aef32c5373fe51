#pragma once
// Every fixed text of the POS client server: the greeting, the login
// verdicts, the session notices and the log lines. POS clients compare these
// answers byte by byte, so each stands exactly as they expect it.

namespace SessionText
{

// Answers, each the text of a CmdResponse.
inline constexpr char kGreetingPrompt[] = "CONNECTED to KPX_IP! -- Password ?";
// Put right after the prompt for a client above the connection maximum.
inline constexpr char kRefusedMark[] = "Z";
inline constexpr char kLoginVerified[] = "Login Verified.";
inline constexpr char kMaxConnections[] = "REFUSED - Max Connections (Failed)";
inline constexpr char kLoginFailed[] = "Login Failed! -- Disconnecting.";
inline constexpr char kPasswordFailed[] = "Password Failed!(Client/Server) -- Disconnecting.";
inline constexpr char kChallengeFailed[] = "Password Failed!(Challenge/Response) -- Disconnecting.";
inline constexpr char kUpgradeRequired[] = "Requires Tervocom Upgrade to 3.xx or Above. - Failed! -- Disconnecting.";
inline constexpr char kGoingOffline[] = "System going off line - please try again later...";
inline constexpr char kDisconnecting[] = "****Disconnecting****";
inline constexpr char kInvalidRequest[] = "Invalid Request.";
// The "Queued" notice: the number 45, then the entries waiting before this one.
inline constexpr char kQueuedFormat[] = "Queued:%03d:%03d";
inline constexpr int kQueuedNoticeNumber = 45;

// Log lines.
inline constexpr char kLogConnect[] = "Socket Connect from %s";
inline constexpr char kLogRandomFailed[] = "Random Buffer Generator Failed!!!";
inline constexpr char kLogEncryptFailed[] = "Encryption failed on Random Block!!!";
inline constexpr char kLogSent[] = "[%s] sent to %s";
inline constexpr char kLogSendFailed[] = "[%s] sent to %s ** FAILED ** ";
inline constexpr char kLogRequest[] = "%s[%s] from %s";
inline constexpr char kLogApprovalUndelivered[] = "Unable to deliver approved response to Client for %s!\n";
// A request answered at once with 4024 because it found no place: in its
// lane (the lane's description, then its bound of unanswered requests), or
// in the queue (the lane's description, then the queue's bound in KB).
// Written instead of the answer's own line, whose text blames a thread.
inline constexpr char kLogLaneFull[] =
    "Request of %s refused: the lane already has %d requests waiting for their answers";
inline constexpr char kLogQueueFull[] =
    "Request of %s refused: the requests waiting in the queue already hold their bound of %zu KB";
// The count of lines held back for a client that has not logged in: the
// count, then the kind of line and the peer address ("Socket Connect from
// 10.1.2.3"). The kinds of such lines:
inline constexpr char kLogHeldBack[] = "Held back %lu more lines: %s";
// The count of lines held back together for every peer address that never
// logged in, once their budget of lines was spent.
inline constexpr char kLogHeldBackNeverLoggedIn[] = "Held back %lu more lines of peers that never logged in";
// The count of lines of a logged-in lane held back once its budget of log
// bytes for the window was spent: the count, then the lane's description.
inline constexpr char kLogHeldBackLane[] = "Held back %lu more lines of %s beyond its share of the log";
inline constexpr char kKindConnect[] = "Socket Connect";
inline constexpr char kKindGreeting[] = "greeting";
inline constexpr char kKindLoginAnswer[] = "login answer";
inline constexpr char kKindLoginError[] = "login error";
// In the log copy of a failed-login answer only, so that log scanners that
// alert on "Error" ignore the common case of a client giving up.
inline constexpr char kErrorWord[] = "Error";
inline constexpr char kWarningWord[] = "Warning";
// Around the client's trace text in every answer.
inline constexpr char kTraceOpen[] = "<UserTraceData>";
inline constexpr char kTraceClose[] = "</UserTraceData>";

}  // namespace SessionText

// The session's own return codes.
namespace SessionCode
{
inline constexpr int kGreeting = 0;
inline constexpr int kQueued = 0;
inline constexpr int kLoginVerified = 2000;
inline constexpr int kLoginFailed = 2002;
inline constexpr int kGoingOffline = 2003;
inline constexpr int kDisconnecting = 2004;
inline constexpr int kMaxConnections = 2006;
inline constexpr int kInvalidRequest = 2007;
inline constexpr int kPasswordFailed = 2009;
inline constexpr int kChallengeFailed = 2010;
inline constexpr int kUpgradeRequired = 2020;
}  // namespace SessionCode
