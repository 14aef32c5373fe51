/*
 * Carries out the attacks on the POS port. Run opens one connection per attack, either raw through
 * Connect or logged in through LogIn, and writes a crafted stream to it. Drain reads replies for a
 * bounded time and watches for kGoodTrace. Every random choice is drawn from rng_ through Uniform,
 * so a seed replays the same sequence of numbers, although how many are used can depend on when
 * the server ends a connection. All attackers add into one Tally of atomics.
 */
#include "tools/loadbench/HostileLane.h"

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Controls.h"
#include "tests/server/LoopbackSockets.h"
#include "tools/posclient/PosClient.h"

namespace hostile
{

// Indexed by Attack, so the names must stay in the enum's order, nine for nine.
const char* const kAttackNames[kAttackKinds] = {
    "random bytes",      "huge before login", "huge after login",
    "drip before login", "drip after login",  "wrong login",
    "bad key block",     "bad key blob",      "reset",
};

namespace
{

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<std::string> SomeSale()
{
    // The same fields every time, so the drip and reset requests differ only in the trace given to
    // BuildRequest.
    return {"TStream=Transaction", "MerchantID=494901", "ClientID=0099999",        "TranType=Credit", "TranCode=Sale",
            "InvoiceNo=1",         "RefNo=1",           "AcctNo=4111111111111111", "ExpDate=1229",    "Purchase=1.00"};
}

bool Send(int s, const std::string& bytes, Tally& tally)
{
    // The count is added before sending, so a failed send still adds its whole length.
    tally.bytesSent += static_cast<long>(bytes.size());
    return servertest::SendText(s, bytes);
}

// Reads whatever comes within the time, counting a good lane's trace;
// true when the server ended the connection.
bool Drain(int s, int timeoutMs, Tally& tally)
{
    // One deadline covers the whole call. It returns false on timeout and true once recv gives 0
    // or an error. tail keeps only the last kGoodTrace.size() bytes, so a trace split across two
    // reads, as "GO" then "OD-", is still found.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string tail;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !servertest::ReadableWithin(s, static_cast<int>(left)))
            return false;
        char buf[4096];
        const ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return true;
        tail.append(buf, static_cast<std::size_t>(n));
        if (tail.find(kGoodTrace) != std::string::npos) {
            // The buffer is cleared after a match, so one trace is counted once.
            ++tally.foreignAnswers;
            tail.clear();
        } else if (tail.size() > kGoodTrace.size()) {
            tail.erase(0, tail.size() - kGoodTrace.size());
        }
    }
}

}  // namespace

void Attacker::RunUntil(Clock::time_point end, Tally& tally, int maxAttacks, const std::atomic<bool>* stop)
{
    // Stops at the first of maxAttacks, the end time, or the stop flag, which may be null. Between
    // attacks it pauses for 5 to 50 ms.
    for (int n = 0; n < maxAttacks && Clock::now() < end && (stop == nullptr || !*stop); ++n) {
        Run(Pick(), end, tally);
        Pause(Uniform(5, 50));
    }
}

