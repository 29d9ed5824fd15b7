#include "src/vocoder/RealFft.h"

#include <cstring>
#include <mutex>

namespace sorivanta
{

namespace
{
// Every planner call of this binary passes through RealFft, so this lock guards the planner.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

// Transforms that have used the planner and are still alive; guarded by plannerMutex.
int plannerUsers = 0;
} // namespace

RealFft::RealFft (int length) : size (length)
{
    if (size < 2 || (size & 1) != 0)
        return;

    // Planning buffers match the alignment of allocateReal/allocateComplex, so plans stay valid
    // for any buffer from those helpers.
    float* real = allocateReal (size);
    fftwf_complex* bins = allocateComplex (size / 2 + 1);

    if (real != nullptr && bins != nullptr)
    {
        std::lock_guard<std::mutex> lock (plannerMutex());
        forwardPlan = fftwf_plan_dft_r2c_1d (size, real, bins, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d (size, bins, real, FFTW_ESTIMATE);
        usesPlanner = true;
        ++plannerUsers;
    }

    freeBuffer (real);
    freeBuffer (bins);
}

RealFft::~RealFft()
{
    if (! usesPlanner)
        return;

    std::lock_guard<std::mutex> lock (plannerMutex());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan (forwardPlan);
    if (inversePlan != nullptr)
        fftwf_destroy_plan (inversePlan);

    // The last transform is gone and the lock keeps every other thread out of the planner: no plan
    // exists that the cleanup could invalidate.
    if (--plannerUsers == 0)
        fftwf_cleanup();
}

void RealFft::forward (float* in, fftwf_complex* out) const noexcept
{
    if (forwardPlan != nullptr)
        fftwf_execute_dft_r2c (forwardPlan, in, out);
}

void RealFft::inverse (fftwf_complex* in, float* out) const noexcept
{
    if (inversePlan != nullptr)
        fftwf_execute_dft_c2r (inversePlan, in, out);
}

float* RealFft::allocateReal (int count)
{
    if (count <= 0)
        return nullptr;
    auto* p = fftwf_alloc_real (static_cast<size_t> (count));
    if (p != nullptr)
        std::memset (p, 0, sizeof (float) * static_cast<size_t> (count));
    return p;
}

fftwf_complex* RealFft::allocateComplex (int count)
{
    if (count <= 0)
        return nullptr;
    auto* p = fftwf_alloc_complex (static_cast<size_t> (count));
    if (p != nullptr)
        std::memset (p, 0, sizeof (fftwf_complex) * static_cast<size_t> (count));
    return p;
}

void RealFft::freeBuffer (void* buffer) noexcept
{
    if (buffer != nullptr)
        fftwf_free (buffer);
}

} // namespace sorivanta
