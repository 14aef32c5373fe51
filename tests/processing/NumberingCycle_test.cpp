// Transactions the processing thread starts together are numbered together:
// each sequence file is replaced once for all of them, and every request
// still reaches the host with its own numbers.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "ProcessorFixture.h"
#include "platform/Files.h"

namespace proctest
{
namespace
{

// Counts the files moved into a folder under a name: how the state files are
// replaced.
class ReplacementCounter
{
public:
    explicit ReplacementCounter(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        watching_ = fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO) >= 0;
    }
    ~ReplacementCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ReplacementCounter(const ReplacementCounter&) = delete;
    ReplacementCounter& operator=(const ReplacementCounter&) = delete;

    bool Watching() const { return watching_; }

    int Count(const std::string& name)
    {
        Drain();
        int n = 0;
        for (const std::string& moved : names_) n += moved == name;
        return n;
    }

private:
    void Drain()
    {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t got = read(fd_, buf, sizeof buf);
            if (got <= 0)
                return;
            for (char* p = buf; p < buf + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0)
                    names_.emplace_back(event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    int fd_;
    bool watching_ = false;
    std::vector<std::string> names_;
};

TEST_F(ProcessorTest, SalesQueuedTogetherAreNumberedInOneCycleAndEachSequenceFileIsWrittenOnce)
{
    // An open batch and sequence files already in place: the cycle's numbers
    // are the only thing written.
    zxtest::WriteAll(PathOf("SynchroStan.dat"), "41\r\r\n");
    zxtest::WriteAll(PathOf("SynchroStan2.dat"), "6\r\r\n");
    zxtest::WriteAll(PathOf("SynchroBatch.dat"), "250101001\r\nOPEN\r\n");
    StartHost(fakehost::ReplyMode::Approve);
    ReplacementCounter replaced(Dir());
    ASSERT_TRUE(replaced.Watching());

    std::vector<std::uint32_t> seqs;
    for (int lane = 1; lane <= 5; ++lane) seqs.push_back(Enqueue(Sale("127.0.0.1:004" + std::to_string(lane))));
    ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();

    std::vector<std::string> sent;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        SCOPED_TRACE(i);
        const CRequest done = WaitFinal(seqs[i]);
        ASSERT_EQ(done.QueueStatus, CRequest::StatusReplied);
        EXPECT_TRUE(done.Approved);
        // Queue order, as one at a time would give them.
        EXPECT_EQ(done.HostRequest.substr(34, 4), "004" + std::to_string(2 + i));
        EXPECT_EQ(done.HostRequest.substr(51, 9), "250101001");
        EXPECT_EQ(done.HostSeqNo, i < 3 ? "000" + std::to_string(7 + i) : "00" + std::to_string(7 + i));
        sent.push_back(done.HostRequest);
    }
    ASSERT_TRUE(host_.WaitForReceived(10, 5000));  // requests and advices
    std::vector<std::string> received = host_.Requests();
    std::sort(received.begin(), received.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(received, sent);

    EXPECT_EQ(replaced.Count("SynchroStan.dat"), 1);
    EXPECT_EQ(replaced.Count("SynchroStan2.dat"), 1);
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan.dat")), "46\r\r\n");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan2.dat")), "11\r\r\n");
}

// A folder whose fsync fails after the renames: the new numbers may not
// survive a crash, so a restart could hand them out again.
int FailingFolderSync(const std::string&)
{
    return EIO;
}

TEST_F(ProcessorTest, CycleWhoseFolderCannotBeSyncedSendsNothingAndAnswers4003)
{
    zxtest::WriteAll(PathOf("SynchroStan.dat"), "41\r\r\n");
    zxtest::WriteAll(PathOf("SynchroStan2.dat"), "6\r\r\n");
    zxtest::WriteAll(PathOf("SynchroBatch.dat"), "250101001\r\nOPEN\r\n");
    StartHost(fakehost::ReplyMode::Approve);
    ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
    const int connections = host_.ConnectionsAccepted();

    zx::SetFolderSync(FailingFolderSync);
    std::vector<std::uint32_t> seqs;
    for (int lane = 1; lane <= 3; ++lane) seqs.push_back(Enqueue(Sale("127.0.0.1:004" + std::to_string(lane))));
    for (std::uint32_t seq : seqs) {
        const CRequest refused = WaitFinal(seq);
        EXPECT_EQ(refused.QueueStatus, CRequest::StatusFailed);
        EXPECT_EQ(refused.ReturnCode, 4003);
        EXPECT_EQ(refused.ErrorText, "Sequence number could not be stored - transaction not sent to WorldPay");
        EXPECT_EQ(refused.HostRequest, "");
    }
    zx::SetFolderSync(nullptr);
    for (int lane = 1; lane <= 3; ++lane)
        EXPECT_TRUE(
            LogHas("Sequence number could not be stored for TranCode 1 (SynchroStan.dat: Synchronized Stan File could "
                   "not be opened for writing...) - not sent, answered as failed for 127.0.0.1:004" +
                   std::to_string(lane)));
    EXPECT_EQ(host_.ConnectionsAccepted(), connections);
    EXPECT_TRUE(host_.Requests().empty());

    // With a folder that syncs again, numbering goes on past every number
    // the failed cycle may have left in the files: none is handed out twice.
    const CRequest next = WaitFinal(Enqueue(Sale()));
    ASSERT_EQ(next.QueueStatus, CRequest::StatusReplied);
    EXPECT_TRUE(next.Approved);
    const int stan = std::stoi(next.HostRequest.substr(34, 4));
    EXPECT_TRUE(stan == 42 || stan == 45) << stan;
    ASSERT_TRUE(host_.WaitForReceived(2, 5000));
    EXPECT_EQ(host_.Requests()[0], next.HostRequest);
}

}  // namespace
}  // namespace proctest
