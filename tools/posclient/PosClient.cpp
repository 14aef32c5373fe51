/*
 * Implements the POS test client's side of the protocol: free functions take answers apart (a
 * plain search for XML elements, decryption by trying session keys), parse the greeting and build
 * login messages and request envelopes, and CPosClient carries them over one TCP socket. Received
 * bytes go from FillBuffer into buffer_, ReadFrame cuts whole frames out of it, ReadAnswer opens
 * them with keys_, and ReadFinalAnswer skips "Queued:" notices. Encrypted requests need the
 * greeting first: BuildRequest wraps each fresh session key for the public key text that
 * ReadGreeting stored in greeting_, then keeps that key so the matching answer can be opened.
 * Connect resets the buffer, keys and greeting, so nothing carries over from an earlier
 * connection.
 */
#include "tools/posclient/PosClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "crypto/CKeyMaterial.h"
#include "foundation/Controls.h"

namespace posclient
{

namespace
{

// The greeting's TextResponse must begin with exactly this; the flag, key text and challenge
// follow it.
constexpr char kPrompt[] = "CONNECTED to KPX_IP! -- Password ?";
constexpr char kQueuedPrefix[] = "Queued:";
// The body starts at FS + 5; ReadFrame also expects STX at FS + 4.
constexpr std::size_t kFrameHead = 5;  // FS, flag, "00", STX

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0: poll treats a negative time-out as wait forever, so a passed deadline must
    // become an immediate time-out.
    return left > 0 ? static_cast<int>(left) : 0;
}

// err may be null; always returns false so callers can write return Fail(...).
bool Fail(std::string* err, const std::string& text)
{
    if (err != nullptr)
        *err = text;
    return false;
}

bool EncryptingMode(char mode)
{
    // The modes that carry a session key; every other mode sends its items in clear.
    return mode == '2' || mode == 'M' || mode == 'Z';
}

}  // namespace

// ---- answers --------------------------------------------------------------------

std::string XmlElementText(const std::string& xml, const std::string& name)
{
    // A plain text search, not an XML parse: it finds the first opening tag, then the first
    // closing tag after it. A tag with attributes is not matched. For "<a><b>7</b></a>" and name
    // "b", from is 6 and end is 7, giving "7".
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string::npos)
        return std::string();
    const std::size_t from = start + open.size();
    const std::size_t end = xml.find(close, from);
    if (end == std::string::npos)
        return std::string();
    return xml.substr(from, end - from);
}

int CAnswer::Code() const
{
    // -1 when the element was absent; text that does not start with digits gives 0.
    return returnCode.empty() ? -1 : std::atoi(returnCode.c_str());
}

bool CAnswer::IsQueuedNotice() const
{
    // rfind with position 0 is a prefix test.
    return Code() == 0 && text.rfind(kQueuedPrefix, 0) == 0;
}

std::string CAnswer::Element(const std::string& name) const
{
    return XmlElementText(document, name);
}

CAnswer ReadAnswerFrame(const CServerFrame& frame, const std::vector<zxclient::CClientSessionKey>& keys)
{
    CAnswer answer;
    answer.encrypted = frame.encrypted;
    answer.body = frame.body;
    if (!frame.encrypted) {
        answer.document = frame.body;
    } else {
        // RC4 opens with any key; only the right one gives the declaration.
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            std::string plain;
            if (it->DecryptFromHex(frame.body, &plain) && plain.rfind("<?xml", 0) == 0) {
                answer.document = plain;
                answer.decrypted = true;
                break;
            }
        }
    }
    // Read from the document, never from the raw body, so an unopened encrypted answer yields
    // empty values.
    answer.origin = answer.Element("ResponseOrigin");
    answer.returnCode = answer.Element("KPXXReturnCode");
    answer.status = answer.Element("CmdStatus");
    answer.text = answer.Element("TextResponse");
    answer.trace = answer.Element("UserTraceData");
    return answer;
}

