#include "server/AdmissionRules.h"

AdmissionRules::Room AdmissionRules::MakeRoom(std::uint32_t address, unsigned threads)
{
    Room room;
    if (!limits_.loginRequired) {
        room.admit = threads < Ceiling();
        return room;
    }
    const auto open = [&] { return threads - closing_; };
    // Below the maximum there is room for every lane: a whole store behind
    // one address that reconnects at once (after a restart of the server)
    // logs in unhindered. Past it, connections compete for places, and one
    // address may not keep the others out.
    if (limits_.perAddress > 0 && open() >= limits_.maximum && WaitingFrom(address) >= limits_.perAddress) {
        // The newcomer may be a lane behind the same address as a device
        // that holds connections open without logging in: its oldest goes.
        if (!Close(OldestOf(address), room))
            return room;
    }
    // The address holding the most waiting logins pays for the newcomer, so
    // a lane that takes its time to answer the greeting keeps its place
    // however fast other addresses connect.
    if (open() >= Ceiling() && !Close(OldestOfLargestHolder(), room))
        return room;
    room.admit = true;
    return room;
}

bool AdmissionRules::Close(Entries::iterator entry, Room& room)
{
    if (entry == waiting_.end() || closing_ >= limits_.maxClosing)
        return false;
    auto held = perAddress_.find(entry->address);
    if (held != perAddress_.end() && --held->second == 0)
        perAddress_.erase(held);
    entry->closing = true;
    ++closing_;
    room.close.push_back(entry->connection);
    return true;
}

AdmissionRules::Entries::iterator AdmissionRules::OldestOf(std::uint32_t address)
{
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (!it->closing && it->address == address)
            return it;
    }
    return waiting_.end();
}

AdmissionRules::Entries::iterator AdmissionRules::OldestOfLargestHolder()
{
    unsigned most = 0;
    for (const auto& [address, count] : perAddress_) {
        if (count > most)
            most = count;
    }
    if (most == 0)
        return waiting_.end();
    // The first in age order among the addresses holding the most is both
    // its address's oldest and the tie-break between those addresses.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (!it->closing && perAddress_[it->address] == most)
            return it;
    }
    return waiting_.end();
}

void AdmissionRules::AddWaiting(std::uint64_t connection, std::uint32_t address)
{
    if (!limits_.loginRequired || byConnection_.count(connection) != 0)
        return;
    waiting_.push_back(Entry{connection, address, false});
    byConnection_[connection] = std::prev(waiting_.end());
    ++perAddress_[address];
}

bool AdmissionRules::MayLogIn(std::uint64_t connection, unsigned loggedIn)
{
    const auto found = byConnection_.find(connection);
    if (found != byConnection_.end() && found->second->closing)
        return false;
    if (IsFull(loggedIn))
        return false;
    if (found != byConnection_.end())
        Forget(found->second);
    return true;
}

void AdmissionRules::Ended(std::uint64_t connection)
{
    const auto found = byConnection_.find(connection);
    if (found != byConnection_.end())
        Forget(found->second);
}

void AdmissionRules::Forget(Entries::iterator entry)
{
    if (entry->closing) {
        --closing_;
    } else {
        auto held = perAddress_.find(entry->address);
        if (held != perAddress_.end() && --held->second == 0)
            perAddress_.erase(held);
    }
    byConnection_.erase(entry->connection);
    waiting_.erase(entry);
}

unsigned AdmissionRules::WaitingFrom(std::uint32_t address) const
{
    const auto held = perAddress_.find(address);
    return held == perAddress_.end() ? 0 : held->second;
}
