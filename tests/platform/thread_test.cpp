#include "platform/Thread.h"

#include <alloca.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/Event.h"

namespace
{
// The kernel's ids of this process's threads.
std::set<pid_t> ThreadIds()
{
    std::set<pid_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    return ids;
}

constexpr char kStackSecret[] = "4111111111111111=29121010000012345";

// Copies the secret into a local buffer of a call that then returns, as a
// parser or a decryption leaves its locals; where the copy is.
__attribute__((noinline)) std::uintptr_t PutSecret()
{
    char local[64];
    std::memcpy(local, kStackSecret, sizeof kStackSecret);
    __asm__ __volatile__("" : : "r"(local) : "memory");
    return reinterpret_cast<std::uintptr_t>(local);
}

// The same, `depth` bytes further down the stack.
__attribute__((noinline)) std::uintptr_t LeaveSecret(std::size_t depth)
{
    char* pad = static_cast<char*>(alloca(depth + 1));
    __asm__ __volatile__("" : : "r"(pad) : "memory");
    return PutSecret();
}

// Whether the secret is still at `where`: read as plain bytes, below the
// stack's live part, where the calls that left it have returned.
__attribute__((noinline, no_sanitize("address", "thread"))) bool SecretStillAt(std::uintptr_t where)
{
    const volatile char* bytes = reinterpret_cast<const volatile char*>(where);
    for (std::size_t i = 0; i + 1 < sizeof kStackSecret; ++i)
        if (bytes[i] != kStackSecret[i])
            return false;
    return true;
}

// Leaves the secret `depth` bytes down, checks it is there, scrubs, and
// tells whether it survived (-1: it was never there to find).
__attribute__((noinline)) int SecretSurvivesScrub(std::size_t depth)
{
    const std::uintptr_t where = LeaveSecret(depth);
    if (!SecretStillAt(where))
        return -1;
    zx::ScrubUsedStack();
    return SecretStillAt(where) ? 1 : 0;
}
}  // namespace

// What returned calls left on a thread's stack is zeroed, just below the
// caller and far down alike, on the main thread and on one of its own.
TEST(ScrubUsedStack, ZeroesWhatReturnedCallsLeftAtAnyDepth)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer may keep locals on a stack of its own";
#endif
    for (const std::size_t depth : {std::size_t{2048}, std::size_t{48} * 1024, std::size_t{1536} * 1024}) {
        EXPECT_EQ(SecretSurvivesScrub(depth), 0) << "main thread, " << depth << " bytes down";
        int inThread = -2;
        std::thread([&] { inThread = SecretSurvivesScrub(depth); }).join();
        EXPECT_EQ(inThread, 0) << "own thread, " << depth << " bytes down";
    }
}

namespace
{
// A thread's own stack, a stretch of memory above it, and an alternate signal
// stack above that, in one mapping: a sweep from the signal stack down to the
// thread's lowest address would cross the stretch and the interrupted frames.
// ThreadSanitizer takes some 900 KB of a thread stack it is given for itself.
constexpr std::size_t kThreadStackBytes = 2 * 1024 * 1024;
constexpr std::size_t kBetweenBytes = 64 * 1024;
constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr unsigned char kBetweenFill = 0xA5;

std::atomic<std::uintptr_t> g_handlerFrame{0};

void ScrubOnSignal(int)
{
    g_handlerFrame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    zx::ScrubUsedStack();
}

// What the thread saw; each a bit of the child's exit code when it failed.
enum AltStackFault {
    kNotOnAltStack = 1,      // the handler did not run on the signal stack
    kLiveFrameZeroed = 2,    // the interrupted frame lost its data
    kBetweenZeroed = 4,      // the memory between the stacks was written
    kNormalScrubFailed = 8,  // a scrub on the thread's own stack left the secret
};

void* ScrubFromAltStack(void* arg)
{
    unsigned char* base = static_cast<unsigned char*>(arg);
    unsigned char* alt = base + kThreadStackBytes + kBetweenBytes;
    stack_t ss{};
    ss.ss_sp = alt;
    ss.ss_size = kAltStackBytes;
    if (::sigaltstack(&ss, nullptr) != 0)
        return reinterpret_cast<void*>(std::uintptr_t{kNotOnAltStack});
    // The thread's stack bounds are known from here on.
    zx::ScrubUsedStack();
    char live[sizeof kStackSecret];
    std::memcpy(live, kStackSecret, sizeof kStackSecret);
    __asm__ __volatile__("" : : "r"(live) : "memory");
    ::pthread_kill(::pthread_self(), SIGUSR1);
    __asm__ __volatile__("" : : "r"(live) : "memory");
    std::uintptr_t faults = 0;
    const std::uintptr_t frame = g_handlerFrame.load();
    if (frame < reinterpret_cast<std::uintptr_t>(alt) ||
        frame >= reinterpret_cast<std::uintptr_t>(alt) + kAltStackBytes)
        faults |= kNotOnAltStack;
    if (std::memcmp(live, kStackSecret, sizeof kStackSecret) != 0)
        faults |= kLiveFrameZeroed;
    for (std::size_t i = 0; i < kBetweenBytes; ++i)
        if (base[kThreadStackBytes + i] != kBetweenFill) {
            faults |= kBetweenZeroed;
            break;
        }
#if !defined(__SANITIZE_ADDRESS__)
    if (SecretSurvivesScrub(2048) != 0)
        faults |= kNormalScrubFailed;
#endif
    return reinterpret_cast<void*>(faults);
}
}  // namespace