bool ParseGreeting(const CAnswer& answer, CGreeting* greeting, std::string* err)
{
    const std::string& text = answer.text;
    if (answer.Code() != 0 || text.rfind(kPrompt, 0) != 0)
        return Fail(err, "not a greeting: " + text);
    std::size_t pos = std::strlen(kPrompt);
    greeting->answer = answer;
    // The refusal flag is the single character right after the prompt.
    greeting->refused = pos < text.size() && text[pos] == 'Z';
    // Each search starts at the previous marker: DC1 after the prompt, DC2 after DC1, RS after
    // DC2, US after RS. For prompt, DC1, "K", DC2, RS, "AB", US, the key text is DC1 K DC2
    // (markers kept) and the challenge is "AB" (markers dropped).
    const std::size_t dc1 = text.find(kDC1, pos);
    const std::size_t dc2 = dc1 == std::string::npos ? std::string::npos : text.find(kDC2, dc1);
    const std::size_t rs = text.find(kRS, dc2 == std::string::npos ? pos : dc2);
    const std::size_t us = rs == std::string::npos ? std::string::npos : text.find(kUS, rs);
    // A missing DC1 also shows up here, because DC2 is then not searched for.
    if (dc2 == std::string::npos || us == std::string::npos)
        return Fail(err, "greeting without key text or challenge");
    greeting->publicKeyText = text.substr(dc1, dc2 - dc1 + 1);
    greeting->challengeHex = text.substr(rs + 1, us - rs - 1);
    return true;
}

bool BuildLoginMessage(const CGreeting& greeting, const CLoginOptions& options, std::string* message, std::string* err)
{
    CKeyMaterial material;
    std::string loadErr;
    if (!material.Load(options.keyFile, &loadErr))
        return Fail(err, "key file " + options.keyFile + ": " + loadErr);
    // Kind "M" uses the second login text; every other kind uses the first.
    const std::string loginText(options.kind == "M" ? material.LoginText2() : material.LoginText1());
    std::string answer;
    if (!zxclient::AnswerChallenge(loginText, greeting.challengeHex, &answer))
        return Fail(err, "the challenge cannot be answered: " + greeting.challengeHex);
    if (options.wrongAnswer)
        answer[answer.size() - 1] = answer.back() == '0' ? '1' : '0';
    if (options.lowerCaseAnswer) {
        for (char& c : answer) {
            // Only A to F are lowered; digits have no case.
            if (c >= 'A' && c <= 'F')
                c = static_cast<char>(c - 'A' + 'a');
        }
    }
    std::string text;
    // Unlike a request envelope, the login has no trace and no STX: FS, kind, RS, answer, US, the
    // optional key block, the password, ETX.
    text += kFS;
    text += options.kind;
    text += kRS;
    text += answer;
    text += kUS;
    if (options.sendKeyBlock) {
        text += kDC1;
        text += options.keyBlockHex;
        text += kDC2;
    }
    text += options.password;
    text += kETX;
    *message = text;
    return true;
}

std::string JoinItems(const std::vector<std::string>& items)
{
    std::string record;
    // FS goes between items only: {"A=1", "B=2"} gives A=1, FS, B=2, and an empty list gives "".
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            record += kFS;
        record += items[i];
    }
    return record;
}

std::string BuildEnvelope(const std::string& trace, char mode, const std::string& keyBlobHex,
                          const std::string& bodyHex)
{
    // The trace comes before the frame's FS; the key block is written only when one is given.
    std::string message = trace;
    message += kFS;
    message += mode;
    message += "00";
    message += kSTX;
    if (!keyBlobHex.empty()) {
        message += kDC1;
        message += keyBlobHex;
        message += kDC2;
    }
    message += bodyHex;
    message += kETX;
    return message;
}

// ---- connection -------------------------------------------------------------------

CPosClient::~CPosClient()
{
    Close();
}

