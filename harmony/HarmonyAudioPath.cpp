/*
 * Turns the detected lead pitch, the key and a chord into harmony voices and a dry or autotuned
 * lead, then mixes them with panning, stereo width and reverb onto the main output. The sidechain
 * analysis keeps a chord mask and a validity flag in members, and processHarmonyBlock falls back
 * to that mask when no held chord exists. State carried between sub-blocks (voice gains, last
 * ratios and targets, pan and lead gains, envelopes, humanize phases) is ramped or smoothed so
 * values change across a sub-block instead of stepping.
 */
#include "harmony/HarmonyEngineProcessor.h"

#include "shared/ProcessorSupport.h"

#include <algorithm>
#include <cmath>

// The audio path inside one sub-block: lead analysis, note masks and harmony targets, then the
// voices, the lead and the mix. Everything here runs on the audio thread, reads parameters only
// through the snapshot fields and works in buffers sized by prepareToPlay.

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr float halfPi = 1.5707964f;
constexpr float twoPi = 6.2831855f;

// Semitone offsets tried for each interval choice, in the order tried.
constexpr int candidateIntervals[4][3] = {
    { 3, 4, 5 },    // Close Above
    { 9, 8, 7 },    // Wide Above
    { -3, -4, -5 }, // Close Below
    { -9, -8, -7 }, // Wide Below
};

// Each voice gets its own slow vibrato rate so the voices do not wobble in step.
constexpr float humanizeRatesHz[4] = { 0.13f, 0.18f, 0.23f, 0.28f };

// juce::Reverb doubles its dry level internally; half of full scale keeps the harmony bus at
// unity, so engaging the reverb (or its tail running out) does not make the harmonies jump 6 dB.
constexpr float reverbDryLevel = 0.5f;

// std::clamp would pass NaN through, so NaN is mapped to the lowest ratio; anything else is held
// within two octaves either way.
inline float clampRatio (float r) noexcept
{
    if (std::isnan (r))
        return 0.25f;
    return std::clamp (r, 0.25f, 4.0f);
}

inline bool hasAnyNote (const NoteMask& mask) noexcept
{
    return std::any_of (mask.begin(), mask.end(), [] (bool b) { return b; });
}
} // namespace

//==============================================================================
juce::Reverb::Parameters HarmonyEngineProcessor::reverbParameters (float amount) const
{
    // Only the wet level follows amount (0.6 at full); room size comes from its parameter clamped
    // to 0..1, the rest is fixed.
    juce::Reverb::Parameters params;
    params.roomSize = std::clamp (reverbSize.load(), 0.0f, 1.0f);
    params.damping = 0.45f;
    params.wetLevel = amount * 0.6f;
    params.dryLevel = reverbDryLevel;
    params.width = 1.0f;
    params.freezeMode = 0.0f;
    return params;
}

//==============================================================================
void HarmonyEngineProcessor::analyseSidechain (juce::AudioBuffer<float>& buffer)
{
    const int source = keySource.load();
    keyTracker.noteWeight = source == 1 ? 0.0f : 1.0f;
    const bool analyse = source != 0;

    // Without a second input bus there is no sidechain, so the active flag is cleared.
    if (getBusCount (true) < 2)
    {
        sidechainActive.store (false, relaxed);
        return;
    }

    auto sidechain = getBusBuffer (buffer, true, 1);
    const int numChannels = sidechain.getNumChannels();
    const int numSamples = sidechain.getNumSamples();

    // Before the first prepare there is no buffer to average into.
    if (numChannels == 0 || numSamples == 0 || subBlockSize <= 0 || (int) sidechainBuffer.size() < subBlockSize)
    {
        sidechainActive.store (false, relaxed);
        return;
    }

    float peak = 0.0f;
    float* mono = sidechainBuffer.data();
    const float channelScale = 1.0f / (float) numChannels;

    // The host block is cut into sub-block sized pieces because sidechainBuffer holds only
    // subBlockSize samples.
    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const int len = std::min (subBlockSize, numSamples - start);

        for (int j = 0; j < len; ++j)
        {
            float sum = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                sum += sidechain.getReadPointer (c)[start + j];

            // Averaging keeps identical channels at their own level; NaN or infinity becomes 0 so
            // it reaches neither the analyser nor the peak.
            float s = sum * channelScale;
            if (! std::isfinite (s))
                s = 0.0f;
            mono[j] = s;
            peak = std::max (peak, std::abs (s));
        }

        // Only when pushSamples returns true are the chroma and chord mask refreshed; a mask with
        // no note marks the chord invalid so it is not used as a fallback.
        if (chordAnalyser.pushSamples (mono, len, analyse))
        {
            keyTracker.addChroma (&chordAnalyser.chordChroma[0], 0.05f);
            sidechainChordMask = chordAnalyser.getChordNotes (0.25f);
            sidechainChordValid = hasAnyNote (sidechainChordMask);
        }
    }

    const float sr = (float) preparedSampleRate;
    // Peak hold with a 0.3 s release over the whole host block, e.g. 512 samples at 48 kHz decay
    // by exp(−0.0356) ≈ 0.965.
    const float decay = sr > 0.0f ? std::exp (-((float) numSamples / sr) / 0.3f) : 0.0f;
    sidechainEnvelope = std::max (sidechainEnvelope * decay, peak);
    sidechainActive.store (sidechainEnvelope > 0.0005f, relaxed);
}

