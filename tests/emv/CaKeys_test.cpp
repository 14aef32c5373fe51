// The built-in CA public keys against the card schemes' published key file,
// of which the repository keeps its own copy beside this test: same keys in
// the same order, and every check value recomputed as SHA-1
// over RID, index, modulus and exponent taken as bytes.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emv/BuiltInCaKeys.h"

namespace
{

const std::string kKeyFile = std::string(ZX_SOURCE_DIR) + "/tests/emv/emv-ca-keys.tsv";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rows of the key file after its header line, split at tabs.
std::vector<std::vector<std::string>> KeyRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (header || line.empty()) {
            header = false;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) {
            fields.push_back(cell);
        }
        rows.push_back(fields);
    }
    return rows;
}

// Bytes of a hex text; false on an odd length or a non-hex character.
bool HexToBytes(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1 ||
            hex.substr(i, 2).find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return false;
        }
        bytes += static_cast<char>(value);
    }
    return true;
}

std::string Sha1Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr), 1);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

TEST(CaKeys, BuiltInKeysAreThoseOfThePublishedFile)
{
    const auto rows = KeyRows(ReadFile(kKeyFile));
    const auto& keys = BuiltInCaKeys();
    ASSERT_EQ(rows.size(), 8u) << kKeyFile;
    ASSERT_EQ(keys.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 6u) << "row " << i;
        EXPECT_EQ(keys[i].Rid, rows[i][0]) << i;
        EXPECT_EQ(keys[i].KeyIndex, rows[i][1]) << i;
        EXPECT_EQ(keys[i].Modulus, rows[i][2]) << i;
        EXPECT_EQ(keys[i].Exponent, rows[i][3]) << i;
        EXPECT_EQ(keys[i].CheckValue, rows[i][4]) << i;
        EXPECT_EQ(keys[i].ExpiryDate, rows[i][5]) << i;
    }
}

TEST(CaKeys, EveryCheckValueIsTheSha1OfRidIndexModulusAndExponent)
{
    for (const CCaPublicKey& key : BuiltInCaKeys()) {
        std::string bytes;
        ASSERT_TRUE(HexToBytes(key.Rid + key.KeyIndex + key.Modulus + key.Exponent, bytes)) << key.Rid;
        EXPECT_EQ(Sha1Hex(bytes), key.CheckValue) << key.Rid << " " << key.KeyIndex;
    }
}

}  // namespace
