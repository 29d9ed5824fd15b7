#include "analysis/KeyTracker.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <initializer_list>
#include <memory>

namespace
{
constexpr double sr = 44100.0;

enum Pc
{
    C = 0, Cs = 1, D = 2, Ds = 3, E = 4, F = 5, Fs = 6, G = 7, Gs = 8, A = 9, As = 10, B = 11
};

// Note-ons in octave 4 (C = 60), each `repeats` times, optionally released again in the same block.
juce::MidiBuffer notes (std::initializer_list<int> pitchClasses, int repeats = 1, bool release = false,
                        int channel = 1)
{
    juce::MidiBuffer midi;
    for (int r = 0; r < repeats; ++r)
        for (int pc : pitchClasses)
            midi.addEvent (juce::MidiMessage::noteOn (channel, 60 + pc, (juce::uint8) 100), 0);
    if (release)
        for (int pc : pitchClasses)
            midi.addEvent (juce::MidiMessage::noteOff (channel, 60 + pc), 1);
    return midi;
}

NoteMask maskOf (std::initializer_list<int> pitchClasses)
{
    NoteMask mask {};
    for (int pc : pitchClasses)
        mask[(size_t) pc] = true;
    return mask;
}

struct KeyTrackerTest : ::testing::Test
{
    // Tracker objects are large-ish and hold atomics; one per test on the heap.
    std::unique_ptr<KeyTracker> owned = std::make_unique<KeyTracker>();
    KeyTracker& t = *owned;
    const juce::MidiBuffer none;

    void prepare (float stability)
    {
        t.setStability (stability);
        t.prepare (sr);
    }

    void run (int samples) { t.update (none, samples); }

    // C major from C-E-G, released at once so that no held note counts against a later key.
    void takeCMajorAtStabilityZero()
    {
        prepare (0.0f);
        t.update (notes ({ C, E, G }, 1, true), 6615);
        ASSERT_TRUE (t.hasKey.load());
        ASSERT_EQ (t.getKeyCode(), 256);
    }
};
} // namespace

TEST_F (KeyTrackerTest, StabilityDerivesTheTimeConstants)
{
    const struct
    {
        float a;
        int minChangeInterval, changeTime;
        float margin;
        int conflictThreshold, firstKeyDelay;
    } cases[] = {
        { 0.6f, 176400, 110250, 0.17f, 4, 14552 },
        { 0.0f, 44100, 11025, 0.05f, 3, 6615 },
        { 1.0f, 264600, 176400, 0.25f, 5, 19844 },
        { 0.25f, 99225, 52368, 0.10f, 3, 9922 }, // 2a = 0.5 rounds to even: 0
        { 0.75f, 209475, 135056, 0.20f, 5, 16537 }, // 2a = 1.5 rounds to even: 2
        { 0.5f, 154350, 93712, 0.15f, 4, 13230 },
    };

    for (const auto& c : cases)
    {
        prepare (c.a);
        EXPECT_EQ (t.appliedStability, c.a);
        EXPECT_EQ (t.minChangeInterval, c.minChangeInterval) << c.a;
        EXPECT_EQ (t.changeTime, c.changeTime) << c.a;
        EXPECT_NEAR (t.margin, c.margin, 1.0e-6f) << c.a;
        EXPECT_EQ (t.conflictThreshold, c.conflictThreshold) << c.a;
        EXPECT_EQ (t.firstKeyDelay, c.firstKeyDelay) << c.a;
        EXPECT_EQ (t.samplesSinceChange, t.minChangeInterval);

        // The chroma falls to 5 % in 2 x 6^a seconds.
        const double seconds = 2.0 * std::pow (6.0, (double) c.a);
        EXPECT_NEAR (std::pow ((double) t.chromaDecay, seconds * sr), 0.05, 0.01) << c.a;
    }

    // Requests are clamped, and a new one takes effect at the next update.
    t.setStability (7.0f);
    EXPECT_EQ (t.stability.load(), 1.0f);
    t.setStability (-3.0f);
    EXPECT_EQ (t.stability.load(), 0.0f);
    t.setStability (std::nanf (""));
    EXPECT_EQ (t.stability.load(), 0.0f);
    EXPECT_EQ (t.minChangeInterval, 154350);
    run (1);
    EXPECT_EQ (t.minChangeInterval, 44100);
}

