#pragma once
// The application's run flags that the host side reads. The application
// shell sets them (service mode and managed mode at start-up; dial backup
// while the dial-backup link runs); until then they read false. Read
// without a lock from any thread.

#include <atomic>

struct ProcessingRunFlags {
    // Started as a service: nothing is shown to an operator.
    std::atomic<bool> ServiceMode{false};
    // Run by a managing application: a failed start-up connection test is
    // logged and processing starts all the same.
    std::atomic<bool> ManagedMode{false};
};

// The process-wide flags.
ProcessingRunFlags& GetProcessingRunFlags();

// Set while the dial-backup link runs; read by the transaction workers.
extern std::atomic<bool> g_DialBackupActive;
