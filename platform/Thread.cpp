#include "platform/Thread.h"

#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace zx
{

CSuspendedThread::~CSuspendedThread()
{
    if (!thread_.joinable())
        return;
    if (shared_ && !shared_->go.IsSet()) {
        // Never resumed: let it return without running its body.
        shared_->cancelled = true;
        shared_->go.Set();
    }
    // A body still running here means its owner forgot to stop it: waiting
    // is safe (every body's waits are bounded or watch a stop), whereas a
    // detached body would go on using what its owner is about to free.
    thread_.join();
}

bool CSuspendedThread::Create(std::function<void()> body, std::string* err)
{
    if (thread_.joinable()) {
        if (err)
            *err = "thread already created";
        return false;
    }
    auto shared = std::make_shared<Shared>();
    try {
        thread_ = std::thread([shared, body = std::move(body)] {
            shared->go.Wait();
            if (!shared->cancelled)
                body();
            ScrubUsedStack();
            shared->ended.Set();
        });
    } catch (const std::system_error& e) {
        if (err)
            *err = e.what();
        return false;
    }
    shared_ = std::move(shared);
    return true;
}

bool CSuspendedThread::Start(std::function<void()> body, std::string* err)
{
    if (!Create(std::move(body), err))
        return false;
    Resume();
    return true;
}

void CSuspendedThread::Resume()
{
    if (shared_)
        shared_->go.Set();
}

bool CSuspendedThread::HasEnded() const
{
    return !shared_ || shared_->ended.IsSet();
}

bool CSuspendedThread::WaitForEnd(std::uint32_t timeoutMs)
{
    if (!thread_.joinable())
        return true;
    if (!shared_->ended.Wait(timeoutMs))
        return false;
    thread_.join();
    return true;
}

namespace
{

// The calling thread's stack, [low, high), found once per thread; both 0
// when the system does not tell.
struct StackBounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

StackBounds ThreadStack()
{
    thread_local StackBounds bounds;
    if (bounds.low == 0) {
        pthread_attr_t attr;
        if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            if (::pthread_attr_getstack(&attr, &address, &size) == 0 && address != nullptr)
                bounds = StackBounds{reinterpret_cast<std::uintptr_t>(address),
                                     reinterpret_cast<std::uintptr_t>(address) + size};
            ::pthread_attr_destroy(&attr);
        }
    }
    return bounds;
}

// The stack just below the caller: zeroed as a local array of this frame,
// which also holds the room the deeper sweep's own calls then use.
constexpr std::size_t kNearBytes = 8 * 1024;

// Where the zeroed part ends goes to `areaLow`.
__attribute__((noinline)) void ZeroNearStack(std::uintptr_t* areaLow)
{
    char area[kNearBytes];
    ::explicit_bzero(area, sizeof area);
    // Keeps the array, and its zeroing, from being optimised away.
    __asm__ __volatile__("" : : "r"(area) : "memory");
    *areaLow = reinterpret_cast<std::uintptr_t>(area);
}

// Zeroes the pages of [from, from + pages * page) that `resident` marks.
void ZeroResidentPages(std::uintptr_t from, std::size_t pages, std::uintptr_t page, const unsigned char* resident)
{
    std::size_t i = 0;
    while (i < pages) {
        if ((resident[i] & 1) == 0) {
            ++i;
            continue;
        }
        std::size_t run = i;
        while (run < pages && (resident[run] & 1) != 0) ++run;
        ::explicit_bzero(reinterpret_cast<void*>(from + i * page), (run - i) * page);
        i = run;
    }
}

// Everything below `top` and above `low` that is in memory, found page by
// page (a page never touched is not there, and touching it would only cost
// memory), from the top down to where the stack's mapping ends: the main
// thread's stack is mapped only as far as it has grown.
__attribute__((noinline)) void ZeroDeepStack(std::uintptr_t low, std::uintptr_t top)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    low = (low + page - 1) & ~(page - 1);
    top &= ~(page - 1);
    constexpr std::size_t kPagesAtOnce = 256;
    unsigned char resident[kPagesAtOnce];
    auto mapped = [&](std::uintptr_t from, std::size_t pages) {
        return ::mincore(reinterpret_cast<void*>(from), pages * page, resident) == 0;
    };
    for (std::uintptr_t chunkTop = top; chunkTop > low;) {
        std::size_t pages = std::min<std::size_t>(kPagesAtOnce, (chunkTop - low) / page);
        if (!mapped(chunkTop - pages * page, pages)) {
            // The mapping ends inside this chunk: the most pages under its
            // top that are all mapped, found by halving.
            std::size_t good = 0, bad = pages;
            while (bad - good > 1) {
                const std::size_t mid = (good + bad) / 2;
                (mapped(chunkTop - mid * page, mid) ? good : bad) = mid;
            }
            if (good > 0 && mapped(chunkTop - good * page, good))
                ZeroResidentPages(chunkTop - good * page, good, page, resident);
            return;
        }
        ZeroResidentPages(chunkTop - pages * page, pages, page, resident);
        chunkTop -= pages * page;
    }
}

