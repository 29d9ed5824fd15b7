#pragma once

// Counts heap allocations made on the calling thread while a scope is open.
// The global operator new/delete of every test executable is replaced in TestMain.cpp.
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
} // namespace testsupport