bool CPosClient::Connect(const std::string& host, int port, std::string* err)
{
    // Any earlier socket is closed first, so a failed Connect leaves the client closed.
    Close();
    addrinfo hints{};
    // IPv4 only, and only the first address getaddrinfo returns is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr)
        return Fail(err, "cannot resolve " + host + ": " + ::gai_strerror(rc));
    // SOCK_CLOEXEC keeps the socket out of any child program.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        ::freeaddrinfo(found);
        return Fail(err, std::string("socket: ") + std::strerror(errno));
    }
    if (!sourceAddress_.empty()) {
        sockaddr_in local{};
        // The port stays 0, so the system picks the local port; only the address is fixed.
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress_.c_str(), &local.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            // errno is saved before freeaddrinfo and close can change it.
            const int error = errno;
            ::freeaddrinfo(found);
            ::close(s);
            return Fail(err, "bind to " + sourceAddress_ + ": " + std::strerror(error));
        }
    }
    const int connected = ::connect(s, found->ai_addr, found->ai_addrlen);
    const int error = errno;
    ::freeaddrinfo(found);
    if (connected != 0) {
        ::close(s);
        return Fail(err, "connect to " + host + ":" + service + ": " + std::strerror(error));
    }
    // A new connection starts with no buffered bytes, session keys or greeting, so keys from an
    // earlier connection are never tried.
    socket_ = s;
    buffer_.clear();
    keys_.clear();
    greeting_ = CGreeting{};
    return true;
}

void CPosClient::Close()
{
    if (socket_ >= 0)
        ::close(socket_);
    // Marking the socket closed makes repeated Close calls harmless.
    socket_ = -1;
}

