/*
 * Hands out ticket numbers and takes them back under one mutex, keeping the outstanding ones in a
 * list so that GetCount says how many are held.
 */
#include "processing/WorkerTicketList.h"

#include <algorithm>

#include "foundation/ProcessObjects.h"

std::uint32_t WorkerTicketList::Acquire()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (g_AppStopEvent.IsSet())
        return 0;
    // Wraps from kMaxTicket back to 1, so 0 is never issued and stays free to mean refused: 999999
    // is followed by 1.
    lastTicket_ = lastTicket_ >= kMaxTicket ? 1 : lastTicket_ + 1;
    tickets_.push_back(lastTicket_);
    return lastTicket_;
}

bool WorkerTicketList::Release(std::uint32_t ticket)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = std::find(tickets_.begin(), tickets_.end(), ticket);
    if (it == tickets_.end())
        return false;
    tickets_.erase(it);
    return true;
}

std::size_t WorkerTicketList::GetCount()
{
    std::lock_guard<std::mutex> lock(lock_);
    return tickets_.size();
}

void WorkerTicketList::RemoveAll()
{
    std::lock_guard<std::mutex> lock(lock_);
    tickets_.clear();
}
