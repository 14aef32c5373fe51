/*
 * Tests the command that applies a parameter reply file. Each case writes a reply into the
 * fixture's folder and runs `RunApplyParameters` against a fresh `CParmSettingsStore`, with its
 * output and errors captured in two string streams. It then checks the exit code, the exact
 * messages, the stored file's text and mode, a reload of the store, and the log. A good reply is
 * stored, and a refused or unreadable one leaves the store as it was, with exit code 1.
 */
#include "config/ApplyParameters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "ParmStoreFixture.h"
#include "ParmTestData.h"
#include "config/CParmSettingsStore.h"
#include "platform/Files.h"

namespace
{

class ApplyParametersTest : public parmtest::ParmStoreFixture
{
protected:
    // One run of the command in a fresh process: a new, empty holder.
    int Run(const std::string& file)
    {
        // Clears both streams so that each run's checks see only that run's output; in the
        // refused-reply loop they would otherwise hold text from earlier runs.
        out_.str("");
        err_.str("");
        // A new store on each run, so nothing held in memory from an earlier run can make a check
        // pass.
        CParmSettingsStore store(kParmStoreFileName, Log());
        return RunApplyParameters(store, file, out_, err_);
    }
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(ApplyParametersTest, AppliesAReplyFileAndStoresIt)
{
    // Saved by an editor: a line break at the end.
    zxtest::WriteAll(PathOf("reply.txt"), parmtest::GoodReply() + "\r\n");
    EXPECT_EQ(Run("reply.txt"), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    // The reply was written with a trailing "\r\n", yet the stored Parms line equals the plain
    // text, so the line break is not kept.
    EXPECT_EQ(StoreFile(), "Version=5.16\nParms=" + parmtest::kGoodText + "\n");
    struct stat st {
    };
    ASSERT_EQ(stat(kParmStoreFileName, &st), 0);
    // Masked to the permission bits: only the owner may read and write the store.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string out = out_.str();
    // Both files by their full paths: the operator sees where the command
    // read and wrote, whatever folder it ran in.
    EXPECT_EQ(out.rfind("Parameters from " + Dir() + "/reply.txt applied and stored in " + Dir() +
                            "/zentrax-parms.dat. A running server uses them from its next start.\nParam "
                            "Settings:\nVer=2\n",
                        0),
              0u)
        << out;
    // The password parameter is printed as asterisks, and its value appears neither here nor in
    // the log.
    EXPECT_NE(out.find("No.8 QVIX CLIENT/SERVER PASSWORD.AN2.0.12.********\n"), std::string::npos);
    EXPECT_EQ(out.find("s3cret"), std::string::npos);

    // The next start of the server reads the applied set.
    CParmSettingsStore next(kParmStoreFileName, Log());
    ASSERT_TRUE(next.LoadAtStartup());
    EXPECT_EQ(next.GetCopy().ToString(), parmtest::kGoodText);

    std::string log = LogText();
    EXPECT_NE(log.find("Param Settings applied from reply.txt"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(ApplyParametersTest, RefusedReplyLeavesTheStoreAndExitsWithOne)
{
    zxtest::WriteAll(PathOf("good.txt"), parmtest::GoodReply());
    // A good apply first gives a store whose unchanged bytes each refused case is checked against.
    ASSERT_EQ(Run("good.txt"), 0) << err_.str();
    std::string stored = StoreFile();

    struct Case {
        std::string reply;
        std::string error;
    } cases[] = {
        {parmtest::ReplyWith(4, "4=P|NS1|1|2|5"),
         "Parameter Parsing Error: Parm#: 4 failed to Validate (2) [P|NS1|1|2|5]\n"},
        {parmtest::ReplyWith(6, "07=P|YN1|0|0|N"),
         "Parameter Parsing Error: Parm#: 7 is given twice (keys [07] and [7]).\n"},
        {parmtest::GoodReply() + "\x1C"
                                 "510=E|1|2|3|BAD TERMINAL",
         "Error(RUVO): BAD TERMINAL\n"},
        {"", "Parameter Parsing Error: Expected 24 Parms Got 0\n"},
        {"no parameter reply here\n", "Parameter Parsing Error: Expected 24 Parms Got 0\n"},
    };
    // After the cause, the reply by its full path and the store left as it
    // was, whatever folder the command ran in.
    const std::string named = "The parameter reply " + Dir() + "/bad.txt is refused; the parameter store " + Dir() +
                              "/zentrax-parms.dat is unchanged.\n";
    for (const Case& c : cases) {
        zxtest::WriteAll(PathOf("bad.txt"), c.reply);
        // The path is given relatively, but the error names it in full, Dir() + "/bad.txt".
        EXPECT_EQ(Run("./bad.txt"), 1);
        EXPECT_EQ(err_.str(), c.error + named);
        EXPECT_EQ(out_.str(), "");
        EXPECT_EQ(StoreFile(), stored);
    }
    // The log names the reply as it was given, "./bad.txt", not by its full path.
    EXPECT_NE(LogText().find("Param Settings reply from ./bad.txt refused: Error(RUVO): BAD TERMINAL"),
              std::string::npos);
}

TEST_F(ApplyParametersTest, UnreadableFileIsReportedByItsFullPath)
{
    EXPECT_EQ(Run("no-such-reply.txt"), 1);
    EXPECT_EQ(err_.str(),
              "Cannot read the parameter reply file: " + Dir() + "/no-such-reply.txt: No such file or directory\n");
    // A failed read creates no store file.
    EXPECT_FALSE(zx::FileExists(kParmStoreFileName));
    ASSERT_EQ(mkdir(PathOf("folder").c_str(), 0700), 0);
    // "./folder/../folder" is reported as Dir() + "/folder", the resolved path.
    EXPECT_EQ(Run("./folder/../folder"), 1);
    EXPECT_EQ(err_.str(), "Cannot read the parameter reply file: " + Dir() + "/folder: Is a directory\n");
}

TEST_F(ApplyParametersTest, StoreFailureNamesItsCause)
{
    zxtest::WriteAll(PathOf("reply.txt"), parmtest::GoodReply());
    // The folder does not exist, so the write fails. The store's own message gives the path as
    // passed, and the last line gives it in full.
    CParmSettingsStore store("missing-folder/zentrax-parms.dat", Log());
    EXPECT_EQ(RunApplyParameters(store, "reply.txt", out_, err_), 1);
    EXPECT_EQ(err_.str(),
              "Unable to Store Param Settings!\nParam Settings could not be stored: "
              "missing-folder/zentrax-parms.dat: No such file or directory\nThe parameter store " +
                  Dir() + "/missing-folder/zentrax-parms.dat is unchanged.\n");
}

TEST_F(ApplyParametersTest, ProcessWideEntryPointUsesTheWorkingFolder)
{
    zxtest::WriteAll(PathOf("reply.txt"), parmtest::GoodReply());
    // This overload takes no store: it writes in the working folder, and afterwards the
    // process-wide store holds the applied set.
    EXPECT_EQ(RunApplyParameters("reply.txt", out_, err_), 0) << err_.str();
    EXPECT_EQ(StoreFile(), "Version=5.16\nParms=" + parmtest::kGoodText + "\n");
    EXPECT_EQ(GetParmSettingsStore().GetCopy().ToString(), parmtest::kGoodText);
}

}  // namespace
