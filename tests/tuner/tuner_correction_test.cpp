/*
 * Checks the tuner's audio path end to end: each test builds a processor with chosen parameter
 * values, prepares it at 44.1 kHz with 512-sample blocks, runs a synthetic tone through it, and
 * then measures the output pitch or compares the output sample by sample with the delayed input.
 * The local helpers make the tones (a plain harmonic tone comes from the shared signals, a vibrato
 * tone is built here) and turn a signal into one pitch or into an RMS cents difference between two
 * pitch tracks. Besides the audio, the tests read the processor's published atomics (isCorrecting,
 * scaleValid, activeMaskBits, appliedCorrectionCents, detectedHz, the histories) to check what the
 * editor would be shown.
 */
#include "tests/tuner/TunerTestHelpers.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using tunertest::runThrough;
using tunertest::setPlain;

namespace
{
// Sample rate for every tone, every prepareToPlay and every pitch estimate in this file; changing
// it alone would leave the hand-worked timings in the hard-tune test wrong.
constexpr double sr = 44100.0;
// Block size used both for prepareToPlay and for cutting the input into chunks, so every
// processBlock call here sees exactly this many samples.
constexpr int block = 512;

// Plain parameter values. The defaults give mode 3 (Chromatic in the editor's mode list), the
// fastest retune speed 0, full flex-tune, no humanize or natural vibrato, and engine 3.
struct Settings
{
    int mode = 3;
    float retune = 0.0f;
    float flex = 1.0f;
    float humanize = 0.0f;
    float vibrato = 0.0f;
    int engine = 3;
};

// All parameters are set before prepareToPlay, so the engine choice and the latency it reports are
// fixed by these values when the processor is prepared.
std::unique_ptr<TunerProcessor> makeTuner (const Settings& s)
{
    auto p = std::make_unique<TunerProcessor>();
    setPlain (*p, "mode", (float) s.mode);
    setPlain (*p, "retune_speed", s.retune);
    setPlain (*p, "flex_tune", s.flex);
    setPlain (*p, "humanize", s.humanize);
    setPlain (*p, "nat_vibrato", s.vibrato);
    setPlain (*p, "engine", (float) s.engine);
    p->prepareToPlay (sr, block);
    return p;
}

// Pitch of the last 8192 samples.
double finalPitch (const std::vector<float>& signal)
{
    // Precondition: the signal holds at least 8192 samples. Only the tail is measured, so the time
    // the correction takes to settle does not count.
    constexpr int window = 8192;
    return testsupport::estimateFundamental (signal.data() + signal.size() - window, window, sr);
}

// MIDI note to Hz with A4 = note 69 = 440 Hz, e.g. 70.2 gives about 471 Hz and 71 gives 493.9 Hz.
double midiToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// Harmonic tone whose pitch swings sinusoidally around a centre, in cents.
std::vector<float> vibratoTone (double centreHz, double rateHz, double depthCents, int numSamples)
{
    // The instantaneous frequency is centre x 2^(depth/1200 x sin(2 pi rate t)); the phase is
    // accumulated in cycles from it, so the swing has no jumps. Five harmonics at 0.3/k keep the
    // peak below about 0.69.
    std::vector<float> out ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sr;
        const double f = centreHz * std::pow (2.0, depthCents / 1200.0 * std::sin (2.0 * juce::MathConstants<double>::pi * rateHz * t));
        phase += f / sr;
        double v = 0.0;
        for (int k = 1; k <= 5; ++k)
            v += 0.3 / k * std::sin (2.0 * juce::MathConstants<double>::pi * k * phase);
        out[(size_t) i] = (float) v;
    }
    return out;
}

// RMS difference in cents between the pitch tracks of input and (latency-aligned) output.
double trackDifferenceCents (const std::vector<float>& in, const std::vector<float>& out, int latency, int from)
{
    // Frames of 1024 samples every 256. The pitch search is held to 300..600 Hz, which covers 440
    // Hz plus or minus 100 cents (about 415..466 Hz) and avoids octave errors.
    constexpr int window = 1024;
    double sum = 0.0;
    int count = 0;
    for (int start = from; start + latency + window < (int) out.size(); start += 256)
    {
        const double a = testsupport::estimateFundamental (in.data() + start, window, sr, 300.0, 600.0);
        const double b = testsupport::estimateFundamental (out.data() + start + latency, window, sr, 300.0, 600.0);
        // One unvoiced frame on either side ends the measurement with a huge value, so a check
        // that the tracks match fails outright.
        if (a <= 0.0 || b <= 0.0)
            return 1.0e9;
        // The output frame is taken latency samples later than the input frame, so the two tracks
        // line up in time.
        const double d = testsupport::centsBetween (b, a);
        sum += d * d;
        ++count;
    }
    // max (1, count) avoids a division by zero when no frame fits, which then gives 0.
    return std::sqrt (sum / std::max (1, count));
}
} // namespace

