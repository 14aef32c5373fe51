#pragma once
// One POS client, on its own connection thread: the greeting with the
// server's public key and a random challenge, the challenge/response login
// with the client's key block and the optional client/server password, then
// the request loop that hands requests to the transaction queue and sends
// back the answers of finished transactions, in queue order.
//
// Thread: everything here runs on the session's own thread; it meets the
// host side only through the transaction queue, and reads the server's
// GoingOffline flag without a lock.

#include <chrono>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "processing/TransactionQueue.h"
#include "server/ClientServer.h"
#include "server/TcpConnection.h"
#include "transaction/CRequest.h"

class ClientSession : public TcpConnection
{
public:
    // Login results.
    enum LoginResult {
        LoginOk = 0,
        LoginNoMessage = 1,     // no ETX in time, too long, or the peer went away
        LoginBadPassword = 2,   // client/server password wrong
        LoginBadChallenge = 3,  // challenge answer missing or wrong
        LoginNoKeyBlock = 4,    // the client is too old to send a key block
        LoginGoingOffline = 5,  // the server went off line during the wait (2003 sent)
    };
    static constexpr std::uint32_t kChallengeSize = 16;
    // A message holds at most this many bytes; a longer one is cut here.
    static constexpr std::size_t kMaxMessage = 32767;
    static constexpr int kReadSize = 1023;
    // A lane has a few requests in flight. One with this many unanswered
    // ones (its QueueSeqs) gets its next request answered at once with 4024,
    // the answer of a transaction that was not started: it takes no number
    // and never reaches the host, so the lane may send it again. An abort
    // may take one place more, to cancel them. The queue thus holds at most
    // lanes times this many entries, and their keys with them. A request
    // that would take the queue's entries beyond their bound of bytes
    // (TransactionQueue::kMaxHeldBytes) is answered the same way. The log
    // names either refusal for what it is, with a line of its own.
    static constexpr std::size_t kMaxUnanswered = 32;

    explicit ClientSession(ClientServer& server);
    ~ClientSession() override = default;

    void Run() override;
    void RunRefused() override;

    // The login: greeting sent, waits for the login message and judges it.
    // `keyBlockText` receives the client's key block under the login key.
    int VerifyLogin(const std::uint8_t* challenge, std::uint32_t count, std::string& keyBlockText);
    // True when the text has an even length of at most 256 characters and,
    // read pair by pair, equals the `count` bytes.
    static bool MatchesHex(const std::string& hex, const std::uint8_t* bytes, std::uint32_t count);
    // The login message without its socket, as the session reads and judges
    // it (and the fuzz target with bytes from memory). One read's bytes added
    // to `received`: LoginOk when it now holds the message up to its first
    // ETX (later bytes dropped), LoginNoMessage when it outgrew `maxText`,
    // -1 when more is to come.
    static int CollectLoginMessage(std::string& received, const char* bytes, std::size_t count, std::size_t maxText);
    // The verdict on a collected message: LoginBadChallenge, LoginBadPassword,
    // LoginNoKeyBlock or LoginOk, in that order. `password` is null when the
    // client/server password is not in use. `encryptFailed` tells that the
    // login key failed on the challenge or the key block.
    static int JudgeLoginMessage(const std::string& message, const std::uint8_t* challenge, std::uint32_t count,
                                 CCryptoProvider& crypto, const std::string* password, std::string& keyBlockText,
                                 bool& encryptFailed);

    // Which ends of a message met the size limit of a message: the text
    // before the cut and the text after it are each a message of their own.
    struct CutEdges {
        bool head;  // the message continues one that was cut
        bool tail;  // the message was cut at the limit
    };
    // One message (its ETX removed), from CRequest to answer or queue.
    void ProcessRequest(const std::string& message, CutEdges cut = CutEdges{false, false});
    // Sends the answers of the session's finished transactions.
    void DeliverResponses();
    // Removes the delivered ones from the queue.
    void CollectFinished();
    // Waits (at most the pending wait) for the session's transactions still
    // in processing before the session ends.
    void WaitForPending();
    int SendDisconnecting();