#if defined(__x86_64__)
// The vector registers: the C library's copies and compares move texts
// through them, and a waiting thread keeps the last ones there, for a core
// file to show. Every one of them may be changed by a call, so clearing them
// here takes nothing from the caller.
__attribute__((noinline, target("avx512f"))) void ClearAvx512Registers()
{
    __asm__ __volatile__(
        "vpxord %%zmm0, %%zmm0, %%zmm0\n vpxord %%zmm1, %%zmm1, %%zmm1\n vpxord %%zmm2, %%zmm2, %%zmm2\n"
        "vpxord %%zmm3, %%zmm3, %%zmm3\n vpxord %%zmm4, %%zmm4, %%zmm4\n vpxord %%zmm5, %%zmm5, %%zmm5\n"
        "vpxord %%zmm6, %%zmm6, %%zmm6\n vpxord %%zmm7, %%zmm7, %%zmm7\n vpxord %%zmm8, %%zmm8, %%zmm8\n"
        "vpxord %%zmm9, %%zmm9, %%zmm9\n vpxord %%zmm10, %%zmm10, %%zmm10\n vpxord %%zmm11, %%zmm11, %%zmm11\n"
        "vpxord %%zmm12, %%zmm12, %%zmm12\n vpxord %%zmm13, %%zmm13, %%zmm13\n vpxord %%zmm14, %%zmm14, %%zmm14\n"
        "vpxord %%zmm15, %%zmm15, %%zmm15\n vpxord %%zmm16, %%zmm16, %%zmm16\n vpxord %%zmm17, %%zmm17, %%zmm17\n"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n vpxord %%zmm19, %%zmm19, %%zmm19\n vpxord %%zmm20, %%zmm20, %%zmm20\n"
        "vpxord %%zmm21, %%zmm21, %%zmm21\n vpxord %%zmm22, %%zmm22, %%zmm22\n vpxord %%zmm23, %%zmm23, %%zmm23\n"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n vpxord %%zmm25, %%zmm25, %%zmm25\n vpxord %%zmm26, %%zmm26, %%zmm26\n"
        "vpxord %%zmm27, %%zmm27, %%zmm27\n vpxord %%zmm28, %%zmm28, %%zmm28\n vpxord %%zmm29, %%zmm29, %%zmm29\n"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n vpxord %%zmm31, %%zmm31, %%zmm31\n vzeroupper\n" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
              "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
              "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

__attribute__((noinline, target("avx"))) void ClearAvxRegisters()
{
    __asm__ __volatile__("vzeroall" ::
                             : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                               "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

__attribute__((noinline)) void ClearSseRegisters()
{
    __asm__ __volatile__(
        "pxor %%xmm0, %%xmm0\n pxor %%xmm1, %%xmm1\n pxor %%xmm2, %%xmm2\n pxor %%xmm3, %%xmm3\n"
        "pxor %%xmm4, %%xmm4\n pxor %%xmm5, %%xmm5\n pxor %%xmm6, %%xmm6\n pxor %%xmm7, %%xmm7\n"
        "pxor %%xmm8, %%xmm8\n pxor %%xmm9, %%xmm9\n pxor %%xmm10, %%xmm10\n pxor %%xmm11, %%xmm11\n"
        "pxor %%xmm12, %%xmm12\n pxor %%xmm13, %%xmm13\n pxor %%xmm14, %%xmm14\n pxor %%xmm15, %%xmm15\n" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
              "xmm13", "xmm14", "xmm15");
}

void ClearVectorRegisters()
{
    static const int kind = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx") ? 1 : 0;
    if (kind == 2)
        ClearAvx512Registers();
    else if (kind == 1)
        ClearAvxRegisters();
    else
        ClearSseRegisters();
}
#else
void ClearVectorRegisters() {}
#endif

}  // namespace

void ScrubUsedStack()
{
    const StackBounds stack = ThreadStack();
    // Run on an alternate signal stack, "below the caller" is not the
    // thread's stack: the sweep would zero the live frames the signal
    // interrupted, and whatever lies between the two stacks. Nothing is done
    // then, nor when the stack has no room left below the caller for the
    // near part. A sanitizer that keeps locals on a stack of its own puts the
    // near part there: the deep sweep is left out then.
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (stack.low == 0 || frame <= stack.low + 2 * kNearBytes || frame >= stack.high)
        return;
    std::uintptr_t nearLow = 0;
    ZeroNearStack(&nearLow);
    // The deep sweep overlaps the near part, and stops a page or more below
    // the near part's top, where its own frame and calls live.
    if (nearLow > stack.low && nearLow + kNearBytes <= stack.high)
        ZeroDeepStack(stack.low, nearLow + kNearBytes / 2);
    ClearVectorRegisters();
}

void SleepMs(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace zx