TEST_F (KeyTrackerTest, FirstKeyFromHeldNotesAfterTheDelay)
{
    const struct
    {
        std::initializer_list<int> chord;
        KeyCode key;
        float score;
        const char* name;
        NoteMask scale;
    } cases[] = {
        { { C, E, G }, 256, 0.834f, "C major", maskOf ({ C, D, E, F, G, A, B }) },
        { { A, C, E }, 9, 0.889f, "A minor", maskOf ({ A, B, C, D, E, F, G }) },
        { { C }, 256, 0.684f, "C major", maskOf ({ C, D, E, F, G, A, B }) },
        { { D, Fs, A }, 256 + 2, 0.834f, "D major", maskOf ({ D, E, Fs, G, A, B, Cs }) },
    };

    for (const auto& c : cases)
    {
        prepare (0.6f);
        t.update (notes (c.chord), 14551);
        EXPECT_FALSE (t.hasKey.load());
        EXPECT_EQ (t.getKeyCode(), 256);
        EXPECT_EQ (t.firstKeyCountdown, 1);

        run (1);
        ASSERT_TRUE (t.hasKey.load());
        EXPECT_EQ (t.getKeyCode(), c.key);
        EXPECT_EQ (t.getKeyName(), juce::String (c.name));
        EXPECT_EQ (t.keyMask, c.scale);
        EXPECT_NEAR (t.keyCorrelation (c.key & 15, c.key >= 256), c.score, 0.001f);
        EXPECT_EQ (t.samplesSinceChange, 0);
        EXPECT_EQ (t.firstKeyCountdown, -1);
    }
}

TEST_F (KeyTrackerTest, NoFirstKeyWithoutAUsefulChroma)
{
    prepare (0.0f);
    run (100000);
    EXPECT_FALSE (t.hasKey.load());

    // All twelve notes once: a flat chroma correlates with nothing.
    t.update (notes ({ C, Cs, D, Ds, E, F, Fs, G, Gs, A, As, B }), 512);
    run (20000);
    EXPECT_FALSE (t.hasKey.load());
    EXPECT_EQ (t.getKeyCode(), 256);

    // A weak chroma (sum below 0.05) never starts the delay.
    prepare (0.0f);
    t.noteWeight = 0.004f;
    t.update (notes ({ C, E, G }), 512);
    run (20000);
    EXPECT_FALSE (t.hasKey.load());
    EXPECT_EQ (t.firstKeyCountdown, -1);

    // Once the chroma has decayed below 0.05 the countdown is abandoned.
    prepare (0.0f);
    t.noteWeight = 0.02f;
    t.update (notes ({ C, E, G }), 1000);
    EXPECT_GT (t.firstKeyCountdown, 0);
    EXPECT_FALSE (t.hasKey.load());
    run (40000);
    EXPECT_EQ (t.firstKeyCountdown, -1);
    EXPECT_FALSE (t.hasKey.load());
}

TEST_F (KeyTrackerTest, KeyChangeWaitsForTheMinimumInterval)
{
    takeCMajorAtStabilityZero();

    // F# major from the next sample on; the candidate is long enough well before 1 s has passed.
    t.update (notes ({ Fs, As, Cs }, 3, true), 1);
    EXPECT_EQ (t.candidateRoot, Fs);
    EXPECT_TRUE (t.candidateMajor);
    run (44098);
    EXPECT_EQ (t.getKeyCode(), 256);
    EXPECT_EQ (t.candidateTime, 44099);
    run (1);
    EXPECT_EQ (t.getKeyCode(), 256 + Fs);
    EXPECT_EQ (t.keyMask, maskOf ({ Fs, Gs, As, B, Cs, Ds, F }));
    EXPECT_EQ (t.candidateRoot, -1);
    EXPECT_EQ (t.samplesSinceChange, 0);
}

TEST_F (KeyTrackerTest, ChangeTimeIsQuarteredByHeldNotesOutsideTheKey)
{
    const struct
    {
        std::initializer_list<int> held;
        int need;
    } cases[] = {
        { {}, 11025 },
        { { Fs, As }, 11025 },    // two outside C major: below the threshold of 3
        { { Fs, As, Cs }, 2756 }, // three: 11025 / 4
        { { Fs, As, Cs, C, E }, 2756 }, // notes inside the key do not count
    };

    for (const auto& c : cases)
    {
        takeCMajorAtStabilityZero();
        run (50000);
        EXPECT_EQ (t.candidateRoot, -1);

        juce::MidiBuffer midi = notes ({ Fs, As, Cs }, 3, true);
        midi.addEvents (notes (c.held), 0, -1, 2);
        t.update (midi, 1);
        EXPECT_EQ (t.heldCount, (int) c.held.size());
        EXPECT_EQ (t.candidateRoot, Fs);

        run (c.need - 2);
        EXPECT_EQ (t.getKeyCode(), 256) << c.need;
        run (1);
        EXPECT_EQ (t.getKeyCode(), 256 + Fs) << c.need;
    }
}

