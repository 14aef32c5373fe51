#pragma once
// The logged-in lanes' shares of the log. Every line a lane causes counts,
// whichever thread writes it; the lines beyond a share are counted instead of
// written, and the count is written once a window after the first of them
// (or when the connection's session ends).
//
// Two kinds of bucket, and nothing else:
// - Each connection that logged in has a bucket of its own: `budget` bytes,
//   refilled at `budget` a window while its client is there. A line is
//   written when it and the connection's lines written in the window before
//   it add up to no more than the budget. No other connection can spend it
//   and it is never handed on: logging in again brings a new connection with
//   a bucket of its own, and nothing of the old one.
// - Each peer address has a pool, kPoolShares budgets refilled at the same
//   rate, for what its short-lived connections write: one logged in less
//   than kSettlingTime ago, or whose client went before it had run that
//   long, writes a line only when both its bucket and the pool hold it. A
//   connection's lines before its login (its connect line and the greeting)
//   are paid from the pool when it logs in; while the pool is empty they
//   are counted under the address. So an address that logs in again and
//   again writes no more than the pool a window, while a lane that stays
//   writes from its own bucket alone once it has run kSettlingTime.
//
// A connection whose client has gone gets no more refills: what its session
// still writes (what the client sent before it left, the outcome of its
// requests) spends what it had left. Its entry stays for such late lines
// after its session has ended too, for kEndedKeep and at most kMaxEnded
// sessions; after that, a line for it is one of its address's pool. The key
// of a lane is its peer address, ':' and its connection's number; lines
// whose key names no address share one bucket under kOtherKeys, as do the
// addresses beyond kMaxPools.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CLogSummary.h"

class CLogShares
{
public:
    using TimePoint = CLogSummary::TimePoint;
    using NowFunction = CLogSummary::NowFunction;
    using Held = CLogSummary::Held;

    // now defaults to the monotonic clock.
    CLogShares(std::chrono::milliseconds window, std::uint64_t budget, NowFunction now = {});

    // An address's pool, in budgets: enough for 200 lanes behind one address
    // logging in for each sale every 30 s, or 80 of them logging in together
    // and selling at once, with room to spare; not for one lane logging in
    // again and again.
    static constexpr unsigned kPoolShares = 2;
    // How long a new connection writes from its address's pool as well: the
    // time a server may need to see a client's old connection end when it
    // logs in again.
    static constexpr std::chrono::seconds kSettlingTime{2};
    static constexpr std::chrono::minutes kEndedKeep{10};
    static constexpr std::size_t kMaxEnded = 16384;
    static constexpr std::size_t kMaxPools = 65536;
    static constexpr const char* kOtherKeys = CLogSummary::kOtherKeys;

    // A connection from `address` logged in as `lane`, having written
    // `preLoginBytes` of lines before its login.
    void Open(const std::string& lane, const std::string& address, std::uint64_t preLoginBytes = 0);
    // One more line for the lane, costing `cost`. True: the caller writes it
    // now. False: it was counted. due receives the counts to be written now.
    bool Note(const std::string& lane, std::uint64_t cost, std::vector<Held>& due);
    // A line that a connection from the address causes before it logs in.
    // False, counted under the address, while the address's pool is empty.
    bool NoteAddress(const std::string& address);
    // The lane's client has gone, though its session may still work through
    // what it sent.
    void Leave(const std::string& lane);
    // The lane's session ended: its count, if any, goes to due.
    void Close(const std::string& lane, std::vector<Held>& due);

    // The counts whose window has ended, taken out; what has no more use is
    // forgotten.
    std::vector<Held> TakeDue();
    // Every count still held: for an owner that stops.
    std::vector<Held> TakeAllHeld();

    // Running lanes, ended sessions kept, and addresses' pools in the table.
    std::size_t Lanes();
    std::size_t Ended();
    std::size_t Pools();

private:
    struct Bucket {
        std::int64_t tokens = 0;
        TimePoint refilled;
        unsigned long held = 0;
        TimePoint heldSince;
    };
    struct Lane {
        Bucket bucket;
        std::string address;
        TimePoint opened;
        bool left = false;
        // It writes from its address's pool as well.
        bool pooled = true;
        TimePoint ended;
    };

    void Refill(Bucket& bucket, std::uint64_t capacity, TimePoint now) const;
    // Counts the line held in the bucket: false.
    static bool Hold(Bucket& bucket, TimePoint now);
    // The line's cost out of the bucket when it holds it; else Hold.
    static bool Spend(Bucket& bucket, std::uint64_t cost, TimePoint now);
    static void TakeHeld(const std::string& key, Bucket& bucket, std::vector<Held>& due);
    static void TakeHeldIfDue(const std::string& key, Bucket& bucket, TimePoint now, std::chrono::milliseconds window,
                              std::vector<Held>& due);
    // The address's pool (the others' bucket beyond kMaxPools), refilled.
    Bucket& PoolLocked(const std::string& address, TimePoint now, std::string& key);
    bool NoteLaneLocked(Lane& lane, std::uint64_t cost, TimePoint now);
    // Its client has gone (or its session ended) now.
    void LeaveLocked(Lane& lane, TimePoint now);
    void ForgetEndedLocked(TimePoint now, std::vector<Held>& due);

    std::mutex lock_;
    std::map<std::string, Lane> lanes_;
    std::map<std::string, Lane> ended_;
    // Oldest first; an entry whose lane has since been opened again is stale.
    std::deque<std::pair<TimePoint, std::string>> endedOrder_;
    std::map<std::string, Bucket> pools_;
    Bucket others_;
    const std::chrono::milliseconds window_;
    const std::uint64_t budget_;
    const std::uint64_t poolBudget_;
    NowFunction now_;
};
