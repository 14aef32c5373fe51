#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/IniFile.h"
#include "platform/SystemError.h"

using zxtest::ReadAll;

TEST(TextMode, WritingTurnsEachNewlineIntoCrLf)
{
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"", ""},
        {"a\nb\n", "a\r\nb\r\n"},
        {"ends with crlf\r\n", "ends with crlf\r\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"no newline", "no newline"},
    };
    for (const auto& c : cases) EXPECT_EQ(zx::ToTextMode(c.text), c.bytes) << c.text;
}

TEST(TextMode, ReadingDropsTheCrBeforeEachNewline)
{
    struct Case {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {"x\r\r\n", "x\r\n"},  // what writing a CR LF text stores reads back as that text
        {"lone\rcr", "lone\rcr"}, {"unix\n", "unix\n"}, {"trailing\r", "trailing\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(zx::FromTextMode(c.bytes), c.text) << c.bytes;
}

TEST(Paths, BackslashIsASeparator)
{
    EXPECT_EQ(zx::NativePath("CORVANA_LOGS\\KPX12312025.log"), "CORVANA_LOGS/KPX12312025.log");
    EXPECT_EQ(zx::NativePath("PARAM_LOADS\\a\\b"), "PARAM_LOADS/a/b");
}

class FilesTest : public zxtest::TempDirTest
{
};

TEST_F(FilesTest, AtomicReplaceWritesExactBytesWithModeAndLeavesNoTemporary)
{
    std::string err;
    ASSERT_TRUE(zx::WriteFileAtomic("state.dat", "old", 0600, &err)) << err;
    ASSERT_TRUE(zx::WriteTextFileAtomic("state.dat", "0042\n", 0600, &err)) << err;
    EXPECT_EQ(ReadAll("state.dat"), "0042\r\n");
    struct stat st {
    };
    ASSERT_EQ(stat("state.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(".")) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1);

    std::string text;
    ASSERT_TRUE(zx::ReadOwnTextFile("state.dat", &text, &err, 64));
    EXPECT_EQ(text, "0042\n");
}

TEST_F(FilesTest, AtomicReplaceIntoMissingFolderFailsWithText)
{
    std::string err;
    EXPECT_FALSE(zx::WriteFileAtomic("nofolder\\x.dat", "1", 0600, &err));
    EXPECT_NE(err.find("nofolder/x.dat"), std::string::npos) << err;
    std::string text;
    EXPECT_FALSE(zx::ReadOwnTextFile("missing.dat", &text, &err, 64));
    EXPECT_FALSE(err.empty());
}

TEST_F(FilesTest, SeveralFilesAreReplacedTogetherOrNoneWhenOneCannotBeWritten)
{
    std::string err;
    std::size_t failed = 99;
    ASSERT_TRUE(zx::WriteFilesAtomic({{"a.dat", "1\r\r\n"}, {"b.dat", "2\r\r\n"}}, 0600, &failed, &err)) << err;
    EXPECT_EQ(ReadAll("a.dat"), "1\r\r\n");
    EXPECT_EQ(ReadAll("b.dat"), "2\r\r\n");

    // The second cannot be written: the first keeps its old bytes too, and
    // no temporary file stays behind.
    EXPECT_FALSE(zx::WriteFilesAtomic({{"a.dat", "3\r\r\n"}, {"nofolder\\b.dat", "4"}}, 0600, &failed, &err));
    EXPECT_EQ(failed, 1u);
    EXPECT_NE(err.find("nofolder/b.dat"), std::string::npos) << err;
    EXPECT_EQ(ReadAll("a.dat"), "1\r\r\n");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(".")) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 2);
    struct stat st {
    };
    ASSERT_EQ(stat("b.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The one whole-file read: exact bytes, the errno and the step of a failure,
// the bytes left alone on failure, and with regularOnly nothing but a regular
// file (a fifo without a writer fails at once instead of hanging or reading
// as empty, a link is not followed).
TEST_F(FilesTest, WholeFileReadTellsTheCauseAndTheStepOfAFailure)
{
    const std::string content("key\r\n\0bytes", 11);
    zxtest::WriteAll("file", content);
    ASSERT_EQ(::mkdir("folder", 0700), 0);
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    ASSERT_EQ(::symlink("file", "link"), 0);
    // 64 GB that take no room on the disk: a reader that believes the size
    // (or reads it all) takes the process's memory with it.
    const int huge = ::open("huge", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(huge, 0);
    ASSERT_EQ(::ftruncate(huge, off_t{64} << 30), 0);
    ::close(huge);
    struct Case {
        const char* path;
        bool regularOnly;
        int error;
        zx::FileReadStep step;
        std::size_t maxBytes = zx::kNoFileSizeLimit;
    };
    const Case cases[] = {
        {"file", true, 0, zx::FileReadStep::Read},
        {"file", false, 0, zx::FileReadStep::Read},
        {"missing", true, ENOENT, zx::FileReadStep::Open},
        {"folder", true, EISDIR, zx::FileReadStep::Read},
        {"folder", false, EISDIR, zx::FileReadStep::Read},
        {"fifo", true, EINVAL, zx::FileReadStep::Read},
        {"link", true, ELOOP, zx::FileReadStep::Open},
        {"link", false, 0, zx::FileReadStep::Read},
        // Up to the limit is read; one byte more is refused.
        {"file", true, 0, zx::FileReadStep::Read, 11},
        {"file", true, EFBIG, zx::FileReadStep::Read, 10},
        {"file", false, EFBIG, zx::FileReadStep::Read, 10},
        {"huge", true, EFBIG, zx::FileReadStep::Read, 65536},
        {"huge", false, EFBIG, zx::FileReadStep::Read, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.regularOnly ? " regular only" : " any file") + " limit " +
                     std::to_string(c.maxBytes));
        std::string bytes = "untouched";
        zx::FileReadStep step = zx::FileReadStep::Open;
        EXPECT_EQ(zx::ReadWholeFile(c.path, &bytes, c.regularOnly, &step, c.maxBytes), c.error);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(bytes, c.error == 0 ? content : std::string("untouched"));
    }
}

// An operator may hand a parameter text over a pipe: the read by file name
// takes whatever the writer sends until it closes.
TEST_F(FilesTest, ReadByFileNameTakesAPipe)
{
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    std::thread writer([] {
        const int fd = ::open("pipe", O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t ignored = ::write(fd, "PARM\r\n", 6);
            (void)ignored;
            ::close(fd);
        }
    });
    std::string bytes;
    std::string err;
    EXPECT_TRUE(zx::ReadFileBytes("pipe", &bytes, 64, &err)) << err;
    writer.join();
    EXPECT_EQ(bytes, "PARM\r\n");
}

// A pipe has no size to look at: the limit holds on what is read, and the
// reader stops one byte past it, however much the writer has to send.
TEST_F(FilesTest, SizeLimitHoldsOnWhatIsReadFromAPipe)
{
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    // The writer ends once the reader has gone (EPIPE, not the signal).
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([] {
        const int fd = ::open("pipe", O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            const std::string block(4096, 'x');
            for (int i = 0; i < 64; ++i)
                if (::write(fd, block.data(), block.size()) < 0)
                    break;
            ::close(fd);
        }
    });
    std::string bytes = "untouched";
    const int e = zx::ReadWholeFile("pipe", &bytes, false, nullptr, 10000);
    writer.join();
    EXPECT_EQ(e, EFBIG);
    EXPECT_EQ(bytes, "untouched");
}

TEST_F(FilesTest, ExclusiveAppendFailsWhileAnotherOpenerHoldsTheFile)
{
    int holder = open("held.log", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    zx::CTextFile f;
    EXPECT_FALSE(f.OpenAppend("held.log", true));
    EXPECT_TRUE(f.OpenAppend("held.log", false));
    f.Close();
    close(holder);
    ASSERT_TRUE(f.OpenAppend("held.log", true));
    EXPECT_TRUE(f.Write("a\n"));
    EXPECT_TRUE(f.Write("b\n"));
    f.Close();
    EXPECT_EQ(ReadAll("held.log"), "a\r\nb\r\n");
}

// A process that holds the lock of a temporary, as its writer does until
// the file is renamed into place, for as long as the object lives.
class LockHolder
{
public:
    explicit LockHolder(const std::string& path)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            for (;;) pause();
        }
        char ok = 'n';
        if (pid_ > 0)
            (void)!read(ready[0], &ok, 1);
        locked_ = ok == 'y';
        close(ready[0]);
        close(ready[1]);
    }
    ~LockHolder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool Locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// The start-up clean-up removes a temporary of one of the server's own files
// only once it holds its writer's lock. A process id proves nothing: a writer
// in another process namespace has an id that names no process here (or
// another one), and a server in a container of its own is process 1.
TEST_F(FilesTest, OnlyUnlockedTemporariesOfTheNamedFilesAreRemoved)
{
    ASSERT_EQ(mkdir(PathOf("keys").c_str(), 0700), 0);
    zxtest::WriteAll(PathOf("outside.dat"), "not the server's");
    enum Owner { Nobody, LiveWriter, Operator };
    struct Case {
        const char* name;
        Owner owner;
        bool removed;
    } const cases[] = {
        {"SynchroStan.dat.tmp.99998.3", Nobody, true},  // its writer died
        {"SynchroBatch.dat.tmp.1.7", Nobody, true},     // process 1 runs, but holds no lock on it
        {"SynchroStan2.dat.tmp.4194303.0", LiveWriter, false},
        {"keys/Exchange.pem.tmp.99998.0", Nobody, true},
        {"keys/Exchange.pem.tmp.99998.1", LiveWriter, false},
        {"notes.tmp.2024.12", Operator, false},
        {"zentrax-keys.ini.tmp.99998.1", Operator, false},
        {"SynchroStan.dat", Operator, false},
        {"SynchroStan.dat.tmp.5", Operator, false},
        {"SynchroStan.dat.tmp.12x.1", Operator, false},
        {"SynchroStan.dat.tmp.7.1.2", Operator, false},
        {"xSynchroStan.dat.tmp.99998.3", Operator, false},
        {"keys/Other.pem.tmp.99998.0", Operator, false},
    };
    std::vector<std::unique_ptr<LockHolder>> writers;
    for (const Case& c : cases) {
        zxtest::WriteAll(PathOf(c.name), "half written");
        if (c.owner == LiveWriter) {
            writers.push_back(std::make_unique<LockHolder>(PathOf(c.name)));
            ASSERT_TRUE(writers.back()->Locked()) << c.name;
        }
    }
    // Neither a link in a temporary's name nor a folder is removed.
    ASSERT_EQ(symlink(PathOf("outside.dat").c_str(), PathOf("SynchroBatch.dat.tmp.99998.9").c_str()), 0);
    ASSERT_EQ(mkdir(PathOf("SynchroStan.dat.tmp.99998.8").c_str(), 0700), 0);

    const std::vector<std::string> own = {"SynchroStan.dat", "SynchroStan2.dat", "SynchroBatch.dat"};
    EXPECT_EQ(zx::RemoveAbandonedTemporaries(Dir(), own), 2);
    EXPECT_EQ(zx::RemoveAbandonedTemporaries("keys", {"Exchange.pem"}), 1);
    for (const Case& c : cases) EXPECT_EQ(zx::FileExists(PathOf(c.name)), !c.removed) << c.name;
    struct stat st {
    };
    EXPECT_EQ(lstat(PathOf("SynchroBatch.dat.tmp.99998.9").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(zx::FileExists(PathOf("SynchroStan.dat.tmp.99998.8")));
    EXPECT_EQ(ReadAll(PathOf("outside.dat")), "not the server's");

    // Once its writer is gone, a live writer's file goes too.
    writers.clear();
    EXPECT_EQ(zx::RemoveAbandonedTemporaries(Dir(), own), 1);
    EXPECT_FALSE(zx::FileExists(PathOf("SynchroStan2.dat.tmp.4194303.0")));
    EXPECT_EQ(zx::RemoveAbandonedTemporaries(PathOf("no-such-folder"), own), 0);
}

// The writer holds the lock of its temporary until the rename: a clean-up
// running meanwhile (another server start in another namespace, say) never
// removes a file that is being written.
TEST_F(FilesTest, TemporaryIsLockedByItsWriterUntilItIsRenamed)
{
    std::atomic<bool> stop{false};
    std::thread cleaner([&] {
        while (!stop) zx::RemoveAbandonedTemporaries(".", {"state.dat"});
    });
    std::string err;
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string text = std::to_string(i) + "\n";
        if (!zx::WriteTextFileAtomic("state.dat", text, 0600, &err))
            ++failures;
        else
            EXPECT_EQ(ReadAll("state.dat"), zx::ToTextMode(text));
    }
    stop = true;
    cleaner.join();
    EXPECT_EQ(failures, 0) << err;
}

// Whatever is already at a temporary's name (a link planted there to a file
// elsewhere, say) is passed over for the next name, never written through.
TEST_F(FilesTest, AtomicReplaceNeverWritesThroughWhatIsAtATemporaryName)
{
    zxtest::WriteAll(PathOf("outside.dat"), "not the server's");
    // The next counts of this process's temporaries: learned from one write.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, Dir().c_str(), IN_CREATE), 0);
    ASSERT_TRUE(zx::WriteFileAtomic("state.dat", "0", 0600));
    alignas(inotify_event) char buf[4096];
    const ssize_t got = read(watch, buf, sizeof buf);
    close(watch);
    ASSERT_GT(got, 0);
    const std::string first = reinterpret_cast<const inotify_event*>(buf)->name;
    const std::string prefix = "state.dat.tmp." + std::to_string(getpid()) + ".";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const unsigned count = static_cast<unsigned>(std::stoul(first.substr(prefix.size())));
    auto plant = [&](unsigned from, unsigned n) {
        for (unsigned k = from; k < from + n; ++k)
            ASSERT_EQ(symlink(PathOf("outside.dat").c_str(), PathOf(prefix + std::to_string(k)).c_str()), 0);
    };

    plant(count + 1, 3);
    std::string err;
    ASSERT_TRUE(zx::WriteFileAtomic("state.dat", "1", 0600, &err)) << err;
    EXPECT_EQ(ReadAll("state.dat"), "1");
    EXPECT_EQ(ReadAll(PathOf("outside.dat")), "not the server's");

    // A run of names that are all taken fails the replacement.
    plant(count + 5, 40);
    errno = 0;
    EXPECT_FALSE(zx::WriteFileAtomic("state.dat", "2", 0600, &err));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadAll("state.dat"), "1");
    EXPECT_EQ(ReadAll(PathOf("outside.dat")), "not the server's");
}

// A folder that cannot be opened or synced after the renames: the new
// content may not survive a crash, so the store has failed.
int g_folderSyncError = 0;
int FailingFolderSync(const std::string&)
{
    return g_folderSyncError;
}

TEST_F(FilesTest, AFolderThatCannotBeSyncedFailsTheReplacement)
{
    ASSERT_TRUE(zx::WriteFileAtomic("a.dat", "old", 0600));
    zx::SetFolderSync(FailingFolderSync);
    for (int error : {EIO, EMFILE}) {
        SCOPED_TRACE(error);
        g_folderSyncError = error;
        std::string err;
        errno = 0;
        EXPECT_FALSE(zx::WriteFileAtomic("a.dat", "new", 0600, &err));
        EXPECT_EQ(errno, error);
        EXPECT_EQ(err, "a.dat: " + std::string(std::strerror(error)));
        std::size_t failed = 99;
        errno = 0;
        EXPECT_FALSE(zx::WriteFilesAtomic({{"a.dat", "1"}, {"b.dat", "2"}}, 0600, &failed, &err));
        EXPECT_EQ(errno, error);
        EXPECT_EQ(failed, 0u);
    }
    g_folderSyncError = 0;
    EXPECT_TRUE(zx::WriteFileAtomic("a.dat", "new", 0600));
    zx::SetFolderSync(nullptr);
    EXPECT_TRUE(zx::WriteFileAtomic("a.dat", "newer", 0600));
    EXPECT_EQ(ReadAll("a.dat"), "newer");
    // No temporary is left behind by the failures.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(".")) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 2);
}

// The daily log is appended only to the file itself: a link in its place is
// not followed.
TEST_F(FilesTest, AppendNeverFollowsALinkInTheFilesPlace)
{
    zxtest::WriteAll(PathOf("outside.log"), "kept");
    ASSERT_EQ(symlink(PathOf("outside.log").c_str(), "day.log"), 0);
    zx::CTextFile f;
    std::string err;
    EXPECT_FALSE(f.OpenAppend("day.log", true, &err));
    EXPECT_FALSE(f.OpenAppend("day.log", false, &err));
    EXPECT_NE(err.find(std::strerror(ELOOP)), std::string::npos) << err;
    EXPECT_EQ(ReadAll(PathOf("outside.log")), "kept");
}

// Nor to a fifo in its place: the open fails at once, with or
// without a reader at the other end, where waiting for one would hold the
// log's writer in open() for good.
TEST_F(FilesTest, AppendOpensNothingButARegularFile)
{
    ASSERT_EQ(::mkfifo("day.log", 0600), 0);
    const auto openWithin2s = [](const char* path, std::string* err) {
        auto done = std::make_shared<std::atomic<int>>(-1);
        std::thread opener([done, path, err] {
            zx::CTextFile f;
            *done = f.OpenAppend(path, true, err) ? 1 : 0;
        });
        for (int waited = 0; waited < 2000 && *done < 0; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (*done < 0) {
            // Still waiting for a reader: give it one so the thread ends.
            const int reader = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            opener.join();
            if (reader >= 0)
                ::close(reader);
            return std::string("still in open() after 2 s");
        }
        opener.join();
        return std::string(*done == 1 ? "opened" : "refused");
    };
    std::string err;
    EXPECT_EQ(openWithin2s("day.log", &err), "refused");
    EXPECT_EQ(err, "day.log: " + std::string(std::strerror(ENXIO)));
    const int reader = ::open("day.log", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(openWithin2s("day.log", &err), "refused");
    EXPECT_EQ(err, "day.log: " + std::string(std::strerror(EINVAL)));
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was written to it
    ::close(reader);
}

TEST_F(FilesTest, CreateFolderAcceptsExistingFolder)
{
    EXPECT_TRUE(zx::CreateFolder("CORVANA_LOGS"));
    EXPECT_TRUE(zx::CreateFolder("CORVANA_LOGS"));
    zxtest::WriteAll("plainfile", "x");
    EXPECT_FALSE(zx::CreateFolder("plainfile"));
}

TEST(IniFile, SectionsKeysCommentsAndDefaults)
{
    zx::CIniFile ini;
    ini.LoadText(
        "; comment\n[Keys]\r\nKeyFile = my-keys.ini \n# other\n[COM]\nPort1=/dev/ttyUSB0\nBad "
        "line\nCount=12\nNum=1x\n");
    EXPECT_EQ(ini.GetString("keys", "keyfile"), "my-keys.ini");
    EXPECT_EQ(ini.GetString("Com", "PORT1"), "/dev/ttyUSB0");
    EXPECT_EQ(ini.GetString("Com", "Port2", "/dev/ttyS1"), "/dev/ttyS1");
    EXPECT_EQ(ini.GetInt("COM", "Count", 0), 12);
    EXPECT_EQ(ini.GetInt("COM", "Num", 7), 7);
    EXPECT_FALSE(ini.Has("Keys", "Port1"));
}

TEST(SystemError, KnownNumberEndsWithCrLfUnknownIsEmpty)
{
    std::string t = zx::PlatformErrorText(ENOENT);
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
    EXPECT_EQ(zx::PlatformErrorText(987654), "");
}