TEST_F (KeyTrackerTest, ACandidateMustLeadByMoreThanTheMargin)
{
    // Chroma between the C and G major profiles: at 0.54 G major leads by less than 0.05, at 0.6
    // by more.
    const auto blendTowardsG = [this] (float b)
    {
        for (int i = 0; i < 12; ++i)
            t.chroma[i] = (1.0f - b) * KeyTracker::majorProfile[i] + b * KeyTracker::majorProfile[(i + 5) % 12];
    };

    takeCMajorAtStabilityZero();
    run (50000);

    blendTowardsG (0.54f);
    const float smallLead = t.keyCorrelation (G, true) - t.keyCorrelation (C, true);
    ASSERT_GT (smallLead, 0.0f);
    ASSERT_LT (smallLead, t.margin);
    for (int i = 0; i < 100; ++i)
        run (512);
    EXPECT_EQ (t.candidateRoot, -1);
    EXPECT_EQ (t.getKeyCode(), 256);

    blendTowardsG (0.6f);
    ASSERT_GT (t.keyCorrelation (G, true) - t.keyCorrelation (C, true), t.margin);
    run (11024);
    EXPECT_EQ (t.candidateRoot, G);
    EXPECT_EQ (t.getKeyCode(), 256);
    run (1);
    EXPECT_EQ (t.getKeyCode(), 256 + G);
}

TEST_F (KeyTrackerTest, ACandidateThatStopsLeadingStartsAgain)
{
    takeCMajorAtStabilityZero();
    run (50000);
    t.update (notes ({ Fs, As, Cs }, 3, true), 5000);
    EXPECT_EQ (t.candidateTime, 5000);

    // C major back on top: the candidate is dropped, and a later lead has to serve its full time.
    t.update (notes ({ C, E, G }, 12, true), 1);
    EXPECT_EQ (t.candidateRoot, -1);
    EXPECT_EQ (t.candidateTime, 0);
    EXPECT_EQ (t.getKeyCode(), 256);
}

TEST_F (KeyTrackerTest, HoldFreezesTheKeyUntilReleased)
{
    takeCMajorAtStabilityZero();
    run (50000);
    t.update (notes ({ Fs, As, Cs }, 3, true), 5000);
    EXPECT_EQ (t.candidateRoot, Fs);

    // The half-served candidate is dropped, not paused.
    t.setHold (true);
    for (int i = 0; i < 100; ++i)
        run (4410);
    EXPECT_EQ (t.getKeyCode(), 256);
    EXPECT_EQ (t.candidateRoot, -1);
    EXPECT_EQ (t.candidateTime, 0);

    t.setHold (false);
    run (11024);
    EXPECT_EQ (t.getKeyCode(), 256);
    run (1);
    EXPECT_EQ (t.getKeyCode(), 256 + Fs);
}

TEST_F (KeyTrackerTest, HoldWithoutAKeyStillFindsTheFirst)
{
    prepare (0.0f);
    t.setHold (true);
    t.update (notes ({ A, C, E }), 6615);
    EXPECT_TRUE (t.hasKey.load());
    EXPECT_EQ (t.getKeyCode(), A);
}

TEST_F (KeyTrackerTest, ResetKeepsTheOldKeyReadableWhileReDetecting)
{
    takeCMajorAtStabilityZero();
    t.update (notes ({ D }), 1); // still held after the reset
    const NoteMask oldMask = t.keyMask;

    t.reset();
    EXPECT_FALSE (t.hasKey.load());
    EXPECT_TRUE (t.reDetecting.load());
    EXPECT_EQ (t.reDetectCountdown, 88200);
    EXPECT_EQ (t.getKeyCode(), 256);
    EXPECT_EQ (t.keyMask, oldMask);
    EXPECT_EQ (t.heldCount, 1);
    EXPECT_EQ (t.samplesSinceChange, t.minChangeInterval);
    for (float c : t.chroma)
        EXPECT_EQ (c, 0.0f);

    // No new notes: the status runs out after 2 s.
    run (88199);
    EXPECT_TRUE (t.reDetecting.load());
    run (1);
    EXPECT_FALSE (t.reDetecting.load());
    EXPECT_FALSE (t.hasKey.load());

    // A reset without a key starts no re-detect status.
    t.reset();
    EXPECT_FALSE (t.reDetecting.load());
    EXPECT_EQ (t.reDetectCountdown, 0);
}

