// The status pipe over a real socket in the pipe folder of a temporary
// working folder: the answers of each query byte for byte, malformed and
// over-long requests, several clients, stop with clients connected, the
// folder that keeps other users out, the peer check and the summary of what
// an outsider repeats, and the pipe in the interface controller's managed
// start-up.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>

#include "AppFixture.h"
#include "ControllerParts.h"
#include "PipeTestClient.h"
#include "app/controller/CInterfaceController.h"
#include "app/controller/CPipeServer.h"
#include "app/controller/CPipeServerThread.h"
#include "app/controller/CStatusSnapshot.h"
#include "app/controller/StatusPipeQuery.h"

namespace apptest
{
namespace
{

// Request and reply bytes spelled out: RS is 0x1E, US 0x1F, and both sides
// send the terminating NUL.
std::string Bytes(const char* text, std::size_t size)
{
    return std::string(text, size);
}

// The standard query: 7 bytes of COMMAND, 1 RS, 8 bytes of APP NAME and the NUL make 17.
const std::string kAppName = Bytes(
    "COMMAND\x1E"
    "APP NAME\0",
    17);
// The expected reply is 25 characters of text plus the NUL the server sends, 26 bytes in all.
const std::string kAppNameReply = Bytes("Zentrax 5.06 for WorldPay\0", 26);
// A lone NUL is what the pipe returns for any request it does not recognise, as the table of cases
// below shows.
const std::string kEmptyReply = Bytes("\0", 1);

// Gives each call a socket name that no other test process shares, because the name contains the
// process id. No other call in the same process gets it either, because of a counter that goes up
// on every call.
std::string UniquePipeName()
{
    // The counter is atomic, so two threads that ask for a name at once still get different
    // numbers.
    static std::atomic<int> counter{0};
    return "zxtest" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_CorvanaAppDirectory";
}

// Runs `body` in a child process as the user nobody and returns its exit
// code (-1 when it did not exit). Only system calls in the body: the parent
// has threads.
int RunAsNobody(const std::function<int()>& body)
{
    // Returns -1 to the caller when fork fails, so a test can fail without a child having run.
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The group is dropped before the user: once the uid is nobody, the process no longer has
        // the privilege to change its gid. Exit code 3 marks a failed drop.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        // _exit ends the child without atexit handlers or static destructors. Those could touch
        // state that belongs to threads that exist only in the parent.
        _exit(body());
    }
    int status = 0;
    // A failed waitpid, or a child that was killed by a signal, both come back as -1. They then
    // cannot be mistaken for a body that returned a code.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The lines of the log that begin with `prefix`.
std::vector<std::string> LinesStartingWith(cryptotest::CCaptureLog& log, const std::string& prefix)
{
    std::vector<std::string> found;
    // rfind(prefix, 0) only looks for a match at position 0, so it works as a starts-with test.
    for (const std::string& line : log.Lines())
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// Each test gets a controller on a journal view and a pipe thread under a fresh name. The pipe's
// query handler reads the controller's status, so a change made through the controller shows up in
// later replies.
class StatusPipeTest : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        controller_ =
            std::make_unique<CInterfaceController>(view_, InterfaceParts(), RunModes{false, true}, *parms_, *log_);
        pipe_ = std::make_unique<CPipeServerThread>(log_.get());
        // The handler is built from the controller's status snapshot, and the pipe answers from it
        // on its own thread.
        pipe_->SetQueryHandler(StatusPipeQueryFor(controller_->Status()));
        ASSERT_TRUE(pipe_->Start(name_));
    }
    void TearDown() override
    {
        // The pipe goes before the controller. Its handler refers to the controller's status, so
        // the pipe thread must be stopped before that status is destroyed.
        pipe_.reset();
        controller_.reset();
        AppFixture::TearDown();
    }
    bool Logged(const std::string& prefix)
    {
        // Checks the fixture's log entries, as opposed to the separate capture logs that some
        // tests below make for their own pipes.
        for (const std::string& line : LogEntries())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // journal_ is declared before view_ because view_ takes it by reference in its initializer,
    // and members are built in declaration order.
    Journal journal_;
    CJournalView view_{journal_};
    std::unique_ptr<CInterfaceController> controller_;
    std::unique_ptr<CPipeServerThread> pipe_;
    // Set when the fixture object is built, before SetUp starts the pipe under this name.
    const std::string name_ = UniquePipeName();
};

// One request and the exact bytes expected back, NUL included; name becomes the test's suffix.
struct QueryCase {
    const char* name;
    std::string request;
    std::string reply;
};

// Lets gtest print a case by its name in failure messages instead of dumping raw request bytes.
void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.name;
}

class StatusPipeQueryTest : public StatusPipeTest, public ::testing::WithParamInterface<QueryCase>
{
};

// Each case uses its own connection, so no earlier request in the table can affect this reply.
TEST_P(StatusPipeQueryTest, AnswersTheRequestExactly)
{
    CPipeTestClient client(name_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask(GetParam().request), GetParam().reply);
}

// The trailing NUL is optional, and bytes after the first NUL are ignored (17 + 4 bytes of junk =
// 21). Otherwise the match is exact: case, the RS separator and no trailing blank all count.
// Anything else, including an unknown query, COMMAND alone or no terminator, gets the lone NUL.
// Before any title is set, the caption is the 7-character product word plus NUL, 8 bytes.
INSTANTIATE_TEST_SUITE_P(Requests, StatusPipeQueryTest,
                         ::testing::Values(QueryCase{"AppName", kAppName, kAppNameReply},
                                           QueryCase{"AppNameWithoutNul",
                                                     Bytes("COMMAND\x1E"
                                                           "APP NAME",
                                                           16),
                                                     kAppNameReply},
                                           QueryCase{"TextAfterTheNulIsIgnored",
                                                     Bytes("COMMAND\x1E"
                                                           "APP NAME\0junk",
                                                           21),
                                                     kAppNameReply},
                                           QueryCase{"QueryIsCaseSensitive",
                                                     Bytes("COMMAND\x1E"
                                                           "app name\0",
                                                           17),
                                                     kEmptyReply},
                                           QueryCase{"BlankInsteadOfRs", Bytes("COMMAND APP NAME\0", 17), kEmptyReply},
                                           QueryCase{"TrailingBlank",
                                                     Bytes("COMMAND\x1E"
                                                           "APP NAME \0",
                                                           18),
                                                     kEmptyReply},
                                           QueryCase{"LowerCaseCommand",
                                                     Bytes("command\x1E"
                                                           "APP NAME\0",
                                                           17),
                                                     kEmptyReply},
                                           QueryCase{"UnknownQuery",
                                                     Bytes("COMMAND\x1E"
                                                           "APP VERSION\0",
                                                           20),
                                                     kEmptyReply},
                                           QueryCase{"EmptyQuery", Bytes("COMMAND\x1E\0", 9), kEmptyReply},
                                           QueryCase{"CommandAlone", Bytes("COMMAND\0", 8), kEmptyReply},
                                           QueryCase{"NulAlone", Bytes("\0", 1), kEmptyReply},
                                           QueryCase{"NoTerminatorAtAll", Bytes("COMMAND", 7), kEmptyReply},
                                           QueryCase{"CaptionBeforeAnyTitle",
                                                     Bytes("COMMAND\x1E"
                                                           "APP CAPTION\0",
                                                           20),
                                                     Bytes("Zentrax\0", 8)},
                                           QueryCase{"EmptyTrafficList",
                                                     Bytes("COMMAND\x1E"
                                                           "APP VIEW\0",
                                                           17),
                                                     kEmptyReply}),
                         [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// Configure and ShowOffline give the controller a title. The caption reply is that title, 38
// characters, plus the NUL: 39 bytes.
TEST_F(StatusPipeTest, CaptionIsTheTitleTheControllerSet)
{
    Configure();
    controller_->ShowOffline();
    CPipeTestClient client(name_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask(Bytes("COMMAND\x1E"
                               "APP CAPTION\0",
                               20)),
              Bytes("Zentrax Store 12 OFFLINE       OFFLINE\0", 39));
}

TEST_F(StatusPipeTest, LogLocationIsTheLogFolderOfTheWorkingFolder)
{
    // realpath resolves any symbolic link in the temporary folder's path, so the expected text
    // matches the resolved location the server reports.
    char real[PATH_MAX];
    ASSERT_NE(realpath(Dir().c_str(), real), nullptr);
    CPipeTestClient client(name_);
    ASSERT_TRUE(client.Connected());
    // The request is 25 bytes: 7 + RS + the 16 characters of APP LOG LOCATION + NUL.
    EXPECT_EQ(client.Ask(Bytes("COMMAND\x1E"
                               "APP LOG LOCATION\0",
                               25)),
              std::string(real) + "/CORVANA_LOGS" + '\0');
}

// The lines are added oldest first. The reply lists them newest first, with a US only between
// lines and the NUL only at the end.
TEST_F(StatusPipeTest, ViewGivesTheTrafficLinesNewestFirstSeparatedByUs)
{
    controller_->AddTrafficLine("Sending Auth Request (IP) to WorldPay.");
    controller_->AddTrafficLine("Auth Response Received (IP) from WorldPay.");
    controller_->AddTrafficLine("Sending Auth Request (Dial) to WorldPay.");
    CPipeTestClient client(name_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask(Bytes("COMMAND\x1E"
                               "APP VIEW\0",
                               17)),
              std::string("[03/14/26 14:03:59] Sending Auth Request (Dial) to WorldPay.") + '\x1F' +
                  "[03/14/26 14:03:59] Auth Response Received (IP) from WorldPay." + '\x1F' +
                  "[03/14/26 14:03:59] Sending Auth Request (IP) to WorldPay." + '\0');
}

// Replies get shorter and requests vary in length on one connection. The last two requests show
// that the server ends each request at its own received length. If bytes of the 25-byte request
// were left in the buffer, the 16-byte request without NUL would read as APP NAMEXXXXXXXX and get
// the empty reply.
TEST_F(StatusPipeTest, ShorterSecondReplyCarriesNoBytesOfTheFirst)
{
    controller_->AddTrafficLine("Sending Auth Request (IP) to WorldPay.");
    CPipeTestClient client(name_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client
                  .Ask(Bytes("COMMAND\x1E"
                             "APP VIEW\0",
                             17))
                  .size(),
              59u);  // 58 characters and the NUL
    EXPECT_EQ(client.Ask(kAppName), kAppNameReply);
    EXPECT_EQ(client.Ask(Bytes("COMMAND\x1E"
                               "APP VERSION\0",
                               20)),
              kEmptyReply);
    // A request without NUL after a longer one: no byte of the longer one
    // trails it.
    EXPECT_EQ(client.Ask(Bytes("COMMAND\x1E"
                               "APP NAME"
                               "XXXXXXXX\0",
                               25)),
              kEmptyReply);
    EXPECT_EQ(client.Ask(Bytes("COMMAND\x1E"
                               "APP NAME",
                               16)),
              kAppNameReply);
}

// Three connections are open at once and asked out of order, with a asked twice. Each connection
// is served on its own and stays open after a reply.
TEST_F(StatusPipeTest, ServesSeveralClientsAtOnce)
{
    CPipeTestClient a(name_), b(name_), c(name_);
    ASSERT_TRUE(a.Connected() && b.Connected() && c.Connected());
    EXPECT_EQ(b.Ask(kAppName), kAppNameReply);
    EXPECT_EQ(a.Ask(kAppName), kAppNameReply);
    EXPECT_EQ(c.Ask(Bytes("COMMAND\x1E"
                          "APP CAPTION\0",
                          20)),
              Bytes("Zentrax\0", 8));
    EXPECT_EQ(a.Ask(kAppName), kAppNameReply);
}

TEST_F(StatusPipeTest, EmptyMessageClosesOnlyThatConnection)
{
    CPipeTestClient bad(name_), good(name_);
    ASSERT_TRUE(bad.Connected() && good.Connected());
    // A zero-length record, which SOCK_SEQPACKET can carry, makes the server close just this
    // connection; the other one goes on being served.
    ASSERT_TRUE(bad.Send(std::string()));
    EXPECT_TRUE(bad.SeesClose());
    EXPECT_EQ(good.Ask(kAppName), kAppNameReply);
}

TEST_F(StatusPipeTest, OverLongRequestClosesTheConnectionWithALogLine)
{
    // 4096 bytes still fit the request buffer.
    std::string full = kAppName;
    full.resize(4096, 'x');
    CPipeTestClient client(name_), other(name_);
    ASSERT_TRUE(client.Connected() && other.Connected());
    EXPECT_EQ(client.Ask(full), kAppNameReply);

    std::string tooLong = kAppName;
    tooLong.resize(4097, 'x');
    ASSERT_TRUE(client.Send(tooLong));
    EXPECT_TRUE(client.SeesClose());
    EXPECT_TRUE(Logged("Status pipe request longer than 4096 bytes refused; connection closed."));
    // The refusal does not disturb the other client opened at the same time.
    EXPECT_EQ(other.Ask(kAppName), kAppNameReply);
}

// Stop must not wait for the idle clients to hang up. It closes them, stays under a second and
// removes the socket so the same name can be started again.
TEST_F(StatusPipeTest, StopWithClientsConnectedEndsPromptlyAndLetsThemGo)
{
    CPipeTestClient a(name_), b(name_);
    ASSERT_TRUE(a.Connected() && b.Connected());
    EXPECT_EQ(a.Ask(kAppName), kAppNameReply);
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(pipe_->Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(pipe_->IsRunning());
    EXPECT_TRUE(a.SeesClose());
    EXPECT_TRUE(b.SeesClose());
    // The name is free again: nobody answers, and a new start takes it.
    CPipeTestClient late(name_, 0);
    EXPECT_FALSE(late.Connected());
    ASSERT_TRUE(pipe_->Start(name_));
    CPipeTestClient again(name_);
    ASSERT_TRUE(again.Connected());
    EXPECT_EQ(again.Ask(kAppName), kAppNameReply);
}

// Start on a pipe that is already running returns true and leaves the existing connection working.
TEST_F(StatusPipeTest, RestartOfTheInterfacesKeepsTheRunningPipe)
{
    CPipeTestClient client(name_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask(kAppName), kAppNameReply);
    EXPECT_TRUE(pipe_->Start(name_));
    EXPECT_EQ(client.Ask(kAppName), kAppNameReply);
}

TEST_F(StatusPipeTest, SocketLivesInAFolderOnlyTheServersUserMayEnter)
{
    CPipeTestClient ready(name_);
    ASSERT_TRUE(ready.Connected());
    // The ready client above has already connected, so the socket file is known to exist before it
    // is examined.
    const std::string path = PathOf("pipe/" + name_);
    struct stat st {
    };
    ASSERT_EQ(lstat(PathOf("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the permission bits are compared; 0700 keeps every other user from even reaching the
    // socket path.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The check as another user needs setresuid, which only root can do here; the folder checks
    // above run for every user.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can act as another user here";
    // Another user can neither reach the pipe nor take a name in its folder.
    sockaddr_un pipeAddress, otherAddress;
    socklen_t pipeLength = 0, otherLength = 0;
    // The addresses are built before the fork, so the child only has to make system calls.
    ASSERT_TRUE(MakePipeAddress(path, pipeAddress, pipeLength));
    ASSERT_TRUE(MakePipeAddress(PathOf("pipe/JEJA_CorvanaAppDirectory"), otherAddress, otherLength));
    // The child returns 4 if connect succeeds or fails for a reason other than EACCES, and 5 for
    // the same with bind. Search permission on the 0700 folder is what both lack.
    EXPECT_EQ(RunAsNobody([&] {
                  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
                  if (connect(fd, reinterpret_cast<sockaddr*>(&pipeAddress), pipeLength) == 0 || errno != EACCES)
                      return 4;
                  int other = socket(AF_UNIX, SOCK_SEQPACKET, 0);
                  if (bind(other, reinterpret_cast<sockaddr*>(&otherAddress), otherLength) == 0 || errno != EACCES)
                      return 5;
                  return 0;
              }),
              0);
    // After the other user's attempts, the server's own user still gets answers.
    CPipeTestClient client(name_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask(kAppName), kAppNameReply);
}

TEST_F(StatusPipeTest, ClientOfAnotherUserIsRefusedAndLogged)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can connect as another user here";
    sockaddr_un address;
    socklen_t length = 0;
    ASSERT_TRUE(MakePipeAddress(PathOf("pipe/" + name_), address, length));
    const std::string request = kAppName;
    {
        // The pipe is open before the child tries once.
        CPipeTestClient ready(name_);
        ASSERT_TRUE(ready.Connected());
    }
    // The peer check still stands behind the folder: opened up here as by a
    // careless administrator, the folder lets the child reach the socket.
    ASSERT_EQ(chmod(Dir().c_str(), 0711), 0);
    ASSERT_EQ(chmod(PathOf("pipe").c_str(), 0711), 0);
    ASSERT_EQ(chmod(PathOf("pipe/" + name_).c_str(), 0777), 0);
    pid_t child = fork();
    if (child == 0) {
        // As nobody; only system calls from here, the parent has threads.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
            _exit(4);
        // The server closes at once: the send may already fail.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char reply[64];
        // The child exits 0 when recv sees the close (0) or an error, and 5 if the server sent it
        // any reply bytes.
        _exit(recv(fd, reply, sizeof reply, 0) <= 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The pipe thread may close before it logs.
    const std::string refusal = "Status pipe refused a client of user 65534 (process " + std::to_string(child) +
                                "): only the server's own user or root may ask.";
    EXPECT_TRUE(zxtest::WaitUntil([&] { return Logged(refusal); }, 5000));
    // The server's own user is still served.
    CPipeTestClient client(name_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask(kAppName), kAppNameReply);
}

// What an outsider can repeat at will costs the log one line and then a
// count per window, whatever the number of tries.
TEST_F(StatusPipeTest, RepeatedRefusalsAndOverLongRequestsAreCountedNotLoggedEachTime)
{
    // This test has its own log and pipe, so the counts are not mixed with the fixture pipe's
    // output. The 300 ms window lets count lines appear within the test's run time.
    cryptotest::CCaptureLog log;
    const std::string name = UniquePipeName();
    CPipeServerThread pipe(&log);
    pipe.SetSummaryWindow(std::chrono::milliseconds(300));
    ASSERT_TRUE(pipe.Start(name));
    {
        CPipeTestClient ready(name);
        ASSERT_TRUE(ready.Connected());
    }
    // Of 40 tries of each kind, the first is logged in full and the other 39 should appear only as
    // counts.
    constexpr int kTries = 40;

    // Over-long requests of the server's own user, each on a new connection.
    std::string tooLong = kAppName;
    // 5000 bytes is well past the 4096-byte limit, so every one of these requests is refused.
    tooLong.resize(5000, 'x');
    for (int i = 0; i < kTries; ++i) {
        CPipeTestClient client(name);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send(tooLong));
        EXPECT_TRUE(client.SeesClose());
    }

    // Refused clients of another user, through a folder opened up as in the
    // test above.
    bool otherUser = geteuid() == 0;
    if (otherUser) {
        ASSERT_EQ(chmod(Dir().c_str(), 0711), 0);
        ASSERT_EQ(chmod("pipe", 0711), 0);
        ASSERT_EQ(chmod(("pipe/" + name).c_str(), 0777), 0);
        sockaddr_un address;
        socklen_t length = 0;
        ASSERT_TRUE(MakePipeAddress(PathOf("pipe/" + name), address, length));
        EXPECT_EQ(RunAsNobody([&] {
                      for (int i = 0; i < kTries; ++i) {
                          int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
                          if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
                              return 4;
                          char byte;
                          // Blocking until the server closes keeps the tries one after another, so
                          // each refusal is handled before the next connect.
                          recv(fd, &byte, 1, 0);  // until the server has closed it
                          close(fd);
                      }
                      return 0;
                  }),
                  0);
    }

    // Counts that sum up to every try but the first, written once their
    // window has passed even though nobody tries any more.
    const std::string refusedFirst = "Status pipe refused a client of user 65534 (process ";
    const std::string tooLongFirst = "Status pipe request longer than 4096 bytes refused; connection closed.";
    // Adds up n over the lines "Status pipe refused n more ..." whose rest equals the suffix. The
    // first-refusal line, "refused a client ...", fails the %lu and is skipped. %199 keeps rest
    // within its 200-byte buffer. For example, the lines "... refused 30 more clients of user
    // 65534 in the last minute." and "... refused 9 more ..." give 39.
    auto counted = [&](const std::string& suffix) {
        unsigned long sum = 0;
        for (const std::string& line : LinesStartingWith(log, "Status pipe refused ")) {
            unsigned long n = 0;
            char rest[200] = "";
            if (std::sscanf(line.c_str(), "Status pipe refused %lu more %199[^\n]", &n, rest) == 2 &&
                std::string(rest) == suffix)
                sum += n;
        }
        return sum;
    };
    const std::string tooLongSuffix =
        "requests longer than 4096 bytes of user " + std::to_string(geteuid()) + " in the last minute.";
    const std::string refusedSuffix = "clients of user 65534 in the last minute.";
    // The result of WaitUntil is not checked here; the EXPECTs below report a shortfall.
    zxtest::WaitUntil(
        [&] { return counted(tooLongSuffix) == kTries - 1 && (!otherUser || counted(refusedSuffix) == kTries - 1); },
        5000);
    EXPECT_EQ(counted(tooLongSuffix), static_cast<unsigned long>(kTries - 1));
    EXPECT_EQ(LinesStartingWith(log, tooLongFirst).size(), 1u);
    if (otherUser) {
        EXPECT_EQ(counted(refusedSuffix), static_cast<unsigned long>(kTries - 1));
        EXPECT_EQ(LinesStartingWith(log, refusedFirst).size(), 1u);
    }
    // Bounded whatever the timing: the first line and a few counts per kind.
    EXPECT_LE(log.Lines().size(), otherUser ? 8u : 4u) << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(pipe.Stop());
}

// A stop within the window does not lose what was only counted: the counts
// held are written as the pipe stops.
TEST_F(StatusPipeTest, CountsHeldInTheCurrentWindowAreWrittenAtTheStop)
{
    cryptotest::CCaptureLog log;
    const std::string name = UniquePipeName();
    CPipeServerThread pipe(&log);
    // With a 10-minute window, no count can be written because time has passed. The count line can
    // only come from Stop.
    pipe.SetSummaryWindow(std::chrono::minutes(10));
    ASSERT_TRUE(pipe.Start(name));
    std::string tooLong = kAppName;
    tooLong.resize(5000, 'x');
    // Three refusals: the first gets the full line, and the other two are held as a count of 2.
    for (int i = 0; i < 3; ++i) {
        CPipeTestClient client(name);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send(tooLong));
        EXPECT_TRUE(client.SeesClose());
    }
    const std::string countLine = "Status pipe refused 2 more requests longer than 4096 bytes of user " +
                                  std::to_string(geteuid()) + " in the last minute.";
    // Before the stop, only the first line has been written; the count is still held.
    EXPECT_TRUE(LinesStartingWith(log, countLine).empty());
    EXPECT_TRUE(pipe.Stop());
    EXPECT_EQ(LinesStartingWith(log, "Status pipe request longer than 4096 bytes refused; connection closed.").size(),
              1u);
    EXPECT_EQ(LinesStartingWith(log, countLine).size(), 1u) << ::testing::PrintToString(log.Lines());
}

TEST(StatusPipePeer, OnlyTheServersUserOrRootMayAsk)
{
    // A peer is allowed when it is the server's user or root. A root server does not admit other
    // users: {1000, 0} is refused.
    struct {
        uid_t peer;
        uid_t server;
        bool allowed;
    } cases[] = {
        {1000, 1000, true}, {0, 1000, true}, {0, 0, true}, {1001, 1000, false}, {1000, 0, false}, {65534, 1000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPipePeerAllowed(c.peer, c.server), c.allowed) << c.peer << " asking " << c.server;
}

TEST(StatusPipeName, EncodesTheProcessIdAndCutsTo255)
{
    // These expected encodings pin EncodeProcessId's output for fixed process ids.
    EXPECT_EQ(EncodeProcessId(1234), "DCBA");
    EXPECT_EQ(EncodeProcessId(508), "HJE");
    EXPECT_EQ(EncodeProcessId(10), "JA");
    EXPECT_EQ(FullPipeName(EncodeProcessId(1050) + "_CorvanaAppDirectory"), "\\\\.\\pipe\\JEJA_CorvanaAppDirectory");
    EXPECT_EQ(FullPipeName(std::string(300, 'n')).size(), 255u);
    // The socket in the working folder's pipe folder, named as the pipe.
    const std::string path = PipeSocketPath("/srv/zentrax", EncodeProcessId(1050) + "_CorvanaAppDirectory");
    EXPECT_EQ(path, "/srv/zentrax/pipe/JEJA_CorvanaAppDirectory");
    sockaddr_un address;
    socklen_t length = 0;
    // A 255-character path does not fit sun_path, which is much shorter on Linux, so
    // MakePipeAddress refuses it rather than cutting it.
    EXPECT_FALSE(MakePipeAddress(std::string(255, 'n'), address, length));
    ASSERT_TRUE(MakePipeAddress(path, address, length));
    EXPECT_EQ(std::string(address.sun_path), path);
}

TEST(StatusPipeName, FileNameNeverLeavesThePipeFolder)
{
    // Slashes and backslashes become underscores, so no name can reach outside the pipe folder.
    // Names made only of dots, and the empty name, are replaced as the table shows. A long name is
    // cut to 246 characters, because 246 + 9 prefix characters = 255.
    struct {
        std::string name;
        std::string file;
    } cases[] = {
        {"JEJA_CorvanaAppDirectory", "JEJA_CorvanaAppDirectory"},
        {"../x", ".._x"},
        {"a\\b/c", "a_b_c"},
        {"..", "___"},
        {".", "__"},
        {"", "_"},
        {std::string(300, 'n'), std::string(246, 'n')},  // 255 with "\\.\pipe\"
    };
    for (const auto& c : cases) EXPECT_EQ(PipeFileName(c.name), c.file) << c.name;
}

// The pipe folder as the server finds it in a fresh working folder.
class PipeFolderTest : public zxtest::TempDirTest
{
protected:
    // Starts a pipe, asks it once and stops it: true when it answered.
    bool Serves(const std::string& name)
    {
        // This pipe has no query handler, and the check below expects the lone NUL from it. Serves
        // is false if Start fails, the client cannot connect, the reply differs or Stop reports
        // false.
        CPipeServerThread pipe(&log_);
        if (!pipe.Start(name))
            return false;
        CPipeTestClient client(name, 1000);
        bool answered = client.Connected() && client.Ask(kAppName) == kEmptyReply;
        return pipe.Stop() && answered;
    }
    cryptotest::CCaptureLog log_;
};

// Marks the end of the thread that answered: slow on purpose, so an owner
// that lets its thread run on is caught returning before it is gone.
std::atomic<int> g_answeringThreadsEnded{0};

// Its destructor runs when the thread that owns the thread_local ends. The 200 ms sleep makes that
// end late enough to tell a joined thread from one left running.
struct AnsweringThreadMark {
    ~AnsweringThreadMark()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++g_answeringThreadsEnded;
    }
};

void AnswerNothingAndMarkTheThread(const char*, char* reply, std::size_t capacity)
{
    // The thread_local is constructed on the first call in the answering thread; naming it in
    // (void) makes sure it is used and so created.
    thread_local AnsweringThreadMark mark;
    (void)mark;
    // Writes only when the buffer has room, and leaves an empty string as the whole reply.
    if (capacity > 0)
        reply[0] = '\0';
}

// With a stop wait of 0, Stop returns before the thread has ended. The count of 1 after the scope
// shows that the CPipeServerThread destructor waited for the thread. A thread still running would
// leave the count at 0 for another 200 ms.
TEST_F(PipeFolderTest, ThreadThatOverrunsTheStopWaitIsJoinedByItsOwner)
{
    g_answeringThreadsEnded = 0;
    const std::string name = UniquePipeName();
    {
        CPipeServerThread pipe(&log_);
        pipe.SetCallback(&AnswerNothingAndMarkTheThread);
        // No time to end within the stop wait: Stop leaves the thread to its
        // owner.
        pipe.SetStopWait(0);
        ASSERT_TRUE(pipe.Start(name));
        CPipeTestClient client(name, 1000);
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(client.Ask(kAppName), kEmptyReply);
        pipe.Stop();
    }
    EXPECT_EQ(g_answeringThreadsEnded.load(), 1);
}

TEST_F(PipeFolderTest, StaleSocketOfADeadServerIsReplacedAndTheSocketGoesAtStop)
{
    const std::string name = "DCBA_CorvanaAppDirectory";
    // Created with the mode the server accepts, so only the stale socket is unusual here.
    ASSERT_EQ(mkdir("pipe", 0700), 0);
    // A socket file nobody listens on any more, as a killed server leaves it.
    sockaddr_un address;
    socklen_t length = 0;
    ASSERT_TRUE(MakePipeAddress(PathOf("pipe/" + name), address, length));
    int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    // The socket is bound and closed without listen, so the file stays behind and connects to it
    // are refused.
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), length), 0);
    close(stale);
    ASSERT_EQ(access(PathOf("pipe/" + name).c_str(), F_OK), 0);

    // The server has to replace the dead socket to answer. After Stop, the file is gone, and no
    // line was logged for any of it.
    EXPECT_TRUE(Serves(name)) << ::testing::PrintToString(log_.Lines());
    EXPECT_NE(access(PathOf("pipe/" + name).c_str(), F_OK), 0);
    EXPECT_TRUE(log_.Lines().empty()) << ::testing::PrintToString(log_.Lines());
}

struct FolderCase {
    const char* name;
    // prepare runs in the working folder, which is why the cases use relative paths. why is the
    // reason text expected after the fixed prefix of the refusal line.
    std::function<void(const std::string& dir)> prepare;
    std::string why;
};

void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnsafePipeFolderTable : public PipeFolderTest, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P(UnsafePipeFolderTable, IsRefusedWithALogLineAndNoSocket)
{
    const FolderCase& c = GetParam();
    // Only the ownership case needs chown to another user, so it is recognised by its reason text
    // and skipped without root.
    if (c.why.find("belongs to user") != std::string::npos && geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder away";
    c.prepare(Dir());
    CPipeServerThread pipe(&log_);
    // Start still succeeds because the folder is checked on the thread. That thread logs exactly
    // one line and ends, and Stop reports that it did not serve.
    ASSERT_TRUE(pipe.Start("DCBA_CorvanaAppDirectory"));
    // The thread ends without serving.
    EXPECT_FALSE(pipe.Stop());
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Status pipe folder pipe refused: " + c.why});
    EXPECT_NE(access(PathOf("pipe/DCBA_CorvanaAppDirectory").c_str(), F_OK), 0);
    // For the symbolic-link case, no socket may appear in the link's target either.
    EXPECT_NE(access(PathOf("target/DCBA_CorvanaAppDirectory").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafePipeFolderTable,
                         ::testing::Values(FolderCase{"OpenToOthers",
                                                      [](const std::string&) {
                                                          ASSERT_EQ(mkdir("pipe", 0755), 0);
                                                          // The explicit chmod sets 0755 exactly, because
                                                          // mkdir's mode is reduced by the umask.
                                                          ASSERT_EQ(chmod("pipe", 0755), 0);
                                                      },
                                                      "its mode is 0755, not 0700"},
                                           FolderCase{"SymbolicLinkToAnOwnerOnlyFolder",
                                                      [](const std::string& dir) {
                                                          ASSERT_EQ(mkdir("target", 0700), 0);
                                                          ASSERT_EQ(symlink((dir + "/target").c_str(), "pipe"), 0);
                                                      },
                                                      "it is a symbolic link or not a folder"},
                                           FolderCase{"AFileInItsPlace",
                                                      [](const std::string&) { zxtest::WriteAll("pipe", "x"); },
                                                      "it is a symbolic link or not a folder"},
                                           FolderCase{"OwnedByAnotherUser",
                                                      [](const std::string&) {
                                                          ASSERT_EQ(mkdir("pipe", 0700), 0);
                                                          ASSERT_EQ(chown("pipe", 65534, 65534), 0);
                                                      },
                                                      "it belongs to user 65534, not to the server's user 0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusPipeReplies, LongTextsAreCutToTheBuffer)
{
    CStatusSnapshot status;
    status.SetTitle(std::string(5000, 't'));
    // The caption is cut to 4095 characters, leaving the last byte of the 4096-byte buffer for the
    // NUL.
    EXPECT_EQ(StatusPipeReply(status,
                              "COMMAND\x1E"
                              "APP CAPTION",
                              4096),
              std::string(4095, 't'));

    // Lines are kept whole while the text, separators included, stays
    // shorter than the buffer.
    const std::string a(2047, 'a'), b(2047, 'b'), c(2048, 'c');
    // a + US + b is 2047 + 1 + 2047 = 4095, shorter than 4096, so both lines are kept. Adding US
    // and x would make 4097, so x is dropped.
    status.SetTrafficLines({a, b, "x"});
    EXPECT_EQ(StatusPipeReply(status,
                              "COMMAND\x1E"
                              "APP VIEW",
                              4096),
              a + '\x1F' + b);
    // a + US + c is 2047 + 1 + 2048 = 4096, which is not shorter than the buffer, so c is left out
    // and only a remains.
    status.SetTrafficLines({a, c, "x"});
    EXPECT_EQ(StatusPipeReply(status,
                              "COMMAND\x1E"
                              "APP VIEW",
                              4096),
              a);
    // A first line of 4096 characters does not fit on its own. Lines are left out whole, never
    // cut, so the reply is empty.
    status.SetTrafficLines({std::string(4096, 'z'), "x"});
    EXPECT_EQ(StatusPipeReply(status,
                              "COMMAND\x1E"
                              "APP VIEW",
                              4096),
              "");
}

TEST(StatusPipeReplies, MissingRequestOrBufferGivesNothing)
{
    char reply[8] = "garbage";
    // A null status still clears the reply buffer, so the garbage is not sent back.
    OnStatusPipeQuery(nullptr,
                      "COMMAND\x1E"
                      "APP NAME",
                      reply, sizeof reply);
    EXPECT_EQ(reply[0], '\0');
    std::memcpy(reply, "garbage", 8);
    CStatusSnapshot status;
    EXPECT_EQ(StatusPipeReply(status, nullptr, 4096), "");
    // With a null buffer the call must return without writing anything.
    OnStatusPipeQuery(&status,
                      "COMMAND\x1E"
                      "APP NAME",
                      nullptr, 4096);  // no buffer: nothing to write
}

TEST(StatusPipeThread, StopBeforeStartReportsFalse)
{
    CPipeServerThread pipe;
    // Stop reports whether the thread served, and a pipe that was never started has not.
    EXPECT_FALSE(pipe.Stop());
}

TEST(StatusPipeThread, NameInUseEndsTheThreadWithALogLine)
{
    cryptotest::CCaptureLog log;
    const std::string name = UniquePipeName();
    CPipeServerThread first(&log), second(&log);
    ASSERT_TRUE(first.Start(name));
    CPipeTestClient client(name);
    ASSERT_TRUE(client.Connected());
    // Start succeeds because the name is opened on the thread. The failure shows up only in the
    // log and in Stop's result.
    ASSERT_TRUE(second.Start(name));
    // The second cannot open the taken name: its thread ends, and Stop says
    // it did not serve.
    EXPECT_FALSE(second.Stop());
    bool logged = false;
    for (const std::string& line : log.Lines())
        logged |= line.rfind("Status pipe \\\\.\\pipe\\" + name + " could not be opened: ", 0) == 0;
    EXPECT_TRUE(logged);
    // The first pipe, which holds the name, is not affected by the failed second one.
    EXPECT_TRUE(first.Stop());
}

// The controller in managed mode with the server's real parts: the pipe
// starts under the process's name and answers from the controller, and no
// pipe failure is logged any more.
class ManagedStartupTest : public AppFixture
{
};

TEST_F(ManagedStartupTest, RealPipeStartsAndAnswersWithoutAFailureLine)
{
    Journal journal;
    CJournalView view(journal);
    // Managed mode with the process's own interface parts, so the pipe is the one the controller
    // itself starts.
    auto controller =
        std::make_unique<CInterfaceController>(view, ProcessInterfaceParts(), RunModes{true, true}, *parms_, *log_);
    // The default parameters stop the start after the pipe.
    controller->StartInterfaces();
    controller->ShowOffline();
    for (const std::string& line : LogEntries())
        EXPECT_EQ(line.find("Failed to initialize Pipe Server"), std::string::npos) << line;

    // The controller names its pipe after this process's id, so the test builds the same name to
    // reach it.
    const std::string name = EncodeProcessId(static_cast<unsigned long>(getpid())) + "_CorvanaAppDirectory";
    CPipeTestClient client(name);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask(kAppName), kAppNameReply);
    EXPECT_EQ(client.Ask(Bytes("COMMAND\x1E"
                               "APP CAPTION\0",
                               20)),
              std::string(view.title) + '\0');
    EXPECT_EQ(view.title.rfind("Zentrax ", 0), 0u) << view.title;

    // Closing stops the pipe with the interfaces; the client is let go.
    EXPECT_EQ(controller->QueryStop(), kMayClose);
    EXPECT_TRUE(client.SeesClose());
    controller.reset();
}

}  // namespace
}  // namespace apptest