//==============================================================================
std::array<float, HarmonyEngineProcessor::numHarmonyVoices>
HarmonyEngineProcessor::computeHarmonyTargets (float leadHz, const NoteMask& chordMask, const NoteMask& scaleMask,
                                               const int intervalChoices[numHarmonyVoices])
{
    // A target of 0 means the voice has no note.
    std::array<float, numHarmonyVoices> targets {};

    if (! (leadHz > 0.0f) || ! std::isfinite (leadHz))
        return targets;

    // MIDI note from frequency: 220 Hz gives 57, 440 Hz gives 69.
    const float midi = 12.0f * std::log2 (leadHz / 440.0f) + 69.0f;

    // Far above the keyboard no candidate can land in 0..127; also keeps the int conversion sound.
    if (! (midi < 200.0f))
        return targets;

    const int a = (int) std::round (midi);
    if (a < 0)
        return targets;

    // The chord is tried first only when the rounded lead's pitch class belongs to it; otherwise
    // the scale alone decides.
    const bool chordFirst = hasAnyNote (chordMask) && chordMask[(size_t) (a % 12)];

    for (int v = 0; v < numHarmonyVoices; ++v)
    {
        // Interval choices outside 0..3 leave the voice's target at 0.
        const int b = intervalChoices[v];
        if (b < 0 || b > 3)
            continue;

        // Returns the first candidate, in the choice's order, that lies in 0..127 with its pitch
        // class in mask, or −1. Example: lead 69 with Close Above in A minor tries 72 first, which
        // is in the scale, so the voice sings note 72.
        auto firstIn = [&] (const NoteMask& mask) -> int
        {
            for (int offset : candidateIntervals[b])
            {
                const int c = a + offset;
                if (c >= 0 && c <= 127 && mask[(size_t) (c % 12)])
                    return c;
            }
            return -1;
        };

        // If neither chord nor scale yields a candidate, the target stays 0.
        int note = chordFirst ? firstIn (chordMask) : -1;
        if (note < 0)
            note = firstIn (scaleMask);

        if (note >= 0)
            targets[(size_t) v] = midiNoteToHz (note);
    }

    return targets;
}