TEST_F (KeyTrackerTest, ANewFirstKeyEndsReDetectingEarly)
{
    takeCMajorAtStabilityZero();
    t.reset();
    t.update (notes ({ A, C, E }, 1, true), 6614);
    EXPECT_TRUE (t.reDetecting.load());
    run (1);
    EXPECT_TRUE (t.hasKey.load());
    EXPECT_FALSE (t.reDetecting.load());
    EXPECT_EQ (t.reDetectCountdown, 0);
    EXPECT_EQ (t.getKeyCode(), A);
    EXPECT_EQ (t.keyMask, maskOf ({ A, B, C, D, E, F, G }));
}

TEST_F (KeyTrackerTest, HeldNotesAndChromaFollowTheMidi)
{
    prepare (0.6f);
    const float decay512 = std::pow (t.chromaDecay, 512.0f);

    // Channel 3 and 16 count as much as channel 1; a repeated note-on adds chroma, not a held note.
    juce::MidiBuffer midi = notes ({ C, E }, 1, false, 3);
    midi.addEvent (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 90), 5);
    midi.addEvent (juce::MidiMessage::noteOn (1, 72 + G, (juce::uint8) 90), 6);
    midi.addEvent (juce::MidiMessage::noteOn (1, 71, (juce::uint8) 0), 7);   // velocity 0 = off, not held
    midi.addEvent (juce::MidiMessage::noteOff (2, 50), 8);                   // not held: nothing
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 9);
    const juce::uint8 wild[] = { 0x90, 200, 100 };                           // note number past 127
    midi.addEvent (wild, 3, 10);
    t.update (midi, 512);

    EXPECT_EQ (t.heldCount, 3);
    EXPECT_EQ (t.getHeldNoteMask(), maskOf ({ C, E, G }));
    EXPECT_NEAR (t.chroma[C], 2.0f * decay512, 1.0e-6f);
    EXPECT_NEAR (t.chroma[E], decay512, 1.0e-6f);
    EXPECT_NEAR (t.chroma[G], decay512, 1.0e-6f);
    EXPECT_NEAR (t.chroma[200 % 12], decay512, 1.0e-6f);
    EXPECT_EQ (t.chroma[B], 0.0f);
    EXPECT_EQ (t.chroma[D], 0.0f);

    // Chroma decays per sample, added chord chroma is weighted, held notes add nothing while held.
    const float before = t.chroma[C];
    run (1000);
    EXPECT_NEAR (t.chroma[C], before * std::pow (t.chromaDecay, 1000.0f), 1.0e-6f);
    float chord[12] = {};
    chord[A] = 0.5f;
    t.addChroma (chord, 0.05f);
    EXPECT_NEAR (t.chroma[A], 0.025f, 1.0e-7f);

    // Note-off on another channel than the note-on still releases it.
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (9, 64), 0);
    t.update (off, 1);
    EXPECT_EQ (t.getHeldNoteMask(), maskOf ({ C, G }));
    EXPECT_EQ (t.heldCount, 2);

    // Controllers 123 and 120 on any channel clear every held note but keep the chroma.
    for (int controller : { 123, 120 })
    {
        t.update (notes ({ D, F, A }), 1);
        EXPECT_GE (t.heldCount, 3);
        const float chromaD = t.chroma[D];
        juce::MidiBuffer cc;
        cc.addEvent (juce::MidiMessage::controllerEvent (11, controller, 0), 0);
        t.update (cc, 1);
        EXPECT_EQ (t.heldCount, 0) << controller;
        EXPECT_EQ (t.getHeldNoteMask(), NoteMask {}) << controller;
        EXPECT_NEAR (t.chroma[D], chromaD * t.chromaDecay, 1.0e-7f) << controller;
    }

    // Other controllers leave held notes alone; a note weight of 0 holds notes without chroma.
    t.noteWeight = 0.0f;
    const float chromaB = t.chroma[B];
    juce::MidiBuffer more = notes ({ B });
    more.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 1);
    t.update (more, 1);
    EXPECT_EQ (t.heldCount, 1);
    EXPECT_EQ (t.chroma[B], chromaB * t.chromaDecay);
}

