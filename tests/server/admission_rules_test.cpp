// The admission rules of the TCP server on their own: which newcomer is taken
// in and which waiting login is closed for it, in a table of cases, and
// floods played connection by connection without sockets or sleeps.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/AdmissionRules.h"

namespace
{

constexpr std::uint32_t kLane = 100;  // a lane's own address
constexpr std::uint32_t kA = 1;
constexpr std::uint32_t kB = 2;
constexpr std::uint32_t kC = 3;

AdmissionRules::Limits LoginLimits(unsigned maximum, unsigned perAddress, unsigned maxClosing = 16)
{
    AdmissionRules::Limits limits;
    limits.maximum = maximum;
    limits.perAddress = perAddress;
    limits.maxClosing = maxClosing;
    limits.loginRequired = true;
    return limits;
}

struct RoomCase {
    const char* what;
    AdmissionRules::Limits limits;
    unsigned loggedIn;                   // logged-in connections, each a thread
    std::vector<std::uint32_t> waiting;  // their addresses, oldest first, numbered from 1
    std::uint32_t newcomer;
    bool admit;
    std::vector<std::uint64_t> closed;  // the numbers closed for the newcomer
};

const RoomCase kRoomCases[] = {
    {"below the maximum one address may hold more than its cap", LoginLimits(10, 2), 0, {kA, kA, kA}, kA, true, {}},
    {"past the maximum an address at its cap loses its own oldest, not an older one of another",
     LoginLimits(4, 2),
     0,
     {kB, kA, kA, kB},
     kA,
     true,
     {2}},
    {"past the maximum an address below its cap is taken in", LoginLimits(4, 2), 1, {kA, kB, kB}, kA, true, {}},
    {"past the maximum logged-in connections of the address do not count towards its cap",
     LoginLimits(4, 2),
     3,
     {kA},
     kA,
     true,
     {}},
    {"at the ceiling the address holding the most loses its oldest, not the oldest of all",
     LoginLimits(3, 0),
     0,
     {kLane, kA, kB, kA, kB, kA},
     kB,
     true,
     {2}},
    {"at the ceiling addresses holding as many: the one whose oldest is the oldest",
     LoginLimits(3, 0),
     0,
     {kLane, kB, kA, kB, kA, kC},
     kC,
     true,
     {2}},
    {"at the ceiling a lone lane is never taken while another address holds two",
     LoginLimits(2, 0),
     1,
     {kLane, kA, kA},
     kB,
     true,
     {2}},
    {"at the ceiling the newcomer's own address pays when it holds the most",
     LoginLimits(3, 0),
     0,
     {kLane, kA, kB, kA, kB, kA},
     kA,
     true,
     {2}},
    {"at the ceiling with every thread logged in the newcomer is closed", LoginLimits(2, 0), 4, {}, kA, false, {}},
    {"the cap's closing makes the room the ceiling needs: one is closed",
     LoginLimits(3, 2),
     0,
     {kLane, kB, kA, kB, kA, kC},
     kA,
     true,
     {3}},
    {"past its cap and at the ceiling with no more closing allowed: its oldest and the newcomer go",
     LoginLimits(2, 1, 1),
     1,
     {kA, kB, kB, kB},
     kA,
     false,
     {1}},
};

TEST(AdmissionRules, TheNewcomerAndTheLoginsClosedForIt)
{
    for (const RoomCase& c : kRoomCases) {
        SCOPED_TRACE(c.what);
        AdmissionRules rules;
        rules.SetLimits(c.limits);
        std::uint64_t number = 0;
        for (std::uint32_t address : c.waiting) rules.AddWaiting(++number, address);
        const unsigned threads = c.loggedIn + static_cast<unsigned>(c.waiting.size());
        const AdmissionRules::Room room = rules.MakeRoom(c.newcomer, threads);
        EXPECT_EQ(room.admit, c.admit);
        EXPECT_EQ(room.close, c.closed);
        EXPECT_EQ(rules.Closing(), static_cast<unsigned>(room.close.size()));
        EXPECT_EQ(rules.Waiting(), c.waiting.size() - room.close.size());
    }
}

TEST(AdmissionRules, LoginsBeingClosedCountNoMoreAndBoundTheClosing)
{
    AdmissionRules rules;
    rules.SetLimits(LoginLimits(3, 0, 2));  // ceiling 6, two closing at most
    std::uint64_t number = 0;
    for (std::uint32_t address : {kA, kA, kA, kB, kB, kLane}) rules.AddWaiting(++number, address);
    unsigned threads = 6;
    const auto arrive = [&](std::uint32_t address) {
        const AdmissionRules::Room room = rules.MakeRoom(address, threads);
        if (room.admit) {
            rules.AddWaiting(++number, address);
            ++threads;
        }
        return room;
    };
    // A holds three: its oldest goes.
    AdmissionRules::Room room = arrive(kC);
    EXPECT_TRUE(room.admit);
    EXPECT_EQ(room.close, std::vector<std::uint64_t>{1});
    // A and B hold two each now (the closing one no longer counts): A's
    // oldest is the older.
    room = arrive(kC);
    EXPECT_TRUE(room.admit);
    EXPECT_EQ(room.close, std::vector<std::uint64_t>{2});
    // Two closing, neither ended: the newcomer is closed at once.
    room = arrive(kC);
    EXPECT_FALSE(room.admit);
    EXPECT_TRUE(room.close.empty());
    EXPECT_EQ(rules.Closing(), 2u);
    // One ends: room again. B and C hold two each, B's oldest is older.
    rules.Ended(1);
    --threads;
    room = arrive(kA);
    EXPECT_TRUE(room.admit);
    EXPECT_EQ(room.close, std::vector<std::uint64_t>{4});
    EXPECT_EQ(rules.Closing(), 2u);
    EXPECT_EQ(rules.WaitingFrom(kLane), 1u);
}

TEST(AdmissionRules, WithoutALoginOnlyTheCeilingCounts)
{
    AdmissionRules rules;
    AdmissionRules::Limits limits;
    limits.maximum = 3;
    rules.SetLimits(limits);
    EXPECT_TRUE(rules.MakeRoom(kA, 5).admit);
    EXPECT_FALSE(rules.MakeRoom(kA, 6).admit);
    EXPECT_TRUE(rules.MakeRoom(kA, 6).close.empty());
    rules.AddWaiting(1, kA);  // nothing waits without a login
    EXPECT_EQ(rules.Waiting(), 0u);
}

struct LoginCase {
    const char* what;
    bool closedFirst;
    unsigned loggedIn;
    bool mayLogIn;
    unsigned waitingAfter;
};

TEST(AdmissionRules, ALoginCountsUnlessItWasClosedOrTheMaximumIsReached)
{
    const LoginCase cases[] = {
        {"waiting, room left", false, 1, true, 0},
        {"waiting, maximum reached by logged-in lanes", false, 2, false, 1},
        {"closed to make room meanwhile", true, 0, false, 0},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.what);
        AdmissionRules rules;
        rules.SetLimits(LoginLimits(2, 0));
        rules.AddWaiting(7, kA);
        if (c.closedFirst) {
            rules.SetLimits(LoginLimits(1, 0));
            ASSERT_EQ(rules.MakeRoom(kB, 2).close, std::vector<std::uint64_t>{7});
            rules.SetLimits(LoginLimits(2, 0));
        }
        EXPECT_EQ(rules.MayLogIn(7, c.loggedIn), c.mayLogIn);
        EXPECT_EQ(rules.Waiting(), c.waitingAfter);
        EXPECT_EQ(rules.IsFull(c.loggedIn), c.loggedIn >= 2);
        rules.Ended(7);
        EXPECT_EQ(rules.Waiting(), 0u);
        EXPECT_EQ(rules.Closing(), 0u);
    }
}

