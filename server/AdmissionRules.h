#pragma once
// Which connections the TCP server takes in, which of those that have not
// logged in it closes to make room, and when a connection may log in. The
// rules only: no sockets and no threads; the owner holds its own lock around
// every call and closes the connections named here.
//
// Without a login required, connections are taken in below the ceiling (twice
// the maximum, counted in threads) and closed at once above it.
//
// With a login required, clients that have not logged in must not crowd out
// those that can:
// - only logged-in connections count towards the maximum;
// - once the open connections reach the maximum, one peer address holds at
//   most perAddress connections waiting for their login: a newer one closes
//   that address's oldest waiting;
// - at the ceiling a waiting login of the address that holds the most of them
//   is closed (its oldest; of addresses holding as many, the one whose oldest
//   waiting login is the oldest of all). A flood from other addresses thus
//   never costs a lane behind its own address its place, however fast the
//   flood connects;
// - logged-in connections are never closed for a newcomer;
// - connections being closed end within moments and do not count, but at most
//   maxClosing of them at once: beyond that a newcomer is closed at once, so
//   threads stay below the ceiling plus maxClosing.

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

class AdmissionRules
{
public:
    struct Limits {
        unsigned maximum = 1;
        unsigned perAddress = 0;  // 0: no cap per address
        unsigned maxClosing = 16;
        bool loginRequired = false;
    };

    // What becomes of a newcomer.
    struct Room {
        bool admit = false;  // false: the newcomer is closed at once
        // Waiting logins to close for it, by connection number; they are
        // counted as closing from here on.
        std::vector<std::uint64_t> close;
    };

    void SetLimits(const Limits& limits) { limits_ = limits; }
    const Limits& GetLimits() const { return limits_; }
    // Twice the maximum, in threads.
    unsigned Ceiling() const { return 2 * limits_.maximum; }

    // A newcomer from the address (any fixed form the owner chooses, such as
    // network byte order) while `threads` connection threads are alive,
    // those closing included.
    Room MakeRoom(std::uint32_t address, unsigned threads);
    // A connection taken in that must log in: waiting from now on.
    void AddWaiting(std::uint64_t connection, std::uint32_t address);
    // True when the connection may count as logged in with `loggedIn` others
    // already: it was not closed to make room and the maximum is not reached.
    // It waits no more then.
    bool MayLogIn(std::uint64_t connection, unsigned loggedIn);
    // The connection's thread has ended (or never started).
    void Ended(std::uint64_t connection);
    // A newcomer greeted while `loggedIn` connections are logged in is
    // refused: the maximum is reached.
    bool IsFull(unsigned loggedIn) const { return loggedIn >= limits_.maximum; }

    // Closed to make room, not ended yet.
    unsigned Closing() const { return closing_; }
    // Waiting for their login and not closing.
    unsigned Waiting() const { return static_cast<unsigned>(waiting_.size()) - closing_; }
    unsigned WaitingFrom(std::uint32_t address) const;

private:
    struct Entry {
        std::uint64_t connection;
        std::uint32_t address;
        bool closing;
    };
    using Entries = std::list<Entry>;

    // Marks the entry closing and names it in the room; false when no more
    // may be closing.
    bool Close(Entries::iterator entry, Room& room);
    // The oldest waiting login of the address; end() when none.
    Entries::iterator OldestOf(std::uint32_t address);
    // The oldest waiting login of the address that holds the most; end()
    // when none waits.
    Entries::iterator OldestOfLargestHolder();
    void Forget(Entries::iterator entry);

    Limits limits_;
    Entries waiting_;  // oldest first
    std::unordered_map<std::uint64_t, Entries::iterator> byConnection_;
    // Waiting logins not closing, per address (only addresses holding any).
    std::unordered_map<std::uint32_t, unsigned> perAddress_;
    unsigned closing_ = 0;
};