//==============================================================================
void HarmonyEngineProcessor::processHarmonyBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const double sampleRate = preparedSampleRate;

    // Not prepared (or a piece longer than prepared for): nothing can run, so write silence.
    if (n > subBlockSize || (int) monoBuffer.size() < n || ! (sampleRate > 0.0))
    {
        auto out = getBusBuffer (buffer, false, 0);
        out.clear();
        return;
    }

    const float sr = (float) sampleRate;

    // ---- Analysis ----------------------------------------------------------------------------
    auto input = getBusBuffer (buffer, true, 0);

    // The request is consumed once; the held chord and remembered targets and ratios are dropped
    // with the key so no voice keeps the old key's notes.
    if (keyResetRequested.exchange (false))
    {
        keyTracker.reset();
        heldChordMask = {};
        std::fill (std::begin (lastTargetsHz), std::end (lastTargetsHz), 0.0f);
        std::fill (std::begin (lastRatios), std::end (lastRatios), 1.0f);
    }

    keyTracker.update (midi, n);

    float* mono = monoBuffer.data();
    processorsupport::sumToMono (input, input.getNumChannels(), mono, n);

    const float f0 = pitchDetector.process (mono, n);
    const float confidence = pitchDetector.confidence;
    detectedHz.store (f0, relaxed);
    detectedConfidence.store (confidence, relaxed);

    // Voiced needs both a pitch and confidence at or above sensitivity; unvoiced sub-blocks pass
    // period 0 to every voice.
    const bool voiced = f0 > 0.0f && confidence >= sensitivity.load();
    const float inputPeriod = voiced ? sr / f0 : 0.0f;
    for (auto& voice : voices)
        voice.setInputPeriod (inputPeriod);

    // The dry lead is delayed by the first voice's current latency so it lines up with the shifted
    // voices.
    leadDelay.setDelay (voices[0].getCurrentLatencySamples());

    const bool haveKey = keyTracker.hasKey.load (relaxed) || keyTracker.reDetecting.load (relaxed);
    const NoteMask scaleMask = scaleMaskForMode (mode.load(), rootNote.load(), scaleType.load(), customNotes.load(),
                                                 keyTracker.keyMask, haveKey, MissingKeyPolicy::UseScalePreset)
                                   .notes;

    // A held chord replaces the stored one only while notes are held, so it outlasts their
    // release; the sidechain chord is used only while no held chord is stored.
    if (keyTracker.heldCount > 0)
        heldChordMask = keyTracker.getHeldNoteMask();

    NoteMask chordMask = heldChordMask;
    if (! hasAnyNote (heldChordMask) && sidechainChordValid)
        chordMask = sidechainChordMask;

    const bool autotune = autotuneOn.load();
    float leadHz = f0;
    // The snapped pitch becomes the base for the harmony targets as well as the lead correction.
    if (autotune && voiced)
        leadHz = midiNoteToHz (nearestScaleNote (hzToMidi (f0), scaleMask));

    int intervals[numHarmonyVoices];
    for (int i = 0; i < numHarmonyVoices; ++i)
        intervals[i] = voiceIntervals[i].load();

    float peak = 0.0f;
    for (int j = 0; j < n; ++j)
        peak = std::max (peak, std::abs (mono[j]));

    // Peak hold releasing by exp(−4·n/sr) per sub-block, a 0.25 s time constant; when the gate
    // closes the last targets and ratios are forgotten so the voices do not resume old notes
    // afterwards.
    gateEnvelope = std::max (gateEnvelope * std::exp (-4.0f * (float) n / sr), peak);
    const bool gateOpen = gateEnvelope > 0.0008f;

    if (! gateOpen)
    {
        std::fill (std::begin (lastTargetsHz), std::end (lastTargetsHz), 0.0f);
        std::fill (std::begin (lastRatios), std::end (lastRatios), 1.0f);
    }

    float targets[numHarmonyVoices];

    // Freeze plays the stored targets; a voiced sub-block computes new ones and stores them as
    // both last and frozen; an unvoiced one repeats the last, so freezing holds what was playing.
    if (freezePitch.load())
    {
        std::copy (std::begin (frozenTargetsHz), std::end (frozenTargetsHz), targets);
    }
    else if (voiced)
    {
        const auto computed = computeHarmonyTargets (leadHz, chordMask, scaleMask, intervals);
        std::copy (computed.begin(), computed.end(), targets);
        std::copy (computed.begin(), computed.end(), lastTargetsHz);
        std::copy (computed.begin(), computed.end(), frozenTargetsHz);
    }
    else
    {
        std::copy (std::begin (lastTargetsHz), std::end (lastTargetsHz), targets);
        std::copy (std::begin (lastTargetsHz), std::end (lastTargetsHz), frozenTargetsHz);
    }

    leadNote.store (voiced ? hzToMidi (f0) : -1.0f, relaxed);
    for (int i = 0; i < numHarmonyVoices; ++i)
        targetNotes[i].store (targets[i] > 0.0f && intervals[i] < 4 ? hzToMidi (targets[i]) : -1.0f, relaxed);
    scaleMaskBits.store (bitsFromMask (scaleMask), relaxed);
    chordMaskBits.store (bitsFromMask (chordMask), relaxed);

    // ---- Voices ------------------------------------------------------------------------------
    const float humanizeAmount = humanize.load();

    // Phases move only while humanize is on, by 2π·rate·t per sub-block, wrapped once since one
    // step stays far below 2π.
    if (humanizeAmount > 0.0f)
    {
        const float t = (float) n / sr;
        for (int k = 0; k < numHarmonyVoices; ++k)
        {
            humanizePhases[k] += t * twoPi * humanizeRatesHz[k];
            if (humanizePhases[k] > twoPi)
                humanizePhases[k] -= twoPi;
        }
    }

    const float glideSeconds = glide.load();
    for (auto& voice : voices)
        voice.setGlideSeconds (glideSeconds);

    const float t = (float) n / sr;
    // One-pole gain smoothing: with t = n/sr, k = t/(t + 0.01); 256 samples at 48 kHz give t ≈ 5.3
    // ms and k ≈ 0.35, so fades take roughly the same time whatever the sub-block size.
    const float k = t / (t + 0.01f);
    // Throat is scaled by 6 into formant semitones shared by all voices.
    const float formant = throat.load() * 6.0f;

    for (int i = 0; i < numHarmonyVoices; ++i)
    {
        const float g = voiceGains[i];
        const bool active = gateOpen && targets[i] > 0.0f && intervals[i] >= 0 && intervals[i] < 4;
        float* out = voiceBuffers[i].data();

        // A voice that is silent and stays off is not processed; one still fading out keeps
        // running so its tail ramps to zero.
        if (g < 0.001f && ! active)
        {
            std::fill (out, out + n, 0.0f);
            continue;
        }

        float ratio = 1.0f;

        if (active)
        {
            // A voice coming back from silence has its engines reset so it does not replay stale
            // history.
            if (g < 0.001f)
                voices[i].resetEngines();

            // Example: target 523.25 Hz over a detected 440 Hz gives 1.189, three semitones up;
            // without a detected pitch the last ratio is reused.
            const bool fresh = targets[i] > 0.0f && f0 > 0.0f;
            ratio = clampRatio (fresh ? targets[i] / f0 : lastRatios[i]);
            if (fresh)
                lastRatios[i] = ratio;
        }

        const float detuneAmount = detune.load();
        // The drift advances for every processed voice so its position keeps moving, but it only
        // bends the pitch while the voice is active; each unit of detune allows 20 cents either
        // way.
        const float offsetCents = detuneDrifts[i].advance (detuneAmount * 20.0f, sampleRate, n);

        if (detuneAmount > 0.0f && active)
            ratio *= std::exp2 (offsetCents / 1200.0f);

        // A sine vibrato of up to humanize · 0.02 octaves, i.e. 0.24 semitones at amount 1.
        if (humanizeAmount > 0.0f && active)
            ratio *= std::exp2 (std::sin (humanizePhases[i]) * humanizeAmount * 0.02f);

        voices[i].setFormantSemitones (formant);
        voices[i].setPitchRatio (ratio);
        voices[i].process (mono, out, n);

        const float goal = active ? 1.0f : 0.0f;
        // The gain steps toward 1 or 0 by k per sub-block and is ramped linearly across the
        // samples from the old value to the new one.
        const float gNext = g + (goal - g) * k;
        voiceGains[i] = gNext;

        for (int j = 0; j < n; ++j)
            out[j] *= g + (gNext - g) * (float) j / (float) n;
    }

    // ---- Lead --------------------------------------------------------------------------------
    float* lead = voiceBuffers[4].data();
    // lead holds the delayed dry input; with autotune on, the corrected lead overwrites it.
    leadDelay.process (mono, lead, n);

    if (autotune)
    {
        // Turning autotune on resets the lead engine and its ratio so it starts from the current
        // input.
        if (! autotuneWasOn)
        {
            voices[4].resetEngines();
            lastRatios[4] = 1.0f;
        }

        float ratio = lastRatios[4];
        if (voiced && leadHz > 0.0f && f0 > 0.0f)
        {
            ratio = clampRatio (leadHz / f0);
            lastRatios[4] = ratio;
        }

        voices[4].setPitchRatio (ratio);
        voices[4].process (mono, lead, n);
    }

    autotuneWasOn = autotune;

    // ---- Mix ---------------------------------------------------------------------------------
    const float mixAmount = mix.load();
    // Equal-power crossfade of wet and lead: at mix 0.5 both are about 0.707.
    const float wet = std::sin (mixAmount * halfPi);
    const float gainDb = leadGainDb.load();
    // A lead gain of −24 dB or lower mutes the lead; otherwise −6 dB gives 0.501.
    const float leadLevel = gainDb > -24.0f ? std::pow (10.0f, gainDb * 0.05f) : 0.0f;
    const float leadTarget = std::cos (mixAmount * halfPi) * leadLevel;

    float leftTargets[numHarmonyVoices], rightTargets[numHarmonyVoices];
    for (int i = 0; i < numHarmonyVoices; ++i)
    {
        const float level = voiceLevels[i].load() * wet;
        // Pan times π/2 is the angle; cos and sin keep left² + right² equal to level², so pan 0.5
        // gives 0.707 on each side.
        const float angle = voicePans[i].load() * halfPi;
        leftTargets[i] = std::cos (angle) * level;
        rightTargets[i] = std::sin (angle) * level;
    }

    // On the first block the ramps start at their targets so nothing fades in from zero.
    if (! rampsPrimed)
    {
        leadGainApplied = leadTarget;
        std::copy (std::begin (leftTargets), std::end (leftTargets), panGainsLeft);
        std::copy (std::begin (rightTargets), std::end (rightTargets), panGainsRight);
        rampsPrimed = true;
    }

    float* busL = harmonyLeft.data();
    float* busR = harmonyRight.data();
    std::fill (busL, busL + n, 0.0f);
    std::fill (busR, busR + n, 0.0f);

    for (int i = 0; i < numHarmonyVoices; ++i)
    {
        const float* v = voiceBuffers[i].data();
        // Pan gains ramp linearly from last sub-block's values to this one's targets.
        const float l0 = panGainsLeft[i], dl = leftTargets[i] - l0;
        const float r0 = panGainsRight[i], dr = rightTargets[i] - r0;

        for (int j = 0; j < n; ++j)
        {
            const float frac = (float) j / (float) n;
            busL[j] += (l0 + frac * dl) * v[j];
            busR[j] += (r0 + frac * dr) * v[j];
        }

        panGainsLeft[i] = leftTargets[i];
        panGainsRight[i] = rightTargets[i];
    }

    const float stereoWidth = width.load();
    // Mid/side width: width 0 gives mono, 1 leaves the bus unchanged and is skipped.
    if (std::abs (stereoWidth - 1.0f) > 0.0001f)
    {
        for (int j = 0; j < n; ++j)
        {
            const float mid = (busL[j] + busR[j]) * 0.5f;
            const float side = (busL[j] - busR[j]) * 0.5f * stereoWidth;
            busL[j] = mid + side;
            busR[j] = mid - side;
        }
    }

    const float reverbWet = reverbAmount.load();
    // While reverb is on, the counter is refilled to about 4 s of sub-blocks; once it is off the
    // reverb keeps running that many sub-blocks so its tail decays instead of cutting off.
    if (reverbWet > 0.0f)
        reverbTailBlocks = std::max (1, (int) (sampleRate * 4.0 / (double) std::max (1, n)));
    else if (reverbTailBlocks > 0)
        --reverbTailBlocks;

    if (reverbWet > 0.0f || reverbTailBlocks > 0)
    {
        reverb.setParameters (reverbParameters (reverbWet));
        reverb.processStereo (busL, busR, n);
    }

    auto output = getBusBuffer (buffer, false, 0);
    const int numOutputChannels = output.getNumChannels();
    const float leadStart = leadGainApplied;
    const float leadDelta = leadTarget - leadStart;

    for (int c = 0; c < numOutputChannels; ++c)
    {
        float* dest = output.getWritePointer (c);
        for (int j = 0; j < n; ++j)
            dest[j] = (leadStart + (float) j / (float) n * leadDelta) * lead[j];

        // A mono output gets the average of both bus sides; the first channel takes the left bus
        // and every other channel the right.
        if (numOutputChannels == 1)
        {
            for (int j = 0; j < n; ++j)
                dest[j] += (busL[j] + busR[j]) * 0.5f;
        }
        else
        {
            const float* harmony = c == 0 ? busL : busR;
            for (int j = 0; j < n; ++j)
                dest[j] += harmony[j];
        }
    }

    // Stored so the next sub-block's lead ramp starts where this one ended.
    leadGainApplied = leadTarget;
}