    // Sends the whole framed text and logs it; the send's result.
    int SendToClient(const std::string& framed);
    // The same for an answer that echoes the client's trace text: the log
    // copy holds the trace as MaskForLog writes it, the wire the trace itself.
    int SendToClient(const std::string& framed, const std::string& trace);
    // The same, with "Error" written as "Warning" in the log copy only.
    int SendLoginFailure(const std::string& framed);

    const std::string& GetClientDesc() const { return ClientDesc; }
    const std::vector<std::uint32_t>& GetQueueSeqs() const { return QueueSeqs; }

private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // Whole milliseconds from now until `when`; 0 or less once it is past.
    static long long MsUntil(SteadyTime when);

    void Begin();
    // Greeting and login; true when the session may go on (Run only).
    bool Login(bool refused);
    // The login message up to its first ETX: LoginOk, LoginNoMessage or
    // LoginGoingOffline.
    int ReceiveLoginMessage(std::string& received);
    void RequestLoop();
    // The steps of ProcessRequest after the request is logged. True when
    // the transaction code is one the server answers itself (it did).
    bool AnswerHere(CRequest& request);
    // Hands the request to the queue, with the "Queued" notice or the refusal
    // the client is owed; past kMaxUnanswered or the queue's bound of bytes,
    // the refusal alone.
    void QueueRequest(CRequest& request);
    // Appends the received bytes, processing each message as its ETX comes.
    void TakeBytes(const char* bytes, int count);
    // A receive with the session's wait: bytes read, 0 when nothing came,
    // -1 on an error or when the peer closed (after data it had sent).
    int ReceiveWithWait(char* buffer, int size);
    // The same wait, ended early as well when one of the session's
    // transactions reaches a status the session acts on; `answersDue` says
    // whether it did.
    int ReceiveOrAnswers(char* buffer, int size, bool& answersDue);
    // DeliverResponses and CollectFinished, after taking the waker's signal
    // (a status change from then on sets it again).
    void DeliverAndCollect();
    // The client has gone: its place among the logged-in lanes is free for
    // another lane, even while this session still waits for its answers.
    void LeaveLane();
    // The answer for one finished queue entry, or "" for an entry that is
    // not finished.
    std::string AnswerFinished(CRequest& entry);
    void RemoveEntry(const CRequest& entry);
    // Gives up the copies of a delivery pass, wiped.
    void DropWorkList();

    std::string SessionDocument(int code, const char* statusLetter, const std::string& text,
                                const std::string& trace) const;
    int SendSessionAnswer(int code, const char* statusLetter, const std::string& text,
                          const std::string& trace = std::string());
    int SendGoingOffline();
    int SendSent(const std::string& framed, const std::string& logCopy);
    // Outside text of the current message as it may be logged; beside a cut,
    // the digits at the cut are masked as well (a card number split by the
    // cut is recognised by no rule).
    std::string LogForm(const std::string& outside) const;
    std::string AnswerLogCopy(const std::string& framed, const std::string& trace) const;
    bool IsGoingOffline() const;
    // Whether a line of this kind is written now: before the login, per the
    // server's summary of its peer; once logged in (kind null), while the
    // lane's lines keep within its budget, `line` being the text to write.
    bool LineDue(const char* kind, const std::string& line = std::string());

    ClientServer& owner_;
    const ClientSessionLimits limits_;

    // The kind under which the lines of sent answers are summarised while
    // the client has not logged in; null once it has.
    const char* preLoginKind_ = nullptr;
    // What its lines before the login cost the log.
    std::size_t preLoginBytes_ = 0;
    std::string peerAddress_;
    std::string ClientDesc;
    SteadyTime IdleDeadline{};
    std::list<CRequest> WorkList;
    // Set by the queue when one of this session's entries is finished.
    TransactionQueue::Waker answers_;
    bool laneHeld_ = false;   // counted among the logged-in lanes
    bool goneNoted_ = false;  // the server knows the client has gone
    std::vector<std::uint32_t> QueueSeqs;
    std::string message_;        // bytes of the message being collected
    bool continuesCut_ = false;  // the message being collected follows a cut
    CutEdges cut_{};             // of the message being processed
};