TEST (TunerCorrection, ChromaticPullsASharpNoteOntoPitchOnEveryEngine)
{
    // engine choices: 0 Studio, 1 Signalsmith, 2 Live
    for (int engine : { 0, 1, 2 })
    {
        Settings s;
        s.engine = engine;
        auto p = makeTuner (s);
        // 452 Hz is 1200 x log2 (452/440) = 46.58 cents above A4, nearer A than A#, so chromatic
        // mode must bring it down to 440 Hz.
        const auto tone = testsupport::harmonicTone (452.0, sr, (int) (1.5 * sr));
        const auto out = runThrough (*p, tone, block);

        EXPECT_NEAR (testsupport::centsBetween (finalPitch (out.left), 440.0), 0.0, 3.0) << "engine " << engine;
        EXPECT_TRUE (p->isCorrecting.load());
        EXPECT_TRUE (p->scaleValid.load());
        // 4095 sets all twelve pitch-class bits: chromatic mode allows every note.
        EXPECT_EQ (p->activeMaskBits.load(), 4095);
        // The published correction is the full gap with a minus sign, -46.58 cents, to within 1
        // cent.
        EXPECT_NEAR (p->appliedCorrectionCents.load(), -1200.0 * std::log2 (452.0 / 440.0), 1.0);
        // Both outputs must be the very same samples, whatever the engine.
        EXPECT_EQ (out.left, out.right);
    }
}

TEST (TunerCorrection, HardTuneClosesMostOfTheGapInOneChunk)
{
    // Default settings: chromatic mode with retune speed 0.
    auto p = makeTuner ({});
    const auto tone = testsupport::harmonicTone (452.0, sr, block * 40);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int b = 0;
    auto nextChunk = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data() + b * block, block);
        p->processBlock (buffer, midi);
        ++b;
    };
    // Feeds chunks until the first one that corrects. The cap of 39 leaves block 39 of the 40 in
    // the tone for the second chunk below.
    while (b < 39 && ! p->isCorrecting.load())
        nextChunk();
    ASSERT_TRUE (p->isCorrecting.load());

    // Worked by hand: 452 Hz is 46.58 cents above A4. A 512-sample chunk lasts 11.61 ms and the
    // correction time at "retune_speed" 0 is 1 ms, so the first correcting chunk closes
    // 11.61 / 12.61 = 92.07 % of the gap (-42.89 cents) and the second 92.07 % of the rest (-46.29).
    EXPECT_NEAR (p->correctionCents, -42.89f, 0.3f);
    // One more chunk to check the second step of the approach worked out above.
    nextChunk();
    ASSERT_TRUE (p->isCorrecting.load());
    EXPECT_NEAR (p->correctionCents, -46.29f, 0.3f);
}

TEST (TunerCorrection, FlexTuneHumanizeAndScalesSetTheSettlingPoint)
{
    const double sharp = 452.0;
    // The geometric mean of 440 and 452 lies 23.29 cents above 440, half of the 46.58-cent error,
    // as a halfway correction should give.
    const double halfway = std::sqrt (440.0 * sharp); // half the error corrected

    struct Case
    {
        const char* what;
        Settings settings;
        double inputHz;
        double expectedHz;
    };
    Settings flexHalf;
    flexHalf.flex = 0.5f;
    Settings humanizeFull;
    humanizeFull.humanize = 1.0f;
    Settings humanizeHalf;
    humanizeHalf.humanize = 0.5f;
    Settings cMajor;
    cMajor.mode = 1; // root C, Major: 70.2 is nearer B (71) than A (69)
    Settings noCustomNotes;
    // Custom mode; the notes are cleared in the loop below.
    noCustomNotes.mode = 2;

    const Case cases[] = {
        { "chromatic in tune", {}, 440.0, 440.0 },
        { "flex 0.5", flexHalf, sharp, halfway },
        { "humanize 1 on a held note", humanizeFull, sharp, sharp },
        { "humanize 0.5 on a held note", humanizeHalf, sharp, halfway },
        { "scale preset", cMajor, midiToHz (70.2), midiToHz (71.0) },
        { "custom without notes", noCustomNotes, sharp, 440.0 },
    };

    for (const auto& c : cases)
    {
        auto p = makeTuner (c.settings);
        // custom_notes is set after makeTuner has prepared the processor. With no notes at all the
        // test expects a 452 Hz tone to land on 440 Hz, as in chromatic mode, and scaleValid to
        // stay true.
        if (c.settings.mode == 2)
            setPlain (*p, "custom_notes", 0);
        const auto tone = testsupport::harmonicTone (c.inputHz, sr, (int) (1.5 * sr));
        const auto out = runThrough (*p, tone, block);
        EXPECT_NEAR (testsupport::centsBetween (finalPitch (out.left), c.expectedHz), 0.0, 3.0) << c.what;
        EXPECT_TRUE (p->scaleValid.load()) << c.what;
    }
}

