#pragma once
// The tickets of the running transaction workers. A worker holds one from
// before its thread is created until it has written its result into the
// queue, so the count of outstanding tickets is the number of workers that
// shut-down waits for. Every operation holds the list's lock.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

class WorkerTicketList
{
public:
    WorkerTicketList() = default;
    virtual ~WorkerTicketList() = default;
    WorkerTicketList(const WorkerTicketList&) = delete;
    WorkerTicketList& operator=(const WorkerTicketList&) = delete;

    // A new ticket number (1 to 999999, wrapping), or 0 while the
    // application is stopping (g_AppStopEvent set).
    std::uint32_t Acquire();
    // True when the ticket was outstanding.
    bool Release(std::uint32_t ticket);
    std::size_t GetCount();
    void RemoveAll();

    static constexpr std::uint32_t kMaxTicket = 999999;

private:
    std::uint32_t lastTicket_ = 0;
    std::mutex lock_;
    std::list<std::uint32_t> tickets_;
};
