/*
 * Tests CKeyMaterial loading. The test key file must yield both login texts and two distinct base
 * keys. Damaged copies of it, each with one line replaced, must be refused with a reason. It also
 * checks where the key file path comes from, and that a key file given as a symbolic link is not
 * read. Files are written to relative paths in the working directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "CryptoTestSupport.h"
#include "crypto/CKeyMaterial.h"
#include "crypto/HexText.h"
#include "platform/IniFile.h"

using cryptotest::TestKeyFile;

namespace
{
class KeyMaterialTest : public zxtest::TempDirTest
{
protected:
    // The test key file with one line replaced.
    std::string WithLine(const std::string& prefix, const std::string& line)
    {
        std::string text = zxtest::ReadAll(TestKeyFile());
        // The leading newline anchors the match to a line start and stops "Mask=" from matching
        // inside "MaskA=". It also means the file's first line cannot be replaced.
        std::size_t at = text.find("\n" + prefix);
        EXPECT_NE(at, std::string::npos);
        std::size_t end = text.find('\n', at + 1);
        // Replaces the text from just after the newline up to the next one, keeping both line
        // breaks.
        text.replace(at + 1, end - at - 1, line);
        zxtest::WriteAll("keys.ini", text);
        return "keys.ini";
    }
};
}  // namespace

TEST_F(KeyMaterialTest, TestKeyFileAssemblesLoginTextsAndTheX924TestBdk)
{
    CKeyMaterial material;
    std::string err;
    ASSERT_TRUE(material.Load(TestKeyFile(), &err)) << err;
    EXPECT_EQ(material.LoginText1(), cryptotest::kLoginText1);
    EXPECT_EQ(material.LoginText2(), cryptotest::kLoginText2);
    // false selects the base key shared by the other reader kinds, which must be the standard's
    // test key; true selects a different one.
    const CDoubleKey& other = material.Bdk(false);
    EXPECT_EQ(BytesToHex(other.data(), other.size()), "0123456789ABCDEFFEDCBA9876543210");
    const CDoubleKey& infinite = material.Bdk(true);
    EXPECT_NE(BytesToHex(infinite.data(), infinite.size()), "0123456789ABCDEFFEDCBA9876543210");
}

TEST_F(KeyMaterialTest, MissingOrMalformedFilesAreRefusedWithAReasonButNoKeyValue)
{
    CKeyMaterial material;
    std::string err;
    EXPECT_FALSE(material.Load("no-such-file.ini", &err));
    EXPECT_FALSE(err.empty());

    // Every mask byte 1 leaves an empty login text.
    std::string allOnes;
    // Builds 120 digits, which are 60 mask bytes of 1.
    for (int i = 0; i < 60; ++i) allOnes += "01";
    struct Case {
        const char* prefix;
        std::string line;
    } cases[] = {
        {"Text1=", "Text1=tooShort"},
        {"Text2=", "Text2=" + std::string(61, 'x')},
        {"Mask=", "Mask=00"},
        {"Mask=", "Mask=" + std::string(119, '0') + "g"},
        {"MaskA=", "MaskA=" + std::string(114, '0')},
        {"MaskB=", "MaskB=" + std::string(118, '0') + "01"},  // selects 59: odd
        {"OtherPieceA=", "OtherPieceA=" + std::string(58, 'Z')},
        {"InfinitePieceB=", "InfinitePieceB=" + std::string(60, 'a')},
        {"Mask=", "Mask=" + allOnes},
    };
    // The same object is reused. After each failed Load it must report not loaded, and the reason
    // must not contain the test base key's first half in hex. The 59 for MaskB comes from 60 mask
    // bytes with one of them equal to 1, which drops one character.
    for (const Case& c : cases) {
        std::string path = WithLine(c.prefix, c.line);
        err.clear();
        EXPECT_FALSE(material.Load(path, &err)) << c.line;
        EXPECT_FALSE(material.IsLoaded());
        EXPECT_EQ(err.find("0123456789ABCDEF"), std::string::npos);
        EXPECT_FALSE(err.empty()) << c.line;
    }
}

TEST_F(KeyMaterialTest, ThePathComesFromTheSettingsFileOrTheDefault)
{
    // With no settings file present, the default path is returned.
    zx::ReloadSettings();
    EXPECT_EQ(CKeyMaterial::ConfiguredPath(), "zentrax-keys.ini");
    zxtest::WriteAll("zentrax.ini", "[Crypto]\nKeyFile=conf/site-keys.ini\n");
    zx::ReloadSettings();
    EXPECT_EQ(CKeyMaterial::ConfiguredPath(), "conf/site-keys.ini");
    // Removing the file and reloading restores the default for the tests that follow.
    std::remove("zentrax.ini");
    zx::ReloadSettings();
}

// Key material comes from the key file itself: a link in its place (to keys
// someone else chose) is not followed, nor is the file a link points to read
// under the key file's name.
TEST_F(KeyMaterialTest, KeyFileThatIsALinkIsNotRead)
{
    // POSIX symlink returns 0 on success. The link sits in the working directory and points at a
    // readable, valid key file.
    ASSERT_EQ(symlink(TestKeyFile().c_str(), "linked-keys.ini"), 0);
    CKeyMaterial material;
    std::string err;
    EXPECT_FALSE(material.Load("linked-keys.ini", &err));
    // The reason names the link's path.
    EXPECT_NE(err.find("linked-keys.ini"), std::string::npos) << err;
    EXPECT_FALSE(material.IsLoaded());
    // The target itself loads, so the refusal comes from the link and not from the file's
    // contents.
    EXPECT_TRUE(material.Load(TestKeyFile(), &err)) << err;
}
