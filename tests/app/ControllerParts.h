#pragma once
// Parts for the interface controller that write every call into one journal,
// so a test sees the order of start-up and shut-down across all of them.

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
    std::string GetErrorText() const override { return "Connect to WorldPay failed (3010)"; }
    std::deque<bool> results;
    std::function<void()> onStart;

private:
    Journal& j_;
};

class CJournalDial : public IDialBackupLink
{
public:
    CJournalDial(Journal& j, bool works) : j_(j), works_(works) {}
    bool Start(int comPort) override
    {
        j_.push_back("dial.Start:" + std::to_string(comPort));
        // A link that does not work fails as this server's missing modem does.
        return works_ || missing_.Start(comPort);
    }
    void Stop() override { j_.push_back("dial.Stop"); }
    std::string GetLastErrorText() const override { return missing_.GetLastErrorText(); }

private:
    Journal& j_;
    bool works_;
    CNoDialBackup missing_;
};

// Connection counts the server reports, one per look; the last one stays.
class CJournalServer : public IClientServerLink
{
public:
    CJournalServer(Journal& j, int startResult, int stopAcceptResult, std::deque<unsigned> counts)
        : j_(j), startResult_(startResult), stopAcceptResult_(stopAcceptResult), counts_(std::move(counts))
    {
    }
    ~CJournalServer() override { j_.push_back("server.delete"); }
    int SetMaxConnections(int n) override
    {
        j_.push_back("server.SetMax:" + std::to_string(n));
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
        return works_ || missing_.Start(name);
    }
    bool Stop() override
    {
        j_.push_back("pipe.Stop");
        return true;
    }
    int GetLastError() const override { return missing_.GetLastError(); }

private:
    Journal& j_;
    bool works_;
    CNoStatusPipe missing_;
};

class CJournalQueue : public IQueueAccess
{
public:
    explicit CJournalQueue(Journal& j) : j_(j) {}
    void ClearQueue() override { j_.push_back("queue.Clear"); }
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
    bool MainWindowExists() const override { return windowExists; }
    void SetMainWindowTitle(const std::string& t) override { title = t; }
    void BeginProgress() override { j_.push_back("view.BeginProgress"); }
    void SetProgressText(const std::string& t) override { j_.push_back("view.Progress:" + t); }
    void EndProgress() override { j_.push_back("view.EndProgress"); }
    void StartStatusTimer(unsigned ms) override { j_.push_back("view.StartTimer:" + std::to_string(ms)); }
    void KillStatusTimer() override { j_.push_back("view.KillTimer"); }
    void InsertTrafficLine(const std::string& line) override { lines.insert(lines.begin(), line); }
    void TrimTrafficLines(std::size_t keep) override { lines.resize(keep); }
    bool windowExists = true;
    std::string title;
    std::vector<std::string> lines;

private:
    Journal& j_;
};

}  // namespace apptest