// A flood of silent connections played one connection at a time, against a
// lane that answers its greeting after `laneArrivals` more connections came
// in (300 ms at 2,000 connections a second is 600). Closed connections end
// before the next comes, as they do within moments.
struct Flood {
    const char* what;
    unsigned maximum;
    unsigned perAddress;
    unsigned loggedInLanes;
    unsigned floodAddresses;
    unsigned laneArrivals;
};

TEST(AdmissionRules, AFloodFromOtherAddressesNeverClosesAWaitingLane)
{
    const Flood floods[] = {
        {"300 ms at 2,000/s from 16 addresses", 200, 32, 0, 16, 600},
        {"1 s at 800/s from 16 addresses", 200, 32, 0, 16, 800},
        {"a thousand arrivals with 150 lanes logged in", 200, 32, 150, 16, 1000},
        {"one flooding address without a cap", 200, 0, 0, 1, 2000},
        {"sixty flooding addresses", 200, 32, 10, 60, 3000},
    };
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.what);
        AdmissionRules rules;
        rules.SetLimits(LoginLimits(f.maximum, f.perAddress));
        unsigned threads = f.loggedInLanes;
        std::uint64_t number = 0;
        std::set<std::uint64_t> closedOnes;
        const auto arrive = [&](std::uint32_t address) {
            const AdmissionRules::Room room = rules.MakeRoom(address, threads);
            for (std::uint64_t closed : room.close) {
                closedOnes.insert(closed);
                rules.Ended(closed);
                --threads;
            }
            if (!room.admit)
                return std::uint64_t{0};
            rules.AddWaiting(++number, address);
            ++threads;
            return number;
        };
        // The flood fills the ceiling first.
        for (unsigned i = 0; threads < 2 * f.maximum; ++i) arrive(kA + i % f.floodAddresses);
        const std::uint64_t lane = arrive(kLane);
        ASSERT_NE(lane, 0u);
        for (unsigned i = 0; i < f.laneArrivals; ++i) {
            arrive(kA + i % f.floodAddresses);
            ASSERT_LE(threads, 2 * f.maximum) << i;
        }
        EXPECT_EQ(closedOnes.count(lane), 0u);
        EXPECT_EQ(rules.WaitingFrom(kLane), 1u);
        EXPECT_TRUE(rules.MayLogIn(lane, f.loggedInLanes));
        EXPECT_EQ(rules.WaitingFrom(kLane), 0u);
        // The flood paid for every newcomer.
        EXPECT_GE(closedOnes.size(), f.laneArrivals);
    }
}

}  // namespace
