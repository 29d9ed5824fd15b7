/*
 * Runs one audio block of the tuner: detect pitch on a mono mix, pick a target note from the
 * active note set, smooth a correction in cents and drive the voice shifter with the resulting
 * ratio. Detection results, the applied correction and the history rings are published as relaxed
 * atomics for the editor, while correctionCents, referenceHz and the hold and vibrato state carry
 * over from block to block.
 */
#include "tuner/TunerProcessor.h"

#include "shared/ProcessorSupport.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

void TunerProcessor::pushPitchHistory (float sung, float output)
{
    const int index = historyWriteIndex.load (relaxed);
    sungHistory[index].store (sung, relaxed);
    outputHistory[index].store (output, relaxed);
    historyWriteIndex.store ((index + 1) % historySize, relaxed);
}

void TunerProcessor::processTunerBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // At most chunkSize samples are processed and written back per call.
    const int n = juce::jmin (buffer.getNumSamples(), chunkSize);

    if (processorsupport::takeKeyResetRequest (keyResetRequested))
        keyTracker.reset();

    keyTracker.update (midi, n);

    const int inputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    float* mono = monoBuffer.data();
    processorsupport::sumToMono (buffer, inputs, mono, n);

    // Detection.
    const float sampleRate = (float) preparedSampleRate;
    const float f0 = pitchDetector.process (mono, n);
    const float confidence = pitchDetector.confidence;
    detectedHz.store (f0, relaxed);
    detectedConfidence.store (confidence, relaxed);

    const float speed = retuneSpeed.load();
    const float flex = flexTune.load();
    const float human = humanize.load();
    const float formant = throat.load();
    const float vibrato = natVibrato.load();
    const float threshold = tracking.load();
    const int currentMode = mode.load();
    const int root = rootNote.load();
    const int scale = scaleType.load();
    const int custom = customNotes.load();

    const bool voiced = f0 > 0.0f && confidence >= threshold;
    voice.setInputPeriod (voiced ? sampleRate / f0 : 0.0f);

    // Note set. "MIDI Scale" has no stand-in scale: without a key nothing is corrected.
    const bool haveKey = keyTracker.hasKey.load (relaxed) || keyTracker.reDetecting.load (relaxed);
    const auto selection = scaleMaskForMode (currentMode, root, scale, custom, keyTracker.keyMask, haveKey,
                                             MissingKeyPolicy::NoScale);

    const bool correcting = voiced && selection.valid;
    activeMaskBits.store (bitsFromMask (selection.notes), relaxed);
    scaleValid.store (selection.valid, relaxed);
    isCorrecting.store (correcting, relaxed);

    // K is the block length in seconds: 512 samples at 48 kHz give about 0.0107.
    const float K = (float) n / sampleRate;
    float ratio = 1.0f;
    float sung = -1.0f;
    float output = -1.0f;

    if (correcting)
    {
        const float m = 12.0f * std::log2 (f0 / 440.0f) + 69.0f;
        const int target = currentMode == ScaleMode::Chromatic ? (int) std::round (m)
                                                               : nearestScaleNote (m, selection.notes);
        const float s = 1200.0f * std::log2 (f0 / 440.0f);
        const float targetHz = 440.0f * std::exp2 ((float) (target - 69) / 12.0f);
        const float targetCents = 1200.0f * std::log2 (targetHz / 440.0f);

        // A pitch within 1.5 % of the reference counts as the same held note; anything further
        // restarts the hold count.
        if (std::abs (f0 - referenceHz) / referenceHz < 0.015f)
        {
            ++holdChunkCount;
        }
        else
        {
            referenceHz = f0;
            holdChunkCount = 0;
        }

        // Retune time runs from 1 ms at speed 0 through 20 ms at 0.5 to 400 ms at 1; with K =
        // 0.0107 and T = 0.02 each block closes about 35 % of the remaining gap.
        const float T = std::pow (400.0f, speed) * 0.001f;
        const float err = (targetCents - s) * flex;
        // held ramps from 0 to 1 over 0.3 s of sustained note, and Humanize then shrinks the error
        // the smoother aims for.
        const float held = std::min (1.0f, (float) holdChunkCount * K / 0.3f);
        correctionCents = correctionCents + K / (T + K) * ((1.0f - held * human) * err - correctionCents);

        // Fast movement (vibrato, slides) passes through uncorrected in proportion to its speed.
        float u = 0.0f;
        if (vibrato > 0.0f && hasPreviousSung)
        {
            // rate is sung movement in cents per second; with Vibrato at 1, movement of 600 or
            // more bypasses the correction fully and 300 halves it.
            const float rate = std::abs (s - previousSungCents) / std::max (0.000001f, K);
            u = std::min (1.0f, rate / 600.0f) * vibrato;
        }
        previousSungCents = s;
        hasPreviousSung = true;

        const float applied = (1.0f - u) * correctionCents;
        appliedCorrectionCents.store (applied, relaxed);
        ratio = std::exp2 (applied / 1200.0f);
        sung = m;
        output = m + applied / 100.0f;
    }
    else
    {
        hasPreviousSung = false;
        holdChunkCount = 0;
        // Outside correction the stored amount decays with an 80 ms time constant, so the next
        // voiced note starts from a smaller offset instead of jumping.
        correctionCents = correctionCents - K / (K + 0.08f) * correctionCents;
        appliedCorrectionCents.store (0.0f, relaxed);
    }

    historySampleCounter += n;
    // One entry per historyInterval samples, with the remainder carried across blocks, so a long
    // block can push several entries and a short one none.
    while (historySampleCounter >= historyInterval)
    {
        historySampleCounter -= historyInterval;
        pushPitchHistory (sung, output);
    }

    voice.setFormantSemitones (formant * 6.0f);
    voice.setPitchRatio (ratio);
    voice.process (mono, outputBuffer.data(), n);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        std::copy (outputBuffer.begin(), outputBuffer.begin() + n, buffer.getWritePointer (ch));
}
