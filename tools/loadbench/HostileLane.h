#pragma once
// A hostile client of the POS port, for the resilience test and the soak
// run: one attack at a time, each on a connection of its own, chosen by a
// seeded generator so that a run can be replayed. The attacks: random bytes,
// huge messages without an end before and after a login, a drip of one byte
// a second before and after a login, wrong logins, bad key blocks, requests
// under bad key blobs, and resets at any moment. Every wait is bounded.
//
// An attacker never sees a good lane's answer: good lanes start their traces
// with kGoodTrace, and any of it read here is counted as a foreign answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace posclient
{
class CPosClient;
}

namespace hostile
{

using Clock = std::chrono::steady_clock;

inline const std::string kGoodTrace = "GOOD-";

enum Attack {
    RandomBytes,
    HugeBeforeLogin,
    HugeAfterLogin,
    DripBeforeLogin,
    DripAfterLogin,
    WrongLogin,
    BadKeyBlock,
    BadKeyBlob,
    Reset,
    kAttackKinds
};

extern const char* const kAttackNames[kAttackKinds];

// What the attackers did and saw, summed over all of them.
struct Tally {
    std::atomic<long> connections{0};
    std::atomic<long> bytesSent{0};
    // A drip before the login that the server still held when the drip
    // ended (four bytes, a second apart).
    std::atomic<long> dripsOutlivingTheLoginLimit{0};
    std::atomic<long> foreignAnswers{0};
    std::atomic<long> kinds[kAttackKinds] = {};
};

struct Target {
    int port = 0;
    std::string keyFile;    // the installation's key file, for logins
    int readMs = 2000;      // the longest read of an attack
    int dripByteMs = 1000;  // between the bytes of a drip
};

class Attacker
{
public:
    Attacker(const Target& target, unsigned seed, std::string sourceAddress)
        : target_(target), rng_(seed), address_(std::move(sourceAddress))
    {
    }

    Attack Pick() { return static_cast<Attack>(Uniform(0, kAttackKinds - 1)); }
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Attacks until the end, with a short random pause between attacks;
    // at most maxAttacks.
    void RunUntil(Clock::time_point end, Tally& tally, int maxAttacks, const std::atomic<bool>* stop = nullptr);

    // One attack of the kind on a connection of its own.
    void Run(Attack kind, Clock::time_point end, Tally& tally);

private:
    std::string Bytes(std::size_t n);
    std::string Hex(std::size_t n);
    // Random bytes without the end-of-message byte: a slice of noise made
    // once, so that huge messages cost the attacker next to nothing and the
    // machine's time goes to the server.
    std::string Unterminated(std::size_t n);

    int Connect();

    // A logged-in client, or null when the server would not have it (the
    // maximum of lanes, or the attack's own pace).
    std::unique_ptr<posclient::CPosClient> LogIn();

    Target target_;
    std::mt19937 rng_;
    std::string address_;
};

}  // namespace hostile
