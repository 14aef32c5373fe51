#pragma once
// The server program and its test peers run as real processes in a working
// folder: start one, wait for its end, read the daily logs it wrote.

#include "tools/serverprocess/ServerProcess.h"

namespace apptest
{

using zxproc::DailyLogs;
using zxproc::Spawn;
using zxproc::WaitExit;

}  // namespace apptest
