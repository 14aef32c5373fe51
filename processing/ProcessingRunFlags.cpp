/*
 * Holds the process-wide processing run flags and the dial-backup flag.
 */
#include "processing/ProcessingRunFlags.h"

std::atomic<bool> g_DialBackupActive{false};

ProcessingRunFlags& GetProcessingRunFlags()
{
    static ProcessingRunFlags flags;
    return flags;
}