void Attacker::Run(Attack kind, Clock::time_point end, Tally& tally)
{
    // Counted before connecting, so connections counts attempts, including those where Connect or
    // LogIn fails.
    ++tally.connections;
    ++tally.kinds[kind];
    switch (kind) {
        case RandomBytes: {
            const int s = Connect();
            if (s < 0)
                return;
            // Sends 1 to 8 chunks of 1 to 600 bytes, each followed by up to 30 ms of reading, and
            // stops at a failed send. A 0 ms Drain returns at once.
            for (int i = Uniform(1, 8); i > 0; --i) {
                if (!Send(s, Bytes(static_cast<std::size_t>(Uniform(1, 600))), tally))
                    break;
                Drain(s, Uniform(0, 30), tally);
            }
            ::close(s);
            return;
        }
        case HugeBeforeLogin: {
            const int s = Connect();
            if (s < 0)
                return;
            Send(s, Unterminated(static_cast<std::size_t>(Uniform(5000, 200000))), tally);
            Drain(s, target_.readMs, tally);
            ::close(s);
            return;
        }
        case HugeAfterLogin: {
            auto client = LogIn();
            if (!client)
                return;
            // 33000 to 150000 bytes. Half the time an ETX closes the frame, so the server sees a
            // complete but oversized message; otherwise it sees an unterminated one.
            std::string frame = Unterminated(static_cast<std::size_t>(Uniform(33000, 150000)));
            if (Uniform(0, 1) == 1)
                frame += kETX;
            Send(client->Socket(), frame, tally);
            Drain(client->Socket(), Uniform(50, 500), tally);
            return;
        }
        case DripBeforeLogin: {
            // The login limit must end it long before the drip would.
            const int s = Connect();
            if (s < 0)
                return;
            bool ended = false;
            // With the default 1000 ms, the bytes go out about a second apart. A drip that none of
            // the four Drains saw ended has been held for about 4 s.
            for (int i = 0; i < 4 && !ended; ++i) {
                Send(s, Unterminated(1), tally);
                ended = Drain(s, target_.dripByteMs, tally);
            }
            tally.dripsOutlivingTheLoginLimit += ended ? 0 : 1;
            ::close(s);
            return;
        }
        case DripAfterLogin: {
            auto client = LogIn();
            if (!client)
                return;
            std::string request;
            std::string err;
            if (!client->BuildRequest(SomeSale(), "drip", '2', &request, &err))
                return;
            // Never the whole request: the server must not wait on it.
            for (std::size_t i = 0; i + 1 < request.size() && Clock::now() < end; ++i) {
                if (!Send(client->Socket(), request.substr(i, 1), tally) ||
                    Drain(client->Socket(), target_.dripByteMs, tally))
                    break;
            }
            return;
        }
        case WrongLogin:
        case BadKeyBlock: {
            posclient::CLoginOptions options;
            options.keyFile = target_.keyFile;
            if (kind == WrongLogin) {
                // Three equally likely faults: a wrong answer, the answer in lower case, or a
                // random 8-digit hex password.
                const int how = Uniform(0, 2);
                options.wrongAnswer = how == 0;
                options.lowerCaseAnswer = how == 1;
                if (how == 2)
                    options.password = Hex(8);
            } else {
                // The choices are: 0 sends no key block, 1 sends 1 to 40 random hex digits, 2
                // sends "ZZ" plus 30 digits, and 3 sends 512 digits.
                const int how = Uniform(0, 3);
                options.sendKeyBlock = how != 0;
                options.keyBlockHex = how == 1   ? Hex(static_cast<std::size_t>(Uniform(1, 40)))
                                      : how == 2 ? "ZZ" + Hex(30)
                                                 : Hex(512);
            }
            posclient::CPosClient client;
            client.SetSourceAddress(address_);
            posclient::CAnswer verdict;
            std::string err;
            // Counts only a good lane's trace in the login answer. A failed connect or login ends
            // the attack without a count.
            if (client.Connect("127.0.0.1", target_.port, &err) &&
                client.Login(options, &verdict, &err, target_.readMs) &&
                verdict.body.find(kGoodTrace) != std::string::npos)
                ++tally.foreignAnswers;
            return;
        }
        case BadKeyBlob: {
            auto client = LogIn();
            if (!client)
                return;
            // '2' appears twice, so it is drawn half the time.
            static const char modes[] = {'2', 'M', 'Z', '2'};
            for (int i = Uniform(1, 4); i > 0; --i) {
                // Half the time the blob is exactly 512 hex digits, otherwise 0 to 700. The second
                // field is a multiple of 32 digits, up to 2048.
                const std::size_t blob = Uniform(0, 1) == 1 ? 512 : static_cast<std::size_t>(Uniform(0, 700));
                const std::string envelope =
                    posclient::BuildEnvelope("blob", modes[Uniform(0, 3)], Hex(blob),
                                             Hex(static_cast<std::size_t>(Uniform(0, 64)) * 32)) +
                    kETX;
                if (!Send(client->Socket(), envelope, tally) || Drain(client->Socket(), Uniform(20, 200), tally))
                    break;
            }
            return;
        }
        case Reset: {
            // Before the greeting is read, in the middle of the login, or
            // in the middle of a request.
            const int when = Uniform(0, 2);
            // Case 2: logs in, sends half a request, then abandons the client.
            if (when == 2) {
                auto client = LogIn();
                if (!client)
                    return;
                std::string request;
                std::string err;
                if (client->BuildRequest(SomeSale(), "reset", '2', &request, &err))
                    Send(client->Socket(), request.substr(0, request.size() / 2), tally);
                client->Abandon();
                return;
            }
            const int s = Connect();
            if (s < 0)
                return;
            // Case 1 reads for up to 50 ms and sends up to 300 bytes before the reset. Case 0
            // resets at once.
            if (when == 1) {
                Drain(s, Uniform(0, 50), tally);
                Send(s, Unterminated(static_cast<std::size_t>(Uniform(1, 300))), tally);
            }
            servertest::CloseWithReset(s);
            return;
        }
        // Not an attack. Pick never yields it, because Uniform's upper bound is kAttackKinds - 1.
        case kAttackKinds:
            return;
    }
}

