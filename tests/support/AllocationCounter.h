#pragma once

// Counts heap allocations made on the calling thread while a scope is open: C++ operator new and
// the C allocator (malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign), so C
// libraries on the audio path are seen too. TestMain.cpp of every test executable does the counting.
namespace testsupport
{
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    long count() const;

private:
    long startCount;
};

long allocationsOnThisThread();

// Counts the blocking mutex locks (pthread_mutex_lock, behind std::mutex and the framework's
// CriticalSection) taken on the calling thread while a scope is open, plug-ins' included.
class LockScope
{
public:
    LockScope();
    ~LockScope();
    LockScope (const LockScope&) = delete;
    LockScope& operator= (const LockScope&) = delete;

    long count() const;

private:
    long startCount;
};
} // namespace testsupport
