/*
 * Checks the free functions around pitch-shift engines. The factory yields an engine only for
 * codes 1 to 3, and a fresh, unprepared engine writes zeros and reports no latency.
 * engineStatusName maps every code to a label, with "?" for unknown codes, and resolveEngineType
 * turns a user choice plus offline and formant flags into an engine code.
 */
#include "engines/PitchShiftEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST (EngineFactory, OnlyKnownTypesYieldAnEngine)
{
    // Code 0 has a status name but no engine from the factory; 4, -1 and 99 lie outside the known
    // codes.
    for (int type : { 0, 4, -1, 99 })
        EXPECT_EQ (createPitchShiftEngine (type), nullptr) << type;
    EXPECT_NE (createPitchShiftEngine (EngineType::Signalsmith), nullptr);
    EXPECT_NE (createPitchShiftEngine (EngineType::Psola), nullptr);
    EXPECT_NE (createPitchShiftEngine (EngineType::Vocoder), nullptr);
}

TEST (EngineFactory, FreshEnginesAreSilentWithoutLatencyAndNamed)
{
    struct Case { int type; const char* name; };
    for (const auto& c : { Case { 1, "Signalsmith" }, Case { 2, "PSOLA" }, Case { 3, "Vocoder" } })
    {
        auto engine = createPitchShiftEngine (c.type);
        ASSERT_NE (engine, nullptr) << c.name;
        EXPECT_STREQ (engine->getName(), c.name);
        EXPECT_EQ (engine->getLatencySamples(), 0) << c.name;
        // The output is pre-filled with 1, so a call that skipped the buffer would fail; without
        // prepare, each engine must write zeros even with a ratio and period set.
        std::vector<float> in (64, 0.7f), out (64, 1.0f);
        engine->setPitchRatio (1.5f);
        engine->setInputPeriod (100.0f);
        engine->process (in.data(), out.data(), 64);
        for (float v : out)
            ASSERT_EQ (v, 0.0f) << c.name;
    }
}

TEST (EngineFactory, StatusNames)
{
    struct Case { int type; const char* name; };
    for (const auto& c : { Case { 0, "Rubber Band" }, Case { 1, "Signalsmith" }, Case { 2, "Live" },
                           Case { 3, "Studio" }, Case { 4, "?" }, Case { -1, "?" } })
        EXPECT_STREQ (engineStatusName (c.type), c.name) << c.type;
    // The starting code is 3, the same code the auto rule below picks offline or with formants
    // active.
    EXPECT_EQ (EngineType::initial, 3);
}

TEST (EngineFactory, ChoiceRule)
{
    // Fixed choices ignore rendering mode and formant state.
    for (bool offline : { false, true })
        for (bool formant : { false, true })
        {
            // Fixed choice 0 resolves to 3, so it never selects code 0, which has no engine.
            EXPECT_EQ (resolveEngineType (0, offline, formant), 3);
            EXPECT_EQ (resolveEngineType (1, offline, formant), 1);
            EXPECT_EQ (resolveEngineType (2, offline, formant), 2);
        }

    // Auto, and any unknown choice: live PSOLA unless offline or the formant control is active.
    for (int choice : { 3, 4, -1 })
    {
        EXPECT_EQ (resolveEngineType (choice, false, false), 2) << choice;
        EXPECT_EQ (resolveEngineType (choice, true, false), 3) << choice;
        EXPECT_EQ (resolveEngineType (choice, false, true), 3) << choice;
        EXPECT_EQ (resolveEngineType (choice, true, true), 3) << choice;
    }
}