TEST (TunerCorrection, NaturalVibratoLetsVibratoThrough)
{
    // A 440 Hz tone swinging plus or minus 100 cents six times a second for two seconds.
    const auto tone = vibratoTone (440.0, 6.0, 100.0, (int) (2.0 * sr));

    Settings passVibrato;
    passVibrato.vibrato = 1.0f;
    auto p = makeTuner (passVibrato);
    const auto withVibrato = runThrough (*p, tone, block);
    // Measurement starts one second in, past the settling of the correction.
    const double kept = trackDifferenceCents (tone, withVibrato.left, p->getLatencySamples(), (int) sr);

    auto hard = makeTuner ({});
    const auto flattened = runThrough (*hard, tone, block);
    const double lost = trackDifferenceCents (tone, flattened.left, hard->getLatencySamples(), (int) sr);

    // What is left of "kept" comes from the window smear of a 6 Hz swing and PSOLA grain timing.
    EXPECT_LT (kept, 12.0);
    EXPECT_GT (lost, 20.0); // without it the swing is pulled onto semitones
}

TEST (TunerCorrection, MidiScaleWithoutKeyPassesAudioThroughDelayed)
{
    // The Studio engine at ratio 1 is a plain delay of its latency, so any change shows.
    Settings midiScale;
    // MIDI Scale mode with no MIDI played, so no key is known.
    midiScale.mode = 0;
    // Engine 0; the comment above relies on it being a pure delay at ratio 1.
    midiScale.engine = 0;
    auto p = makeTuner (midiScale);
    const auto tone = testsupport::harmonicTone (452.0, sr, (int) sr);
    const auto out = runThrough (*p, tone, block);

    EXPECT_FALSE (p->scaleValid.load());
    EXPECT_FALSE (p->isCorrecting.load());
    EXPECT_EQ (p->activeMaskBits.load(), 0);
    EXPECT_EQ (p->appliedCorrectionCents.load(), 0.0f);
    EXPECT_GT (p->detectedHz.load(), 0.0f);
    // Every sung-history slot stays at -1, the value the scope treats as no pitch.
    for (int i = 0; i < TunerProcessor::historySize; ++i)
        ASSERT_EQ (p->sungHistory[i].load(), -1.0f);

    const int latency = p->getLatencySamples();
    // Starting at 0.5 s keeps i - latency non-negative for any latency under 22050 samples.
    const int start = (int) (0.5 * sr);
    const int length = 8192;
    double error = 0.0, energy = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        const double d = out.left[(size_t) i] - tone[(size_t) (i - latency)];
        error += d * d;
        energy += (double) tone[(size_t) (i - latency)] * tone[(size_t) (i - latency)];
    }
    // Error energy under a millionth of the signal energy (below -60 dB) means the output is the
    // input delayed by exactly the reported latency.
    EXPECT_LT (10.0 * std::log10 (error / energy), -60.0) << "latency " << latency;
    EXPECT_NEAR (testsupport::centsBetween (finalPitch (out.left), 452.0), 0.0, 1.0);

    midiScale.engine = 2; // Live resynthesises grains even at ratio 1; the pitch must stay put
    auto live = makeTuner (midiScale);
    const auto liveOut = runThrough (*live, tone, block);
    EXPECT_NEAR (testsupport::centsBetween (finalPitch (liveOut.left), 452.0), 0.0, 1.0);
    // The live engine's level over the same span must stay within 0.02 RMS of the input.
    EXPECT_NEAR (testsupport::rms (liveOut.left.data() + start, length), testsupport::rms (tone.data() + start, length), 0.02);
}