// From a signal handler on an alternate stack, the scrub leaves the thread's
// stack and everything between the two stacks alone; the same thread's own
// scrubs still zero. Run in a child, as a sweep in the wrong place takes the
// process down.
TEST(ScrubUsedStack, DoesNothingOnAnAlternateSignalStack)
{
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const std::size_t total = kThreadStackBytes + kBetweenBytes + kAltStackBytes;
        void* mapped = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED)
            ::_exit(100);
        auto* base = static_cast<unsigned char*>(mapped);
        std::memset(base + kThreadStackBytes, kBetweenFill, kBetweenBytes);
        struct sigaction action {
        };
        action.sa_handler = ScrubOnSignal;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, nullptr);
        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        ::pthread_attr_setstack(&attr, base, kThreadStackBytes);
        pthread_t thread;
        if (::pthread_create(&thread, &attr, ScrubFromAltStack, base) != 0)
            ::_exit(101);
        void* faults = nullptr;
        ::pthread_join(thread, &faults);
        ::_exit(static_cast<int>(reinterpret_cast<std::uintptr_t>(faults)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "faults (1 handler not on the signal stack, 2 live frame zeroed, "
                                         "4 memory between the stacks zeroed, 8 own scrub failed)";
}

TEST(SuspendedThread, RunsOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    zx::CSuspendedThread t;
    const std::set<pid_t> before = ThreadIds();
    ASSERT_TRUE(t.Create([&] { ran = true; }));
    // The new thread has come to its wait for Resume.
    std::set<pid_t> made;
    ASSERT_TRUE(zxtest::WaitUntil(
        [&] {
            made.clear();
            for (pid_t id : ThreadIds())
                if (!before.count(id))
                    made.insert(id);
            // (A sanitizer may start a helper thread of its own alongside.)
            for (pid_t id : made)
                if (!zxtest::IsThreadBlocked(id))
                    return false;
            return !made.empty();
        },
        5000));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(t.HasEnded());
    t.Resume();
    EXPECT_TRUE(t.WaitForEnd(5000));
    EXPECT_TRUE(ran);
}

TEST(SuspendedThread, NeverResumedThreadEndsWithoutRunning)
{
    std::atomic<bool> ran{false};
    {
        zx::CSuspendedThread t;
        ASSERT_TRUE(t.Create([&] { ran = true; }));
    }
    EXPECT_FALSE(ran);
}

TEST(SuspendedThread, WaitForEndTimesOutWhileBodyRuns)
{
    zx::CEvent release;
    zx::CSuspendedThread t;
    ASSERT_TRUE(t.Start([&] { release.Wait(); }));
    EXPECT_FALSE(t.WaitForEnd(30));
    release.Set();
    EXPECT_TRUE(t.WaitForEnd(5000));
}

TEST(Clock, FixedClockAdvancesByCalendar)
{
    zx::CFixedClock c(2025, 12, 31, 23, 59, 30);
    std::tm t = c.LocalNow();
    EXPECT_EQ(t.tm_year, 125);
    EXPECT_EQ(t.tm_wday, 3);  // a Wednesday
    c.AdvanceSeconds(45);
    t = c.LocalNow();
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour, 0);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_EQ(t.tm_sec, 15);
}

TEST(Clock, ScopedClocksNestAndEachScopePutsThePreviousClockBack)
{
    const std::time_t before = zx::GetClock().Now();
    zx::CFixedClock leap(2024, 2, 29, 12, 0, 0);
    zx::CFixedClock newYear(2025, 1, 1, 0, 0, 1);
    {
        zx::CScopedClock outer(leap);
        EXPECT_EQ(zx::GetClock().LocalNow().tm_mday, 29);
        {
            zx::CScopedClock inner(newYear);
            EXPECT_EQ(zx::GetClock().LocalNow().tm_year, 125);
            EXPECT_EQ(zx::GetClock().Now(), newYear.Now());
        }
        EXPECT_EQ(zx::GetClock().LocalNow().tm_mday, 29);
        EXPECT_EQ(zx::GetClock().Now(), leap.Now());
    }
    // The system clock again.
    EXPECT_GE(zx::GetClock().Now(), before);
    EXPECT_LT(zx::GetClock().Now() - before, 60);
}

// A slow clock: each reader stays inside LocalNow for a while (the slowness
// is what the test needs, so it is a plain sleep).
class CHoldingClock : public zx::CFixedClock
{
public:
    CHoldingClock() : CFixedClock(2026, 3, 14, 9, 26, 53) {}
    std::tm LocalNow() const override
    {
        entered.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::tm t = CFixedClock::LocalNow();
        left = true;
        return t;
    }
    mutable zx::CEvent entered{zx::CEvent::ManualReset};
    mutable std::atomic<bool> left{false};
};

TEST(Clock, LeavingTheScopeWaitsForAReaderStillInsideTheClock)
{
    CHoldingClock held;
    std::tm seen{};
    std::thread reader;
    {
        zx::CScopedClock scoped(held);
        reader = std::thread([&] { seen = zx::GetClock().LocalNow(); });
        ASSERT_TRUE(held.entered.Wait(5000));
    }
    // The scope ended only after the reader had left the clock, so the clock
    // could be destroyed here.
    EXPECT_TRUE(held.left.load());
    reader.join();
    EXPECT_EQ(seen.tm_mday, 14);
    EXPECT_EQ(seen.tm_hour, 9);
}

// A body that still runs when its owner goes keeps the owner's objects in
// use: the destructor returns only after the body has.
TEST(SuspendedThread, DestructorWaitsForRunningBody)
{
    zx::CEvent started{zx::CEvent::ManualReset};
    std::atomic<bool> bodyEnded{false};
    {
        zx::CSuspendedThread t;
        ASSERT_TRUE(t.Start([&] {
            started.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            bodyEnded = true;
        }));
        ASSERT_TRUE(started.Wait(5000));
    }
    EXPECT_TRUE(bodyEnded);
}
