#pragma once

#include <atomic>
#include <vector>

// YIN pitch tracker for the mono lead voice. The owner prepares it with the sample rate, feeds
// it every sub-block on the audio thread and reads `confidence` after each process call.
// Everything is sized in prepare for the lowest pitch of any range, so processing and range
// changes never allocate.
//
// The fields are public because the owning processors read `confidence` directly after
// process(); only the detector itself writes them.
class PitchDetector
{
public:
    enum Range : int
    {
        Low = 0,
        Mid = 1,
        High = 2
    };

    struct RangeLimits
    {
        float minHz;
        float maxHz;
    };

    PitchDetector() = default;
    PitchDetector (const PitchDetector&) = delete;
    PitchDetector& operator= (const PitchDetector&) = delete;

    // Low 55..500 Hz, High 150..1600 Hz, Mid (80..1000 Hz) for any other value.
    static RangeLimits getRangeLimits (int range) noexcept;

    // Audio thread, before processing starts. Sizes every buffer and clears the history.
    void prepare (double newSampleRate);

    // Any thread; the next process() picks it up without touching the ring, pitch or hold.
    void setRange (int r) noexcept { range.store (r, std::memory_order_relaxed); }

    // Lowest pitch of the requested range (55, 80 or 150 Hz), for the voice slots.
    float getMinFrequency() const noexcept;
    static constexpr float getLowestFrequency() noexcept { return 55.0f; }

    // Audio thread. Returns the pitch in Hz, 0 when there is none; `confidence` belongs to it.
    float process (const float* input, int n) noexcept;

    // One YIN analysis of the newest window; sets `confidence`, returns Hz or 0.
    float analyseFrame() noexcept;

    // Parabolic refinement of the normalised difference around lag tau.
    float interpolateLag (int tau) const noexcept;

    double sampleRate = 44100.0;
    float confidence = 0.0f;
    int minLag = 0;
    int maxLag = 0;
    int ringSize = 2048;
    int windowSize = 2048;
    int integrationSize = 1024;
    std::atomic<int> range { Mid };
    int appliedRange = -1;
    int hopSize = 256;
    int samplesSinceAnalysis = 0;
    std::vector<float> ring;
    int writePos = 0;
    bool ringFilled = false;
    std::vector<float> frame;
    std::vector<float> diff;
    std::vector<float> cmnd;
    float f0 = 0.0f;
    int holdCount = 0;

    // Confidence reported while a pitch is held across rejected analyses (bits 0x3EE147AF).
    static constexpr float heldConfidence = 0.44000003f;

private:
    void applyRange (int r) noexcept;
};
