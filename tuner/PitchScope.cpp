/*
 * Paints a scrolling pitch display from the processor's two history rings: lanes for the notes in
 * mask, a grey trace of sung pitch and an accent trace of corrected pitch. paint fixes the size,
 * write index and bottomNote before noteToY and drawTrace read them, so lanes and both traces
 * share one geometry.
 */
#include "tuner/PitchScope.h"

#include "shared/SorivantaLookAndFeel.h"
#include "tuner/TunerProcessor.h"

#include <cmath>

namespace
{
constexpr int ringSize = TunerProcessor::historySize;
constexpr float windowSemitones = 16.0f;
}

PitchScope::PitchScope (TunerProcessor& processorToShow) : processor (processorToShow) {}

PitchScope::~PitchScope() = default;

float PitchScope::noteToY (float note) const
{
    // The window spans 16 semitones, so one semitone is a sixteenth of the height; with height 96
    // and bottomNote 52, note 60 maps to 96 − 8 × 6 = 48, the middle.
    return paintHeight - (note - bottomNote) * 0.0625f * paintHeight;
}

void PitchScope::paint (juce::Graphics& g)
{
    paintWidth = (float) getWidth();
    paintHeight = (float) getHeight();
    const float w = paintWidth, h = paintHeight;

    g.setColour (juce::Colour (SorivantaPalette::scope));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);

    // One index for both traces, so they line up even while the audio thread moves on.
    paintWriteIndex = processor.historyWriteIndex.load (std::memory_order_relaxed);

    int count = 0;
    float sum = 0.0f;
    for (int i = 0; i < ringSize; ++i)
    {
        const float v = processor.sungHistory[i].load (std::memory_order_relaxed);
        // Blocks without correction store −1, so only positive entries count toward the mean that
        // the window follows.
        if (v > 0.0f)
        {
            ++count;
            sum += v;
        }
    }
    if (count > 0)
        centreNote += 0.15f * (sum / (float) count - centreNote);

    bottomNote = centreNote - windowSemitones * 0.5f;

    const int firstNote = (int) std::floor (bottomNote);
    const int lastNote = (int) std::ceil (bottomNote + windowSemitones);
    for (int j = firstNote; j <= lastNote; ++j)
    {
        // Wraps negative note numbers into 0 to 11 before testing the mask.
        const int pc = ((j % 12) + 12) % 12;
        if ((mask & (1 << pc)) == 0)
            continue;

        const float y = noteToY ((float) j);
        g.setColour (juce::Colour (SorivantaPalette::panel));
        g.fillRect (2.0f, y - h / 32.0f, w - 4.0f, h / 16.0f);

        if (pc == 0)
        {
            g.setColour (juce::Colour (SorivantaPalette::track));
            g.setFont (juce::Font (9.0f, juce::Font::plain));
            // This octave numbering puts note 60 in C4.
            g.drawText ("C" + juce::String (j / 12 - 1), juce::Rectangle<int> (5, (int) (y - 6.0f), 24, 12),
                        juce::Justification::centredLeft, false);
        }
    }

    drawTrace (g, Ring::sung, juce::Colour (SorivantaPalette::dimText).withAlpha ((juce::uint8) 191).getARGB(), 1.4f);
    drawTrace (g, Ring::output, SorivantaPalette::accent, 2.0f);

    if (! processor.scaleValid.load (std::memory_order_relaxed))
    {
        g.setColour (juce::Colour (SorivantaPalette::dimText));
        g.setFont (juce::Font (11.0f, juce::Font::plain));
        g.drawText ("no scale yet - play MIDI chords, or pick another Mode", getLocalBounds(),
                    juce::Justification::centred, false);
    }
}

void PitchScope::drawTrace (juce::Graphics& g, Ring ring, juce::uint32 colour, float thickness)
{
    const auto& history = ring == Ring::sung ? processor.sungHistory : processor.outputHistory;

    juce::Path path;
    bool runOpen = false;

    for (int i = 0; i < ringSize; ++i)
    {
        // Starting at the write index reads the oldest entry first, so the newest lands at the
        // right edge.
        const float v = history[(paintWriteIndex + i) % ringSize].load (std::memory_order_relaxed);

        if (v <= 0.0f)
        {
            // A gap ends the current run, so silence breaks the line instead of joining across it.
            runOpen = false;
            continue;
        }

        const float x = (float) i / (float) (ringSize - 1) * paintWidth;
        // Clamped to 20 px beyond the edges so far-off pitches still draw a stroke leaving the
        // window.
        const float y = juce::jlimit (-20.0f, paintHeight + 20.0f, noteToY (v));

        if (runOpen)
            path.lineTo (x, y);
        else
            path.startNewSubPath (x, y);

        runOpen = true;
    }

    g.setColour (juce::Colour (colour));
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