TEST_F (KeyTrackerTest, CountsDistinctHeldClassesOutsideTheKey)
{
    prepare (0.6f);
    t.setKeyMask (D, false); // D minor: D E F G A A# C
    EXPECT_EQ (t.keyMask, maskOf ({ D, E, F, G, A, As, C }));
    juce::MidiBuffer midi;
    for (int note : { 61, 73, 85, 66, 62, 71 }) // C# three times, F#, D, B
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 80), 0);
    t.update (midi, 1);
    EXPECT_EQ (t.heldCount, 6);
    EXPECT_EQ (t.countHeldOutsideKey(), 3);
}

TEST_F (KeyTrackerTest, EqualScoresGoToTheLowestRoot)
{
    // A diminished seventh chroma repeats every three semitones, so four roots score exactly alike.
    prepare (0.0f);
    t.update (notes ({ Ds, Fs, A, C }, 1, true), 6615);
    ASSERT_TRUE (t.hasKey.load());
    const int root = t.getKeyCode() & 15;
    const bool major = t.getKeyCode() >= 256;
    EXPECT_LT (root, 3);
    EXPECT_EQ (t.keyCorrelation (root, major), t.keyCorrelation (root + 3, major));
    for (int r = 0; r < 12; ++r)
        for (bool m : { true, false })
            EXPECT_LE (t.keyCorrelation (r, m), t.keyCorrelation (root, major));
}

TEST_F (KeyTrackerTest, PearsonCorrelationOfProfiles)
{
    float flat[12], zero[12] = {};
    for (float& v : flat)
        v = 0.25f;
    EXPECT_EQ (pearsonCorrelation (flat, KeyTracker::majorProfile), 0.0f);
    EXPECT_EQ (pearsonCorrelation (KeyTracker::majorProfile, zero), 0.0f);
    EXPECT_NEAR (pearsonCorrelation (KeyTracker::majorProfile, KeyTracker::majorProfile), 1.0f, 1.0e-6f);

    float negated[12];
    for (int i = 0; i < 12; ++i)
        negated[i] = 10.0f - 2.0f * KeyTracker::minorProfile[i];
    EXPECT_NEAR (pearsonCorrelation (negated, KeyTracker::minorProfile), -1.0f, 1.0e-6f);
}

TEST_F (KeyTrackerTest, DaysOfAudioNeitherOverflowNorBlockChanges)
{
    takeCMajorAtStabilityZero();

    // Far more samples than an int holds, in huge blocks as in a very long session.
    for (int i = 0; i < 4; ++i)
        run (INT_MAX);
    EXPECT_GE (t.samplesSinceChange, t.minChangeInterval);
    EXPECT_EQ (t.getKeyCode(), 256);

    t.update (notes ({ Fs, As, Cs }, 3, true), 1);
    run (11023);
    EXPECT_EQ (t.getKeyCode(), 256);
    run (1);
    EXPECT_EQ (t.getKeyCode(), 256 + Fs);

    // The same after a reset that has long run out.
    t.reset();
    for (int i = 0; i < 4; ++i)
        run (INT_MAX);
    EXPECT_FALSE (t.reDetecting.load());
    t.update (notes ({ A, C, E }, 1, true), 6615);
    EXPECT_EQ (t.getKeyCode(), A);
}

TEST_F (KeyTrackerTest, UpdateAllocatesNothingAfterPrepare)
{
    const juce::MidiBuffer chordC = notes ({ C, E, G }, 2, true);
    const juce::MidiBuffer chordFs = notes ({ Fs, As, Cs }, 3);
    juce::MidiBuffer allOff;
    allOff.addEvent (juce::MidiMessage::allNotesOff (4), 3);
    const float chord[12] = { 0.5f, 0, 0, 0, 0.3f, 0, 0, 0.2f, 0, 0, 0, 0 };
    prepare (0.0f);

    testsupport::AllocationScope scope;
    for (int i = 0; i < 2000; ++i)
    {
        t.update ((i % 300 == 0) ? chordC : (i % 300 == 150) ? chordFs : (i % 50 == 0) ? allOff : none, 512);
        t.addChroma (chord, 0.05f);
        if (i == 1000)
        {
            t.setStability (0.3f);
            t.setHold (true);
            t.reset();
        }
        if (i == 1500)
            t.setHold (false);
    }
    EXPECT_EQ (scope.count(), 0);
    EXPECT_TRUE (t.hasKey.load());
}

