/*
 * Checks the shared test helpers before other tests rely on them. The fundamental estimator is
 * tried on synthetic harmonic tones and on silence. AllocationScope's count is checked to cover
 * only heap allocations made while the scope lives, whether they go through operator new or
 * through each C allocator entry point.
 */
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

// The shared measuring tools must themselves be trustworthy before other tests lean on them.
TEST (Harness, FundamentalEstimateIsWithinACentOnHarmonicTones)
{
    // The tones span low to high pitches, each at 44100 Hz with 8192 samples. A one-cent tolerance
    // is a frequency ratio of 2^(1/1200), so at 440 Hz the estimate must land within about 0.25
    // Hz.
    for (double f0 : { 61.7, 110.0, 220.0, 293.66, 440.0, 1400.0 })
    {
        const auto tone = testsupport::harmonicTone (f0, 44100.0, 8192);
        const double est = testsupport::estimateFundamental (tone.data(), (int) tone.size(), 44100.0);
        EXPECT_NEAR (testsupport::centsBetween (est, f0), 0.0, 1.0) << f0;
    }
}

// Silence must give exactly 0, so a caller can tell "no pitch" apart from a real estimate.
TEST (Harness, FundamentalEstimateOfSilenceIsZero)
{
    std::vector<float> silence (8192, 0.0f);
    EXPECT_EQ (testsupport::estimateFundamental (silence.data(), 8192, 44100.0), 0.0);
}

TEST (Harness, AllocationScopeCountsOnlyInsideTheScope)
{
    // This allocation happens before the scope is constructed, so it must not appear in the count.
    std::unique_ptr<int> before (new int (1));
    testsupport::AllocationScope scope;
    EXPECT_EQ (scope.count(), 0);
    std::unique_ptr<int> inside (new int (2));
    std::vector<float> v (16);
    // Exactly two allocations: the int and the vector's buffer of 16 floats.
    EXPECT_EQ (scope.count(), 2);
}

// C code allocates through the C allocator, not operator new; each entry point counts once.
TEST (Harness, AllocationScopeCountsTheCAllocator)
{
    using Allocate = void* (*) ();
    // Each case names an entry point, so a failed expectation says which allocator was missed.
    struct Case { const char* name; Allocate allocate; };
    const Case cases[] {
        { "malloc", [] { return std::malloc (64); } },
        { "calloc", [] { return std::calloc (8, 8); } },
        { "realloc", [] { return std::realloc (nullptr, 64); } },
        { "aligned_alloc", [] { return std::aligned_alloc (64, 128); } },
        { "posix_memalign", []
          {
              void* p = nullptr;
              return posix_memalign (&p, 64, 128) == 0 ? p : nullptr;
          } },
    };
    for (const auto& c : cases)
    {
        // Storing the result through a volatile pointer makes it observed, so each allocation call
        // really happens.
        void* volatile block = nullptr;
        {
            testsupport::AllocationScope scope;
            block = c.allocate();
            // Exactly one per call: an entry point that allocates through another must still count
            // once.
            EXPECT_EQ (scope.count(), 1) << c.name;
        }
        // Checked after the scope closes, and freed outside it, so neither the check nor the free
        // touches the count.
        ASSERT_NE (block, nullptr) << c.name;
        std::free (block);
    }

    // Growing a block is an allocation too.
    void* volatile block = std::malloc (16);
    {
        testsupport::AllocationScope scope;
        // Growing from 16 bytes to 1 << 20 = 1048576 bytes must count as one allocation.
        block = std::realloc (block, 1 << 20);
        EXPECT_EQ (scope.count(), 1);
    }
    std::free (block);
}
