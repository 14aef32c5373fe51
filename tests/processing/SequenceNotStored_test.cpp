// A working folder whose disk runs full: the sequence file cannot take the
// next number, so the transaction must not reach the host with a number that
// a restart would hand out again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "ProcessorFixture.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"

namespace proctest
{
namespace
{

// A small file system of its own mounted over a folder, filled to the last
// byte on demand. Where mounting is not allowed, a file-size limit of 0 for
// the process makes every write fail the same way (the log then cannot be
// written either, so what the log should hold is not checked).
class SmallDisk
{
public:
    explicit SmallDisk(std::string folder) : folder_(std::move(folder))
    {
        ::mkdir(folder_.c_str(), 0700);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk()
    {
        Free();
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }

    // Fills the disk with one file until the file system refuses a byte.
    void Fill()
    {
        if (!mounted_) {
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &oldLimit_);
            rlimit none = oldLimit_;
            none.rlim_cur = 0;
            setrlimit(RLIMIT_FSIZE, &none);
            limited_ = true;
            return;
        }
        const std::string filler = folder_ + "/filler";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        int bound = 1 << 20;  // far more blocks than the disk holds
        while (bound-- > 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        const int lastError = errno;
        ::close(fd);
        ASSERT_EQ(lastError, ENOSPC);
    }

    void Free()
    {
        if (limited_) {
            setrlimit(RLIMIT_FSIZE, &oldLimit_);
            limited_ = false;
        }
        if (mounted_)
            ::unlink((folder_ + "/filler").c_str());
    }

private:
    std::string folder_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit oldLimit_{};
};

class SequenceNotStoredTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        numbers_ = &files_;
    }
    void TearDown() override
    {
        // Out of the small disk before it goes away.
        ASSERT_EQ(chdir(Dir().c_str()), 0);
        processor_.reset();
        disk_.reset();
        ProcessorTest::TearDown();
    }

    // The working folder on the small disk; the daily log folder stays
    // beside it, off the small disk.
    void MoveOntoSmallDisk()
    {
        disk_ = std::make_unique<SmallDisk>(PathOf("work"));
        ASSERT_EQ(chdir(PathOf("work").c_str()), 0);
        ASSERT_EQ(symlink(PathOf("CORVANA_LOGS").c_str(), "CORVANA_LOGS"), 0);
    }

    std::string WorkFile(const std::string& name) { return zxtest::ReadAll(PathOf("work/" + name)); }

    std::unique_ptr<SmallDisk> disk_;
    // The sequence and batch files of the working folder, logging where the
    // processor logs.
    SynchroStanFile stans_{&log_};
    SynchroBatch batch_{&log_};
    SynchroHostNumbers files_{stans_, batch_};
};

TEST_F(SequenceNotStoredTest, SaleOnAFullDiskFailsWith4003UnsentAndTheNextSaleGetsTheNextNumber)
{
    MoveOntoSmallDisk();
    StartHost(fakehost::ReplyMode::Approve);
    ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();

    CRequest first = WaitFinal(Enqueue(Sale()));
    ASSERT_EQ(first.QueueStatus, CRequest::StatusReplied);
    EXPECT_EQ(first.HostRequest.substr(34, 4), "0001");
    EXPECT_EQ(first.HostSeqNo, "0001");
    ASSERT_TRUE(host_.WaitForReceived(2, 5000));  // request and advice
    const int connections = host_.ConnectionsAccepted();

    disk_->Fill();
    // Each sale tries the file again; none reaches the host.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CRequest refused = WaitFinal(Enqueue(Sale()));
        EXPECT_EQ(refused.QueueStatus, CRequest::StatusFailed);
        EXPECT_EQ(refused.ReturnCode, 4003);
        EXPECT_EQ(refused.ErrorText, "Sequence number could not be stored - transaction not sent to WorldPay");
        EXPECT_EQ(refused.HostRequest, "");
    }
    EXPECT_EQ(host_.ConnectionsAccepted(), connections);
    EXPECT_EQ(host_.Requests().size(), 1u);
    // The files still hold the last numbers handed out.
    EXPECT_EQ(WorkFile("SynchroStan.dat"), "1\r\r\n");
    EXPECT_EQ(WorkFile("SynchroStan2.dat"), "1\r\r\n");

    disk_->Free();
    if (disk_->Mounted()) {
        EXPECT_TRUE(
            LogHas("Sequence number could not be stored for TranCode 1 (SynchroStan.dat: Synchronized Stan "
                   "File could not be opened for writing...) - not sent, answered as failed for 127.0.0.1:0042",
                   2));
        EXPECT_TRUE(LogHas("(SynchroStan.dat: No space left on device)"));
    }

    CRequest next = WaitFinal(Enqueue(Sale()));
    ASSERT_EQ(next.QueueStatus, CRequest::StatusReplied);
    EXPECT_TRUE(next.Approved);
    EXPECT_EQ(next.HostRequest.substr(34, 4), "0002");
    EXPECT_EQ(next.HostSeqNo, "0002");
    ASSERT_TRUE(host_.WaitForReceived(4, 5000));
    ASSERT_EQ(host_.Requests().size(), 2u);
    EXPECT_EQ(host_.Requests()[1], next.HostRequest);
    EXPECT_EQ(WorkFile("SynchroStan.dat"), "2\r\r\n");
    EXPECT_EQ(WorkFile("SynchroStan2.dat"), "2\r\r\n");
}

}  // namespace
}  // namespace proctest
