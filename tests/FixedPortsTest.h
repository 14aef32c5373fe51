#pragma once
// The base of every test that runs the server or the fake host on the fixed
// lane and host ports: when another program holds one, the test stops
// before it starts anything, saying which port is taken.

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "tools/serverprocess/ServerProcess.h"

namespace zxtest
{

class FixedPortsTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        const std::string taken = zxproc::FixedPortsTaken();
        ASSERT_TRUE(taken.empty()) << taken;
    }
};

}  // namespace zxtest
