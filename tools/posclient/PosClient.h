#pragma once
// A POS test client: speaks the client side of the POS protocol over a
// plain TCP connection, for the tests and by hand (the posclient program).
//
//  - reads the server's frames: FS, '0' (plain) or '2' (encrypted), "00",
//    STX, the body, ETX;
//  - reads the greeting (the server's public key text and the challenge) and
//    logs in: the challenge under the login key of the installation's key
//    file, the client's key block between DC1 and DC2, an optional password
//    right before the ETX;
//  - sends requests built from "Key=Value" items, each encrypted under a
//    fresh session key wrapped for the server's public key;
//  - decrypts encrypted answers with the session key of their request;
//  - sends anything at all on purpose (malformed frames, partial messages).
//
// Errors are values: every operation returns false with a text.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tools/clientcrypto/ClientCrypto.h"

namespace posclient
{

// One frame from the server.
struct CServerFrame {
    bool encrypted = false;  // the flag byte was '2'
    std::string body;        // between STX and ETX
};

// One answer: the frame, its XML document (decrypted when it came
// encrypted) and the five values of its CmdResponse.
struct CAnswer {
    bool encrypted = false;
    bool decrypted = false;  // an encrypted body that a session key opened
    std::string body;        // the frame's body as received
    std::string document;    // the XML document ("" when it could not be opened)
    std::string origin;
    std::string returnCode;  // six digits
    std::string status;      // "Approved", "Declined", "Success", "Error"
    std::string text;
    std::string trace;

    int Code() const;
    bool IsQueuedNotice() const;
    // The text of the first <name>...</name> of the document, or "".
    std::string Element(const std::string& name) const;
};

// The text of the first <name>...</name> of an XML text, or "".
std::string XmlElementText(const std::string& xml, const std::string& name);
// The answer's values from a frame; `keys` are tried, newest first, on an
// encrypted body.
CAnswer ReadAnswerFrame(const CServerFrame& frame, const std::vector<zxclient::CClientSessionKey>& keys);

// What the greeting told.
struct CGreeting {
    CAnswer answer;
    bool refused = false;       // "Z" right after the prompt
    std::string publicKeyText;  // DC1 ... DC2 as sent
    std::string challengeHex;   // 32 hex digits
};
// Takes a greeting answer apart; false when it is not one.
bool ParseGreeting(const CAnswer& answer, CGreeting* greeting, std::string* err);

struct CLoginOptions {
    // The installation's key file ([LoginKeys]).
    std::string keyFile;
    // "M" logs in with the second login key; any other kind with the first.
    std::string kind = "W";
    // The client's key block (hex); sendKeyBlock false leaves the block out.
    std::string keyBlockHex = "00112233445566778899AABBCCDDEEFF";
    bool sendKeyBlock = true;
    // Written right before the ETX (the client/server password).
    std::string password;
    // Faults on purpose.
    bool wrongAnswer = false;      // one bit of the answer flipped
    bool lowerCaseAnswer = false;  // the answer's hex letters in lower case
};

// The login message for a greeting's challenge (ETX included).
bool BuildLoginMessage(const CGreeting& greeting, const CLoginOptions& options, std::string* message, std::string* err);

// The request envelope: trace, FS, mode, "00", STX, the key block, the
// encrypted body, ETX.
std::string BuildEnvelope(const std::string& trace, char mode, const std::string& keyBlobHex,
                          const std::string& bodyHex);
// Items joined by FS.
std::string JoinItems(const std::vector<std::string>& items);

class CPosClient
{
public:
    static constexpr int kDefaultTimeoutMs = 10000;

    CPosClient() = default;
    ~CPosClient();
    CPosClient(const CPosClient&) = delete;
    CPosClient& operator=(const CPosClient&) = delete;

    // host: a dotted IPv4 address or a name.
    bool Connect(const std::string& host, int port, std::string* err);
    // The local address the next connections leave from (a dotted IPv4
    // address; "" lets the system choose): on loopback, many lanes can each
    // come from an address of their own, as lanes in a shop do.
    void SetSourceAddress(const std::string& address) { sourceAddress_ = address; }
    // The cipher of each request's session key (zxclient::kAlg...): RC4 of
    // 128 bits unless set.
    void SetSessionKeyAlgorithm(std::uint32_t algId) { sessionKeyAlg_ = algId; }
    void Close();
    // Closes with a reset rather than an orderly end.
    void Abandon();
    bool IsOpen() const { return socket_ >= 0; }
    int Socket() const { return socket_; }

    // Sends bytes exactly as given.
    bool SendRaw(const std::string& bytes, std::string* err);
    // The next frame within the time; false on time-out or a closed line.
    bool ReadFrame(CServerFrame* frame, int timeoutMs, std::string* err);
    // The next answer within the time.
    bool ReadAnswer(CAnswer* answer, int timeoutMs, std::string* err);
    // The next answer that is not a "Queued" notice; notices met on the way
    // go to `notices` when given.
    bool ReadFinalAnswer(CAnswer* answer, int timeoutMs, std::string* err, std::vector<CAnswer>* notices = nullptr);
    // True when the server ended the connection within the time (after any
    // frames still on the way, which are dropped).
    bool WaitForClose(int timeoutMs);

    bool ReadGreeting(CGreeting* greeting, int timeoutMs, std::string* err);
    // Reads the greeting, sends the login message and reads the verdict,
    // each wait up to timeoutMs. True when a verdict came (whatever it says).
    bool Login(const CLoginOptions& options, CAnswer* verdict, std::string* err, int timeoutMs = kDefaultTimeoutMs);
    const CGreeting& Greeting() const { return greeting_; }

    // A request of the items under a fresh session key. Mode '2', 'M' or
    // 'Z' encrypts; any other mode sends the items in clear after STX.
    bool SendRequest(const std::vector<std::string>& items, const std::string& trace, std::string* err,
                     char mode = '2');
    // Forgets all but the newest `count` session keys: a lane that has its
    // answers needs no older key, and a long run must not grow.
    void KeepNewestKeys(std::size_t count);
    // The abort: cancels this connection's queued requests.
    bool SendAbort(const std::string& trace, std::string* err);
    // The envelope SendRequest would send (ETX included), keeping its key.
    bool BuildRequest(const std::vector<std::string>& items, const std::string& trace, char mode, std::string* message,
                      std::string* err);

private:
    bool FillBuffer(int timeoutMs, std::string* err);

    int socket_ = -1;
    std::string sourceAddress_;
    std::uint32_t sessionKeyAlg_ = zxclient::kAlgRc4;
    std::string buffer_;
    CGreeting greeting_;
    // Every session key of this connection, newest last: an answer comes
    // under its own request's key.
    std::vector<zxclient::CClientSessionKey> keys_;
};

}  // namespace posclient
