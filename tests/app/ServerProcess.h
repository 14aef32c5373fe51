#pragma once
// The server program and its test peers run as real processes in a working
// folder: start one, wait for its end, read the daily logs it wrote.

#include <string>

#include "TestSupport.h"
#include "tools/serverprocess/ServerProcess.h"

namespace apptest
{

using zxproc::DailyLogs;
using zxproc::Listening;
using zxproc::Spawn;
using zxproc::WaitExit;

// The built programs the tests run.
inline const std::string kZentrax = std::string(ZX_BINARY_DIR) + "/app/zentrax";
inline const std::string kFakeHost = std::string(ZX_BINARY_DIR) + "/tools/fakehost/fakehost";
inline const std::string kPosClient = std::string(ZX_BINARY_DIR) + "/tools/posclient/posclient";

// Waits until something accepts connections on the loopback port.
inline bool WaitListening(int port, int timeoutMs)
{
    return zxtest::WaitUntil([&] { return Listening(port); }, timeoutMs);
}

}  // namespace apptest
