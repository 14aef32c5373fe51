#pragma once
// Shared by the intake tests: a temporary working folder whose merchant
// parameters are the process-wide store's (set through the real store, file
// and all), and key=value records built from "Key=Value" strings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ParmTestSupport.h"
#include "TestSupport.h"
#include "config/CParmSettings.h"
#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "crypto/CCryptoProvider.h"
#include "foundation/Controls.h"
#include "tools/clientcrypto/ClientCrypto.h"
#include "transaction/CRequest.h"

namespace intaketest
{

using Items = std::vector<std::string>;

// The items joined by FS, as a decrypted request body.
inline std::string Record(const Items& items)
{
    std::string record;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            record += kFS;
        }
        record += items[i];
    }
    return record;
}

// `base` without the items of the keys in `drop`, then `add` appended: a
// later item overrides an earlier one with the same key.
inline Items Vary(const Items& base, const Items& drop, const Items& add)
{
    Items items;
    for (const std::string& item : base) {
        const std::string key = item.substr(0, item.find('='));
        bool dropped = false;
        for (const std::string& d : drop) {
            dropped = dropped || d == key;
        }
        if (!dropped) {
            items.push_back(item);
        }
    }
    items.insert(items.end(), add.begin(), add.end());
    return items;
}

// A request whose envelope was accepted, parsed from `items`.
inline CRequest Parse(const Items& items)
{
    CRequest request;
    request.RequestText = Record(items);
    request.Disposition = CRequest::DispProcess;
    request.ParseRequest();
    return request;
}

// The common keys of a transaction request.
inline Items TransactionBase(const std::string& tranType)
{
    return {"TStream=Transaction",  "MerchantID=494901", "ClientID=0012345",
            "TranType=" + tranType, "InvoiceNo=1001",    "RefNo=1001"};
}

inline Items Join(Items a, const Items& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class IntakeTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        zxtest::TempDirTest::SetUp();
        ::mkdir("CORVANA_LOGS", 0755);
        ASSERT_TRUE(GetParmSettingsStore().ResetToDefaults());
    }

    // Sets one merchant parameter through the store.
    void SetParm(int number, const std::string& value) { zxtest::SetMerchantParm(number, value); }
};

// The crypto provider started in the test folder, with the installation's
// key file, and session keys and bodies made the way a POS client makes them.
class CryptoIntakeTest : public IntakeTest
{
protected:
    void SetUp() override
    {
        IntakeTest::SetUp();
        // The installation's key file and a new key container in this folder.
        zxtest::WriteAll(PathOf("zentrax-keys.ini"),
                         zxtest::ReadAll(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini"));
        GetCryptoProvider().Stop();
        ASSERT_TRUE(GetCryptoProvider().Start());
    }
    void TearDown() override
    {
        GetCryptoProvider().Stop();
        IntakeTest::TearDown();
    }

    zxclient::CClientSessionKey NewKey(std::uint32_t algId = zxclient::kAlgRc4)
    {
        zxclient::CClientSessionKey key;
        std::string err;
        EXPECT_TRUE(key.Create(GetCryptoProvider().GetPublicKeyText(), algId, 128, &err)) << err;
        return key;
    }

    static std::string Body(const zxclient::CClientSessionKey& key, const std::string& plain)
    {
        std::string hex;
        EXPECT_TRUE(key.EncryptToHex(plain, &hex));
        return hex;
    }
};

// One row of a table of records and the outcome each must have.
struct ParseCase {
    const char* what;
    Items drop;
    Items add;
    int returnCode;
    int tranCode;  // 0 when refused
};

// Parses every case over `base` and checks its return code, tran code and
// disposition.
inline void RunCases(const Items& base, const std::vector<ParseCase>& cases)
{
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CRequest request = Parse(Vary(base, c.drop, c.add));
        EXPECT_EQ(request.ReturnCode, c.returnCode);
        EXPECT_EQ(request.TranCode, c.tranCode);
        if (c.tranCode == 0) {
            EXPECT_EQ(request.Disposition, CRequest::DispAnswered);
        } else {
            EXPECT_NE(request.Disposition, CRequest::DispAnswered);
        }
    }
}

}  // namespace intaketest
