#include "tests/support/AllocationCounter.h"
#include "tests/support/PluginHost.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include <pthread.h>

// Allocations are counted where they reach the C allocator, so that C code (FFTW and friends) is
// seen as well as C++ operator new, which forwards to malloc below. Plain builds replace the C
// allocator's entry points and pass on to glibc's own; sanitizer builds keep the sanitizer's
// allocator and count through its allocation hook.
namespace
{
thread_local long threadAllocations = 0;
thread_local int countingDepth = 0;

inline void noteAllocation() noexcept
{
    if (countingDepth > 0)
        ++threadAllocations;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                         void (*) (const volatile void*));
namespace
{
void onSanitizerAllocation (const volatile void*, std::size_t) { noteAllocation(); }
void onSanitizerFree (const volatile void*) {}
// The sanitizers take a pair of hooks or none.
[[maybe_unused]] const int allocationHookInstalled =
    __sanitizer_install_malloc_and_free_hooks (onSanitizerAllocation, onSanitizerFree);
} // namespace

#if defined(__SANITIZE_THREAD__)
// Each plug-in binary paints its editors into X shared-memory images of its own. When one binary
// frees a segment and the other gets a new one at the same address, ThreadSanitizer (which does
// not forget memory on a shared-memory detach) takes the two binaries' message threads for one
// image. Seen only as a repaint clearing its image, with the two threads from the two binaries.
extern "C" __attribute__ ((visibility ("default"))) const char* __tsan_default_suppressions()
{
    return "race:juce::LinuxComponentPeer::LinuxRepaintManager::performAnyPendingRepaintsNow\n";
}

// ThreadSanitizer runs the hook only from malloc, calloc and realloc; its aligned entry points
// are counted here and passed on to its own.
extern "C"
{
int __interceptor_posix_memalign (void**, std::size_t, std::size_t);
void* __interceptor_aligned_alloc (std::size_t, std::size_t);
void* __interceptor_memalign (std::size_t, std::size_t);

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __interceptor_posix_memalign (result, alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __interceptor_aligned_alloc (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __interceptor_memalign (alignment, size);
}
}
#endif
#else
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    noteAllocation();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}
}
#endif

// Blocking locks are counted the same way: this definition of pthread_mutex_lock comes first for
// every module in the process, and passes on to the sanitizer's interceptor or to glibc's own.
namespace
{
thread_local long threadLocks = 0;
thread_local int lockCountingDepth = 0;
} // namespace

extern "C"
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
int __interceptor_pthread_mutex_lock (pthread_mutex_t*);
#define SORIVANTA_REAL_MUTEX_LOCK __interceptor_pthread_mutex_lock
#else
int __pthread_mutex_lock (pthread_mutex_t*);
__asm__ (".symver __pthread_mutex_lock,__pthread_mutex_lock@GLIBC_2.2.5");
#define SORIVANTA_REAL_MUTEX_LOCK __pthread_mutex_lock
#endif

int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    if (lockCountingDepth > 0)
        ++threadLocks;
    return SORIVANTA_REAL_MUTEX_LOCK (mutex);
}
}

namespace
{
void* countedAlloc (std::size_t size)
{
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
{
    auto alignment = static_cast<std::size_t> (align);
    if (alignment < sizeof (void*))
        alignment = sizeof (void*);
    void* p = nullptr;
    if (posix_memalign (&p, alignment, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override
    {
        // Plug-in modules are unloaded as hosts unload them, while the program still runs.
        {
            const testsupport::Watchdog watchdog (std::chrono::seconds (60), "unloading the plug-in modules");
            testsupport::RawVst3Module::closeShared();
        }
        juce.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace testsupport
{
AllocationScope::AllocationScope() : startCount (threadAllocations)
{
    ++countingDepth;
}

AllocationScope::~AllocationScope() { --countingDepth; }

long AllocationScope::count() const { return threadAllocations - startCount; }

long allocationsOnThisThread() { return threadAllocations; }

LockScope::LockScope() : startCount (threadLocks) { ++lockCountingDepth; }
LockScope::~LockScope() { --lockCountingDepth; }
long LockScope::count() const { return threadLocks - startCount; }
} // namespace testsupport

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    const int result = RUN_ALL_TESTS();
    // A test that skipped itself did not run, nor did a run whose filter selected nothing (a
    // ctest entry filtering out the stub of a build without plug-ins): with no failure, the exit
    // code is the one that tests/CMakeLists.txt gives ctest as SKIP_RETURN_CODE, so that it is not
    // counted as passed.
    const auto& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && (unit.skipped_test_count() > 0 || unit.test_to_run_count() == 0))
        return 77;
    return result;
}
