// CPU and memory of each pitch-shifting engine the factory builds.
#include "engines/PitchShiftEngine.h"

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

// Live bytes handed out by operator new, measured by the allocator's usable size of each block.
namespace
{
// Running total of the usable bytes of live operator-new blocks: each counted new adds to it and
// each counted delete takes away the same measure.
long long liveNewBytes = 0;

// An alignment of 0, as plain new passes, or any alignment up to max_align_t goes to malloc. A
// zero size is raised to 1 so each call returns a distinct pointer. A failed allocation aborts in
// every variant, the nothrow ones included, rather than throwing or returning null.
void* countedNew (std::size_t size, std::size_t alignment)
{
    void* p = nullptr;
    if (alignment <= alignof (std::max_align_t))
        p = std::malloc (size == 0 ? 1 : size);
    else if (posix_memalign (&p, alignment, size == 0 ? 1 : size) != 0)
        p = nullptr;
    if (p == nullptr)
        std::abort();
    // The usable size can exceed the requested size; counting it both here and in countedDelete
    // keeps the total balanced.
    liveNewBytes += (long long) malloc_usable_size (p);
    return p;
}

void countedDelete (void* p)
{
    if (p == nullptr)
        return;
    // The size is read from the block itself, so the sized and aligned deletes need not pass
    // theirs.
    liveNewBytes -= (long long) malloc_usable_size (p);
    std::free (p);
}

// Everything on the C heap, FFTW's own aligned buffers and plans included.
long long heapInUse()
{
    // uordblks holds the bytes in use in the main heap and hblkhd the bytes in mmapped blocks.
    // Operator-new blocks come from malloc, so they are counted here too.
    const auto info = mallinfo2();
    return (long long) info.uordblks + (long long) info.hblkhd;
}
} // namespace

// Every global operator new form, plain, array, aligned and nothrow, is replaced so that all C++
// allocations in the program go through the counter.
void* operator new (std::size_t n) { return countedNew (n, 0); }
void* operator new[] (std::size_t n) { return countedNew (n, 0); }
void* operator new (std::size_t n, std::align_val_t a) { return countedNew (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return countedNew (n, (std::size_t) a); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return countedNew (n, 0); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return countedNew (n, 0); }
// Each delete form, sized or aligned, frees the block through the same counting path.
void operator delete (void* p) noexcept { countedDelete (p); }
void operator delete[] (void* p) noexcept { countedDelete (p); }
void operator delete (void* p, std::size_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::size_t) noexcept { countedDelete (p); }
void operator delete (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countedDelete (p); }

namespace
{
constexpr int blockSize = 512;
constexpr double toneHz = 220.0;
constexpr double secondsTimed = 10.0;

// Six harmonics of toneHz with amplitude 0.3/h; each harmonic is added across the whole buffer
// before the next one.
std::vector<float> harmonicTone (double sampleRate, int n)
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    std::vector<float> x ((size_t) n, 0.0f);
    for (int h = 1; h <= 6; ++h)
        for (int i = 0; i < n; ++i)
            x[(size_t) i] += (float) (0.3 / h * std::sin (twoPi * toneHz * h * i / sampleRate));
    return x;
}

double cpuPercent (int type, double sampleRate, float ratio)
{
    // A fresh engine for each measurement, so no state carries over from an earlier ratio or rate.
    // The stagger is set before prepare, and the minimum frequency of 55 Hz is the lowest pitch
    // the pitch detector reports.
    auto engine = createPitchShiftEngine (type);
    engine->setStagger (0, 1);
    engine->prepare (sampleRate, blockSize);
    engine->setMinFrequency (55.0f);

    // The period is given in samples: 44100 / 220 ≈ 200.45.
    const auto period = (float) (sampleRate / toneHz);
    const auto in = harmonicTone (sampleRate, (int) (sampleRate * secondsTimed));
    std::vector<float> out (in.size());

    // One second untimed so that every buffer and cache is warm.
    for (int pos = 0; pos + blockSize <= (int) sampleRate; pos += blockSize)
    {
        engine->setPitchRatio (ratio);
        engine->setInputPeriod (period);
        engine->process (in.data() + pos, out.data() + pos, blockSize);
    }

    const auto start = std::chrono::steady_clock::now();
    // At 44.1 kHz the 441,000 samples give 861 whole blocks; at 96 kHz the 960,000 samples give
    // exactly 1875.
    for (size_t pos = 0; pos + blockSize <= in.size(); pos += blockSize)
    {
        engine->setPitchRatio (ratio);
        // The formant shift is set to 0 on every timed block, but not during the warm-up.
        engine->setFormantSemitones (0.0f);
        engine->setInputPeriod (period);
        engine->process (in.data() + pos, out.data() + pos, blockSize);
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    // Keep the output observable so the work cannot be dropped.
    volatile float sink = out[out.size() / 2];
    (void) sink;
    // The percentage is the share of one core: seconds of processing over the 10 s of audio.
    return 100.0 * seconds / secondsTimed;
}

// Counts what one engine holds after prepare and setMinFrequency, measured while it is still
// alive; it is freed when the function returns.
void reportMemory (int type, double sampleRate)
{
    const long long newBefore = liveNewBytes, heapBefore = heapInUse();
    auto engine = createPitchShiftEngine (type);
    engine->setStagger (0, 1);
    engine->prepare (sampleRate, blockSize);
    engine->setMinFrequency (55.0f);
    const long long newBytes = liveNewBytes - newBefore, heapBytes = heapInUse() - heapBefore;
    std::printf ("  memory after prepare at %.0f Hz: %.1f KiB through operator new, %.1f KiB of C heap in total\n",
                 sampleRate, (double) newBytes / 1024.0, (double) heapBytes / 1024.0);
}
} // namespace

int main()
{
    std::printf ("Pitch-shifting engines: mono, %d-sample blocks, %.0f Hz harmonic tone with its period set\n",
                 blockSize, toneHz);
    std::printf ("Memory: 'operator new' counts the usable size of every live operator-new block; 'C heap' is\n"
                 "the change in glibc's mallinfo2 (in-use plus mmapped bytes), which also holds FFTW's\n"
                 "fftwf_malloc buffers and plans. PSOLA's shared 16 KiB grain window is static, in neither.\n\n");

    // Frequency ratios of +4 and −5 semitones: about 1.26 and 0.749.
    const struct { float ratio; const char* label; } ratios[] = { { std::pow (2.0f, 4.0f / 12.0f), "+4 st" },
                                                                  { std::pow (2.0f, -5.0f / 12.0f), "-5 st" } };
    // Engine types 1 to 3; any type for which the factory returns null is skipped.
    for (int type = 1; type <= 3; ++type)
    {
        auto probe = createPitchShiftEngine (type);
        if (probe == nullptr)
            continue;
        std::printf ("%s (type %d, shown \"%s\")\n", probe->getName(), type, engineStatusName (type));
        // The probe is freed before any measurement, so its memory is not in reportMemory's
        // counts.
        probe.reset();

        std::vector<double> rates { 44100.0 };
        // Only the vocoder is also measured at 96 kHz.
        if (type == EngineType::Vocoder)
            rates.push_back (96000.0);
        for (double sampleRate : rates)
        {
            for (const auto& r : ratios)
                std::printf ("  CPU per second of audio at %.0f Hz, %s: %.3f %% of one core\n", sampleRate, r.label,
                             cpuPercent (type, sampleRate, r.ratio));
            reportMemory (type, sampleRate);
        }
        std::printf ("\n");
    }
    std::printf ("Targets: PSOLA well under 0.5 %% of one core, vocoder well under 2 %%.\n");
    return 0;
}