std::string Attacker::Bytes(std::size_t n)
{
    std::string s(n, '\0');
    // Each byte is uniform over 0 to 255, so unlike Unterminated this may contain ETX.
    for (char& c : s) c = static_cast<char>(Uniform(0, 255));
    return s;
}

std::string Attacker::Hex(std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s(n, '0');
    for (char& c : s) c = digits[Uniform(0, 15)];
    return s;
}

std::string Attacker::Unterminated(std::size_t n)
{
    // Built once per process from a fixed-seed generator: 2^18 bytes, eight per draw. It does not
    // depend on the attacker's seed. Every ETX becomes 'x', so no slice can end a message.
    static const std::string noise = [] {
        std::mt19937_64 g(0x5eed);
        std::string s(std::size_t{1} << 18, '\0');
        for (std::size_t i = 0; i < s.size(); i += 8) {
            const std::uint64_t r = g();
            for (std::size_t k = 0; k < 8; ++k) s[i + k] = static_cast<char>(r >> (8 * k));
        }
        std::replace(s.begin(), s.end(), kETX, 'x');
        return s;
    }();
    std::string s;
    s.reserve(n);
    // Each piece is a slice taken at a random offset where it still fits. For n = 300000, the
    // first piece is all 262144 bytes at offset 0, then 37856 bytes come from a random offset.
    while (s.size() < n) {
        const std::size_t take = std::min(n - s.size(), noise.size());
        s.append(noise, static_cast<std::size_t>(Uniform(0, static_cast<int>(noise.size() - take))), take);
    }
    return s;
}

int Attacker::Connect()
{
    // Binds to address_, so each attacker's connections come from its own source address.
    return servertest::ConnectClientFrom(target_.port, address_.c_str());
}

std::unique_ptr<posclient::CPosClient> Attacker::LogIn()
{
    auto client = std::make_unique<posclient::CPosClient>();
    client->SetSourceAddress(address_);
    posclient::CLoginOptions options;
    options.keyFile = target_.keyFile;
    posclient::CAnswer verdict;
    std::string err;
    // Only a verdict code of 2000 counts as logged in. Any other code, or a failed connect or
    // login, gives null.
    if (!client->Connect("127.0.0.1", target_.port, &err) || !client->Login(options, &verdict, &err, target_.readMs) ||
        verdict.Code() != 2000)
        return nullptr;
    return client;
}

}  // namespace hostile
