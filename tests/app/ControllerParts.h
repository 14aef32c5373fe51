/*
 * The doubles append to one Journal held by reference, so the journal must outlive them all, and a
 * test reads a single interleaved order of calls across parts. Results are scripted through
 * constructor arguments or public fields. The view keeps its title and traffic lines in fields
 * rather than in the journal.
 */
#pragma once
// Parts for the interface controller that write every call into one journal,
// so a test sees the order of start-up and shut-down across all of them.

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/InterfaceParts.h"

namespace apptest
{

using Journal = std::vector<std::string>;

class CJournalProcessor : public IHostProcessing
{
public:
    explicit CJournalProcessor(Journal& j) : j_(j) {}
    // Each start takes one scripted result, and an empty queue means success: {false, false, true}
    // fails twice, then passes every later start. onStart runs first, so a test can call into the
    // controller while a start is under way.
    bool Start() override
    {
        j_.push_back("processor.Start");
        if (onStart)
            onStart();
        if (results.empty())
            return true;
        bool r = results.front();
        results.pop_front();
        return r;
    }
    void Stop() override { j_.push_back("processor.Stop"); }
    // Fixed text, which the controller quotes in its retry question and in a service's failure
    // log.
    std::string GetErrorText() const override { return "Connect to WorldPay failed (3010)"; }
    std::deque<bool> results;
    std::function<void()> onStart;

private:
    Journal& j_;
};

class CJournalDial : public IDialBackupLink
{
public:
    // With works false, Start fails and leaves an error text naming the given port.
    CJournalDial(Journal& j, bool works) : j_(j), works_(works) {}
    bool Start(int comPort) override
    {
        j_.push_back("dial.Start:" + std::to_string(comPort));
        if (works_)
            return true;
        // The text the controller must pass on to the operator and the log.
        errorText_ = "Unable to start Dial Backup on COM" + std::to_string(comPort) +
                     ": this server has no dial-up modem support. Set TRANSPORT METHOD to 0 (IP only).";
        return false;
    }
    void Stop() override { j_.push_back("dial.Stop"); }
    std::string GetLastErrorText() const override { return errorText_; }

private:
    Journal& j_;
    bool works_;
    std::string errorText_;
};

// Connection counts the server reports, one per look; the last one stays.
class CJournalServer : public IClientServerLink
{
public:
    CJournalServer(Journal& j, int startResult, int stopAcceptResult, std::deque<unsigned> counts)
        : j_(j), startResult_(startResult), stopAcceptResult_(stopAcceptResult), counts_(std::move(counts))
    {
    }
    // The destructor is journaled, so a test sees where the controller deletes the server during
    // its start or stop.
    ~CJournalServer() override { j_.push_back("server.delete"); }
    int SetMaxConnections(int n) override
    {
        j_.push_back("server.SetMax:" + std::to_string(n));
        // Accepts any maximum and echoes it.
        return n;
    }
    int Start() override
    {
        j_.push_back("server.Start");
        return startResult_;
    }
    int StopAcceptThread() override
    {
        j_.push_back("server.StopAccept");
        return stopAcceptResult_;
    }
    unsigned GetConnectionCount() const override
    {
        // looks and counts_ are mutable because a const getter counts and consumes them. E.g. {2,
        // 1, 0} answers 2, then 1, then 0 for every later look; an empty deque answers 0.
        ++looks;
        if (counts_.size() > 1) {
            unsigned c = counts_.front();
            counts_.pop_front();
            return c;
        }
        return counts_.empty() ? 0 : counts_.front();
    }
    void SetGoingOffline() override { j_.push_back("server.GoingOffline"); }
    mutable int looks = 0;

private:
    Journal& j_;
    int startResult_;
    int stopAcceptResult_;
    mutable std::deque<unsigned> counts_;
};

class CJournalPipe : public IStatusPipe
{
public:
    CJournalPipe(Journal& j, bool works) : j_(j), works_(works) {}
    bool Start(const std::string& name) override
    {
        j_.push_back("pipe.Start:" + name);
        if (works_)
            return true;
        // The code the controller must write into its log line.
        lastError_ = ENOSYS;
        return false;
    }
    bool Stop() override
    {
        j_.push_back("pipe.Stop");
        // Stop reports success every time, even after a failed start.
        return true;
    }
    int GetLastError() const override { return lastError_; }

private:
    Journal& j_;
    bool works_;
    int lastError_ = 0;
};

class CJournalQueue : public IQueueAccess
{
public:
    explicit CJournalQueue(Journal& j) : j_(j) {}
    void ClearQueue() override { j_.push_back("queue.Clear"); }
    // A test sets queued directly to feed the request count in the status title.
    int QueuedCount() const override { return queued; }
    int queued = 0;

private:
    Journal& j_;
};

class CJournalView : public IShellView
{
public:
    explicit CJournalView(Journal& j) : j_(j) {}
    void PostShowOffline() override { j_.push_back("view.PostShowOffline"); }
    // Setting windowExists to false lets a test check that the controller leaves the title alone
    // when there is no main window.
    bool MainWindowExists() const override { return windowExists; }
    void SetMainWindowTitle(const std::string& t) override { title = t; }
    void BeginProgress() override { j_.push_back("view.BeginProgress"); }
    void SetProgressText(const std::string& t) override { j_.push_back("view.Progress:" + t); }
    void EndProgress() override { j_.push_back("view.EndProgress"); }
    void StartStatusTimer(unsigned ms) override { j_.push_back("view.StartTimer:" + std::to_string(ms)); }
    void KillStatusTimer() override { j_.push_back("view.KillTimer"); }
    // New lines go to the front, newest first, so TrimTrafficLines keeps the newest keep entries.
    void InsertTrafficLine(const std::string& line) override { lines.insert(lines.begin(), line); }
    void TrimTrafficLines(std::size_t keep) override { lines.resize(keep); }
    bool windowExists = true;
    std::string title;
    std::vector<std::string> lines;

private:
    Journal& j_;
};

}  // namespace apptest