TEST_F (KeyTrackerTest, ACandidateIsARootAndAMode)
{
    // The profile of one F# key, then that of the other mode on the same root: the second is a new
    // candidate that serves the whole change time, and the key takes its mode.
    const auto profileOn = [this] (int keyRoot, bool keyMajor)
    {
        for (int i = 0; i < 12; ++i)
            t.chroma[(keyRoot + i) % 12] = (keyMajor ? KeyTracker::majorProfile : KeyTracker::minorProfile)[i];
    };

    for (const bool firstMajor : { true, false })
    {
        takeCMajorAtStabilityZero();
        run (50000);

        profileOn (Fs, firstMajor);
        run (5000);
        ASSERT_EQ (t.candidateRoot, Fs);
        ASSERT_EQ (t.candidateMajor, firstMajor);

        profileOn (Fs, ! firstMajor);
        run (1);
        EXPECT_EQ (t.candidateRoot, Fs);
        EXPECT_EQ (t.candidateMajor, ! firstMajor) << firstMajor;
        EXPECT_EQ (t.candidateTime, 1) << firstMajor;

        run (11023);
        EXPECT_EQ (t.getKeyCode(), 256) << firstMajor;
        run (1);
        EXPECT_EQ (t.getKeyCode(), (firstMajor ? 0 : 256) + Fs) << firstMajor;
        EXPECT_EQ (t.keyMask, firstMajor ? maskOf ({ Fs, Gs, A, B, Cs, D, E }) : maskOf ({ Fs, Gs, As, B, Cs, Ds, F }));
    }
}

TEST_F (KeyTrackerTest, OnEqualScoresMajorWinsOverTheMinorOfTheSameRoot)
{
    // Read from C upwards, this chroma scores exactly alike against the major and the minor profile
    // (about 0.8693; no other key comes near 0.5). Rotated to another root, the tie moves along.
    const float tie[12] = { 2.300f, 0.451f, 0.945f, 1.170f, 0.935f, 1.113f, 0.484f, 1.631f, 0.807f, 0.794f, 0.630f, 0.742f };

    for (const int keyRoot : { C, D, A })
    {
        prepare (0.0f);
        for (int i = 0; i < 12; ++i)
            t.chroma[(keyRoot + i) % 12] = tie[i];
        ASSERT_EQ (t.keyCorrelation (keyRoot, true), t.keyCorrelation (keyRoot, false)) << keyRoot;
        ASSERT_NEAR (t.keyCorrelation (keyRoot, true), 0.8693f, 1.0e-4f);

        // The key update on its own leaves the chroma as it is (a block's decay could break the tie).
        t.updateKey (t.firstKeyDelay);
        ASSERT_TRUE (t.hasKey.load());
        EXPECT_EQ (t.getKeyCode(), 256 + keyRoot) << keyRoot;
    }

    // The same choice makes the candidate when a key is already there.
    takeCMajorAtStabilityZero();
    run (50000);
    for (int i = 0; i < 12; ++i)
        t.chroma[(Fs + i) % 12] = tie[i];
    t.updateKey (1);
    EXPECT_EQ (t.candidateRoot, Fs);
    EXPECT_TRUE (t.candidateMajor);
}

TEST_F (KeyTrackerTest, ACountdownEndingAtZeroWithAWeakProfileTriesAgainInTheNextBlock)
{
    // All twelve notes give a flat chroma that scores 0, too weak for a key; C E G in the block
    // after the 6615-sample delay ran out makes it strong. Only a countdown that ended at exactly 0
    // counts as still running: one that overshot starts a whole new delay.
    struct Case
    {
        int firstBlock, samplesToKey;
    };
    for (const Case c : { Case { 6614, 1 }, Case { 6615, 1 }, Case { 6616, 6615 } })
    {
        prepare (0.0f);
        t.update (notes ({ C, Cs, D, Ds, E, F, Fs, G, Gs, A, As, B }, 1, true), c.firstBlock);
        ASSERT_FALSE (t.hasKey.load());
        EXPECT_EQ (t.firstKeyCountdown, 6615 - c.firstBlock);

        t.update (notes ({ C, E, G }, 1, true), 1);
        int samples = 1;
        while (! t.hasKey.load() && samples < 20000)
        {
            run (1);
            ++samples;
        }
        EXPECT_EQ (samples, c.samplesToKey) << c.firstBlock;
        EXPECT_EQ (t.getKeyCode(), 256) << c.firstBlock;
    }
}
