#pragma once
// Lines that someone who has not logged in can make the server write again and
// again (a peer connecting in a loop, refused status-pipe requests) would let
// an outsider fill the disk through the log. Such lines are summarised per key
// (a peer and the kind of line): the first is written, the ones that follow
// within the window are only counted, and the count is written once the window
// has passed, so a key costs at most two lines a window whatever it sends.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CLogSummary
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using NowFunction = std::function<TimePoint()>;

    // Lines held back for one key during a window that has ended.
    struct Held {
        std::string key;
        unsigned long count;
    };

    // Keys beyond maxKeys (a peer changing its address for every line) are
    // counted under the key kOtherKeys, which takes a place of its own: no key
    // held is displaced, so the memory and the log stay bounded too. now
    // defaults to the monotonic clock.
    explicit CLogSummary(std::chrono::milliseconds window = std::chrono::minutes(1), std::size_t maxKeys = 4096,
                         NowFunction now = {});

    // One more line for key. True: the caller writes it now. False: it was
    // counted and is reported later through due. due receives the counts of
    // every key whose window has ended, for the caller to write.
    bool Note(const std::string& key, std::vector<Held>& due);

    // The counts of every key whose window has ended, taken out. For a caller
    // that wakes up now and then, so a count is written even when its peer
    // has gone quiet.
    std::vector<Held> TakeDue();
    // Every count still held, window ended or not: for an owner that stops,
    // so that no count is lost.
    std::vector<Held> TakeAllHeld();

    static constexpr const char* kOtherKeys = "(other peers)";

private:
    struct Entry {
        TimePoint windowStart;
        unsigned long held = 0;
    };
    void SweepLocked(TimePoint now, std::vector<Held>& due);

    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::chrono::milliseconds window_;
    std::size_t maxKeys_;
    NowFunction now_;
    TimePoint lastSweep_{};
};