TEST (TunerCorrection, MidiScaleFollowsTheKeyFromMidiNotes)
{
    Settings midiScale;
    midiScale.mode = 0;
    auto p = makeTuner (midiScale);
    const auto tone = testsupport::harmonicTone (midiToHz (70.2), sr, (int) (4.0 * sr));

    // A C major scale played over and over on the MIDI input.
    const int scale[] = { 60, 62, 64, 65, 67, 69, 71, 72 };
    std::vector<float> out (tone.size());
    juce::AudioBuffer<float> buffer (2, block);
    // A note-on every 8 blocks at sample 0 and its note-off 6 blocks later, cycling through the 8
    // notes every 64 blocks.
    for (int b = 0; (b + 1) * block <= (int) tone.size(); ++b)
    {
        juce::MidiBuffer midi;
        if (b % 8 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, scale[(b / 8) % 8], (juce::uint8) 100), 0);
        if (b % 8 == 6)
            midi.addEvent (juce::MidiMessage::noteOff (1, scale[(b / 8) % 8]), 0);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data() + b * block, block);
        p->processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), block, out.begin() + b * block);
    }
    // Only whole blocks were processed, so the zero tail that was never written is cut off before
    // measuring.
    out.resize ((size_t) ((int) tone.size() / block * block));

    ASSERT_TRUE (p->keyTracker.hasKey.load());
    // The key tracker must settle on C major from the played notes.
    EXPECT_EQ (p->keyTracker.getKeyCode(), KeyCodes::make (0, true));
    EXPECT_TRUE (p->scaleValid.load());
    // The published mask must equal the mask of preset 0 with scale 0.
    EXPECT_EQ (p->activeMaskBits.load(), bitsFromMask (scaleMaskForPreset (0, 0)));
    // 70.2 lies nearer B (71) than A (69) or A# (not in C major), so the output ends on B.
    EXPECT_NEAR (testsupport::centsBetween (finalPitch (out), midiToHz (71.0)), 0.0, 3.0);
}

TEST (TunerCorrection, ConfidenceBelowTrackingIsLeftAlone)
{
    auto p = makeTuner ({});
    // A high tracking threshold, so the noisy tone often falls below it.
    setPlain (*p, "tracking", 0.95f);
    auto tone = testsupport::harmonicTone (452.0, sr, (int) sr);
    // Fixed seed, so the noise and therefore the test result are the same on every run.
    juce::Random noise (5);
    for (auto& x : tone)
        x += 0.25f * (noise.nextFloat() * 2.0f - 1.0f);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int voicedButUncertain = 0;
    for (int start = 0; start + block <= (int) tone.size(); start += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data() + start, block);
        p->processBlock (buffer, midi);
        // A block is uncertain when a pitch is detected but its confidence is under the threshold;
        // only then must the correction stay off and read 0.
        const bool uncertain = p->detectedHz.load() > 0.0f && p->detectedConfidence.load() < 0.95f;
        if (uncertain)
        {
            ++voicedButUncertain;
            EXPECT_FALSE (p->isCorrecting.load());
            EXPECT_EQ (p->appliedCorrectionCents.load(), 0.0f);
        }
    }
    // Guards against a test that passes because the uncertain case never happened.
    EXPECT_GT (voicedButUncertain, 20);
}

TEST (TunerCorrection, MonoInputReachesBothOutputs)
{
    auto p = std::make_unique<TunerProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // The mono-in, stereo-out layout must be accepted before prepareToPlay.
    ASSERT_TRUE (p->setBusesLayout (layout));
    ASSERT_EQ (p->getTotalNumInputChannels(), 1);
    setPlain (*p, "mode", 3);
    setPlain (*p, "retune_speed", 0.0f);
    p->prepareToPlay (sr, block);

    const int total = (int) (1.5 * sr);
    const auto tone = testsupport::harmonicTone (452.0, sr, total);
    // A loud unrelated sine in channel 1 shows whether anything of that channel leaks into the
    // output.
    const auto junk = testsupport::sine (1234.0, sr, total, 0.8f); // in the output-only channel
    std::vector<float> left ((size_t) total), right ((size_t) total);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start + block <= total; start += block)
    {
        // Channel 0 carries the only real input; channel 1 carries the junk.
        buffer.copyFrom (0, 0, tone.data() + start, block);
        buffer.copyFrom (1, 0, junk.data() + start, block);
        p->processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), block, left.begin() + start);
        std::copy_n (buffer.getReadPointer (1), block, right.begin() + start);
    }
    left.resize ((size_t) (total / block * block));
    right.resize (left.size());

    // Both outputs must be the corrected input channel, with no trace of the junk.
    EXPECT_EQ (left, right);
    EXPECT_NEAR (testsupport::centsBetween (finalPitch (left), 440.0), 0.0, 3.0);
}

TEST (TunerCorrection, NonFiniteInputBecomesSilence)
{
    auto p = makeTuner ({});
    const auto tone = testsupport::harmonicTone (300.0, sr, block * 20);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data() + b * block, block);
        // Block 5 carries one NaN and one infinity of each sign across both channels.
        if (b == 5)
        {
            buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, 11, std::numeric_limits<float>::infinity());
            buffer.setSample (0, 12, -std::numeric_limits<float>::infinity());
        }
        p->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << b << " " << i;
    }
    // The correction state must not be poisoned by the bad samples.
    EXPECT_TRUE (std::isfinite (p->correctionCents));
    // Detection must still run after the bad block, 14 clean blocks later.
    EXPECT_GT (p->detectedHz.load(), 0.0f);
}
