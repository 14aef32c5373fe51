#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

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
    ASSERT_TRUE(zx::ReadTextFile("state.dat", &text, &err));
    EXPECT_EQ(text, "0042\n");
}

TEST_F(FilesTest, AtomicReplaceIntoMissingFolderFailsWithText)
{
    std::string err;
    EXPECT_FALSE(zx::WriteFileAtomic("nofolder\\x.dat", "1", 0600, &err));
    EXPECT_NE(err.find("nofolder/x.dat"), std::string::npos) << err;
    std::string text;
    EXPECT_FALSE(zx::ReadTextFile("missing.dat", &text, &err));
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
// as empty).
TEST_F(FilesTest, WholeFileReadTellsTheCauseAndTheStepOfAFailure)
{
    const std::string content("key\r\n\0bytes", 11);
    zxtest::WriteAll("file", content);
    ASSERT_EQ(::mkdir("folder", 0700), 0);
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    struct Case {
        const char* path;
        bool regularOnly;
        int error;
        zx::FileReadStep step;
    };
    const Case cases[] = {
        {"file", true, 0, zx::FileReadStep::Read},         {"file", false, 0, zx::FileReadStep::Read},
        {"missing", true, ENOENT, zx::FileReadStep::Open}, {"folder", true, EISDIR, zx::FileReadStep::Read},
        {"folder", false, EISDIR, zx::FileReadStep::Read}, {"fifo", true, EINVAL, zx::FileReadStep::Read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.regularOnly ? " regular only" : " any file"));
        std::string bytes = "untouched";
        zx::FileReadStep step = zx::FileReadStep::Open;
        EXPECT_EQ(zx::ReadWholeFile(c.path, &bytes, c.regularOnly, &step), c.error);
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
    EXPECT_TRUE(zx::ReadFileBytes("pipe", &bytes, &err)) << err;
    writer.join();
    EXPECT_EQ(bytes, "PARM\r\n");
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

TEST_F(FilesTest, TemporariesOfWritersThatDiedAreRemovedOthersStay)
{
    // A process that has ended: its id names no process now.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string deadTmp = "SynchroStan.dat.tmp." + std::to_string(dead) + ".3";
    const std::string ownTmp = "SynchroStan.dat.tmp." + std::to_string(getpid()) + ".0";
    const std::string liveTmp = "SynchroBatch.dat.tmp.1.7";  // init runs
    const char* const others[] = {"SynchroStan.dat", "notes.tmp.txt", "a.tmp.12x.1", "b.tmp.5"};
    for (const std::string& name : {deadTmp, ownTmp, liveTmp}) zxtest::WriteAll(PathOf(name), "1\r\r\n");
    for (const char* name : others) zxtest::WriteAll(PathOf(name), "x");
    ASSERT_EQ(mkdir(PathOf("keys").c_str(), 0700), 0);
    zxtest::WriteAll(PathOf("keys/K.pem.tmp." + std::to_string(dead) + ".0"), "half a key");

    EXPECT_EQ(zx::RemoveAbandonedTemporaries(Dir()), 1);
    EXPECT_EQ(zx::RemoveAbandonedTemporaries("keys"), 1);
    EXPECT_FALSE(zx::FileExists(PathOf(deadTmp)));
    EXPECT_FALSE(zx::FileExists(PathOf("keys/K.pem.tmp." + std::to_string(dead) + ".0")));
    for (const std::string& name : {ownTmp, liveTmp}) EXPECT_TRUE(zx::FileExists(PathOf(name))) << name;
    for (const char* name : others) EXPECT_TRUE(zx::FileExists(PathOf(name))) << name;
    EXPECT_EQ(zx::RemoveAbandonedTemporaries(PathOf("no-such-folder")), 0);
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