void CPosClient::Abandon()
{
    if (socket_ < 0)
        return;
    // Linger on with zero time makes close reset the connection and discard unsent data.
    linger l{1, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

bool CPosClient::SendRaw(const std::string& bytes, std::string* err)
{
    if (socket_ < 0)
        return Fail(err, "not connected");
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(err, std::string("send: ") + std::strerror(errno));
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool CPosClient::FillBuffer(int timeoutMs, std::string* err)
{
    if (socket_ < 0)
        return Fail(err, "not connected");
    // One poll and one recv per call, appending at most 4096 bytes; ReadFrame calls it until a
    // whole frame is buffered.
    pollfd p{socket_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // These error texts are matched word for word by WaitForClose; changing them changes its
    // result.
    if (r == 0)
        return Fail(err, "no answer in time");
    if (r < 0)
        return Fail(err, std::string("poll: ") + std::strerror(errno));
    char chunk[4096];
    ssize_t n;
    do {
        n = ::recv(socket_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0)
        return Fail(err, "the server closed the connection");
    if (n < 0)
        return Fail(err, std::string("recv: ") + std::strerror(errno));
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

bool CPosClient::ReadFrame(CServerFrame* frame, int timeoutMs, std::string* err)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Bytes before a frame's FS are not the server's; skip them.
        const std::size_t fs = buffer_.find(kFS);
        if (fs != std::string::npos) {
            // The first ETX after the FS ends the frame, so a body cannot contain ETX.
            const std::size_t etx = buffer_.find(kETX, fs);
            if (etx != std::string::npos) {
                if (etx < fs + kFrameHead || buffer_[fs + 4] != kSTX)
                    return Fail(err, "malformed frame from the server");
                // Only '2' marks an encrypted body; any other flag byte reads as plain.
                frame->encrypted = buffer_[fs + 1] == '2';
                frame->body = buffer_.substr(fs + kFrameHead, etx - fs - kFrameHead);
                // Everything up to the ETX is dropped, including stray bytes before the FS. For
                // FS, '0', "00", STX, "hi", ETX at the buffer's start, etx is 7 and the body is
                // "hi".
                buffer_.erase(0, etx + 1);
                return true;
            }
        }
        // Every refill shares one deadline, so a frame arriving in pieces cannot stretch the wait.
        if (!FillBuffer(MsLeft(deadline), err))
            return false;
    }
}

bool CPosClient::ReadAnswer(CAnswer* answer, int timeoutMs, std::string* err)
{
    CServerFrame frame;
    if (!ReadFrame(&frame, timeoutMs, err))
        return false;
    *answer = ReadAnswerFrame(frame, keys_);
    return true;
}

bool CPosClient::ReadFinalAnswer(CAnswer* answer, int timeoutMs, std::string* err, std::vector<CAnswer>* notices)
{
    // One deadline covers every notice, so a stream of "Queued:" notices cannot extend the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!ReadAnswer(answer, MsLeft(deadline), err))
            return false;
        if (!answer->IsQueuedNotice())
            return true;
        if (notices != nullptr)
            notices->push_back(*answer);
    }
}

bool CPosClient::WaitForClose(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string err;
    for (;;) {
        if (!FillBuffer(MsLeft(deadline), &err))
            return err == "the server closed the connection" || err.rfind("recv:", 0) == 0;
        buffer_.clear();
    }
}

bool CPosClient::ReadGreeting(CGreeting* greeting, int timeoutMs, std::string* err)
{
    CAnswer answer;
    if (!ReadAnswer(&answer, timeoutMs, err))
        return false;
    if (!ParseGreeting(answer, greeting, err))
        return false;
    // Stored so BuildRequest can wrap session keys for the server's public key.
    greeting_ = *greeting;
    return true;
}

void CPosClient::KeepNewestKeys(std::size_t count)
{
    if (keys_.size() > count)
        keys_.erase(keys_.begin(), keys_.end() - static_cast<std::ptrdiff_t>(count));
}

bool CPosClient::Login(const CLoginOptions& options, CAnswer* verdict, std::string* err, int timeoutMs)
{
    CGreeting greeting;
    // The greeting and the verdict each get the full timeoutMs, so a login can take up to twice
    // that.
    if (!ReadGreeting(&greeting, timeoutMs, err))
        return false;
    std::string message;
    if (!BuildLoginMessage(greeting, options, &message, err) || !SendRaw(message, err))
        return false;
    return ReadAnswer(verdict, timeoutMs, err);
}

bool CPosClient::BuildRequest(const std::vector<std::string>& items, const std::string& trace, char mode,
                              std::string* message, std::string* err)
{
    const std::string record = JoinItems(items);
    if (!EncryptingMode(mode)) {
        *message = BuildEnvelope(trace, mode, "", record);
        return true;
    }
    // Connect clears greeting_, so each connection must log in before it can encrypt.
    if (greeting_.publicKeyText.empty())
        return Fail(err, "no server key: log in first");
    zxclient::CClientSessionKey key;
    std::string keyErr;
    // A fresh 128-bit key for every request, of the algorithm set by SetSessionKeyAlgorithm.
    if (!key.Create(greeting_.publicKeyText, sessionKeyAlg_, 128, &keyErr))
        return Fail(err, "session key: " + keyErr);
    std::string body;
    if (!key.EncryptToHex(record, &body))
        return Fail(err, "the request cannot be encrypted");
    *message = BuildEnvelope(trace, mode, key.BlobHex(), body);
    // Kept as soon as the envelope is built, whether or not it is ever sent, so its answer can be
    // decrypted later.
    keys_.push_back(key);
    return true;
}

bool CPosClient::SendRequest(const std::vector<std::string>& items, const std::string& trace, std::string* err,
                             char mode)
{
    std::string message;
    // A key stays in keys_ even when the send then fails.
    return BuildRequest(items, trace, mode, &message, err) && SendRaw(message, err);
}

bool CPosClient::SendAbort(const std::string& trace, std::string* err)
{
    // Mode 'A', with no key block and an empty body.
    return SendRaw(BuildEnvelope(trace, 'A', "", ""), err);
}

}  // namespace posclient
