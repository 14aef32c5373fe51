#include <cerrno>
#include <chrono>

#include "app/controller/InterfaceParts.h"
#include "app/controller/ShellTexts.h"
#include "foundation/TextHelpers.h"
#include "hostmsg/SynchroBatch.h"
#include "platform/Thread.h"

ControllerTiming ProcessTiming()
{
    ControllerTiming t;
    t.sleep = [](std::uint32_t ms) { zx::SleepMs(ms); };
    t.tickCount = [] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<std::uint32_t>(ms.count());
    };
    return t;
}

bool CNoDialBackup::Start(int comPort)
{
    errorText_ = FormatText(ShellTexts::kNoDialBackup, comPort);
    return false;
}

bool CNoStatusPipe::Start(const std::string&)
{
    lastError_ = ENOSYS;
    return false;
}

InterfaceParts ProcessInterfaceParts()
{
    InterfaceParts parts;
    parts.dialBackup = std::make_unique<CNoDialBackup>();
    parts.statusPipe = std::make_unique<CNoStatusPipe>();
    parts.startBatchBookkeeping = [] { StartBatchBookkeeping(); };
    return parts;
}
