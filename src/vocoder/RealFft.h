#pragma once

#include <fftw3.h>

namespace sorivanta
{

// One FFTW single-precision real transform of even length L, planned once at construction.
// Forward maps L reals to L/2 + 1 complex bins; inverse maps back. Both are unnormalised
// (forward then inverse scales by L). Execution uses the new-array interface on buffers that
// the caller allocates with allocateReal / allocateComplex (same alignment as at planning).
// The inverse overwrites its complex input.
//
// Construction and destruction take one lock because FFTW's planner is not thread-safe. The lock
// covers every planner call of this binary's FFTW: FFTW is linked in statically with its symbols
// hidden, so another plug-in in the same host plans on a planner of its own. Execution is
// lock-free and allocation-free.
//
// The planner keeps memory of its own (about 120 KB) for as long as the binary is loaded. When the
// last transform goes, that memory is freed under the same lock, so a plug-in that a host unloads
// leaves none of it behind; the next transform plans on a fresh planner.
class RealFft
{
public:
    explicit RealFft (int length);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int length() const noexcept { return size; }
    int numBins() const noexcept { return size / 2 + 1; }

    // False when FFTW could not plan (then forward/inverse do nothing).
    bool isValid() const noexcept { return forwardPlan != nullptr && inversePlan != nullptr; }

    // in: length() reals; out: numBins() complex values.
    void forward (float* in, fftwf_complex* out) const noexcept;
    // in: numBins() complex values (overwritten); out: length() reals.
    void inverse (fftwf_complex* in, float* out) const noexcept;

    // Aligned buffers usable with forward/inverse; release with freeBuffer. Zero-filled.
    static float* allocateReal (int count);
    static fftwf_complex* allocateComplex (int count);
    static void freeBuffer (void* buffer) noexcept;

private:
    int size;
    fftwf_plan forwardPlan = nullptr;
    fftwf_plan inversePlan = nullptr;
    bool usesPlanner = false;
};

} // namespace sorivanta
