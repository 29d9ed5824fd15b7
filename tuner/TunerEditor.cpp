/*
 * Builds the tuner's editor on a fixed design canvas, content, that is scaled to the window, and
 * links each knob, box and button to a parameter through attachments. Layout and painting happen
 * in design coordinates in layoutContent and paintContent. A 33 ms timer polls the processor's
 * atomics to refresh the engine, pitch and key read-outs and to push the active note mask into the
 * keyboard and pitch scope. Keyboard edits travel back only as the custom_notes parameter, and
 * Reset Key only raises key_reset.
 */
#include "tuner/TunerEditor.h"

#include "shared/EditorFrame.h"
#include "tuner/TunerProcessor.h"

#include <cmath>

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Knob cells are 72 px wide, centred in three 176 px columns that start 16 px in; knobRowTops
// gives the two rows.
constexpr int knobCellWidth = 72, knobColumnWidth = 176, knobAreaX = 16;
constexpr int knobRowTops[] = { 230, 311 };

// engineNames is indexed by currentEngineType, modeNames by the mode value and sharpNames by the
// low bits of keyCode.
const char* const engineNames[] = { "Rubber Band", "Signalsmith", "Live", "Studio" };
const char* const modeNames[] = { "MIDI", "Scale Preset", "Custom", "Chromatic" };
const char* const sharpNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

constexpr const char* retuneKnobTip =
    "How fast pitch snaps to the target.\n"
    "Fast is the hard-tuned effect; slow glides in naturally.";
constexpr const char* flexTuneKnobTip =
    "How much of the pitch error gets corrected.\n"
    "100% snaps fully to the note; lower leaves the performance\n"
    "partly intact and sounds less processed.";
constexpr const char* humanizeKnobTip =
    "Eases off correction on notes held longer than ~300 ms,\n"
    "so sustained notes keep their character while short ones\n"
    "still get tuned.";
constexpr const char* throatKnobTip =
    "Shifts vocal formants without changing pitch.\n"
    "Negative sounds deeper and darker, positive brighter.";
constexpr const char* vibratoKnobTip =
    "Lets fast pitch movement through uncorrected, so vibrato\n"
    "survives instead of being flattened out.";
constexpr const char* trackingKnobTip =
    "Pitch confidence needed before correcting.\n"
    "Raise it to ignore breath and consonants; lower it if quiet\n"
    "notes go uncorrected.";
constexpr const char* modeBoxTip =
    "Where the target scale comes from.\n"
    "MIDI Scale follows chords on a routed MIDI track.\n"
    "Scale Preset picks a root and scale type.\n"
    "Custom lets you toggle notes on the keyboard below.\n"
    "Chromatic snaps to the nearest semitone, no MIDI needed.\n"
    "\n"
    "To pin the key, or automate it ahead of the vocal, use\n"
    "Scale Preset and automate ROOT and SCALE.";
constexpr const char* voiceBoxTip =
    "Expected range of the sung part.\n"
    "Low 55-500 Hz (bass, baritone), Mid 80-1000 Hz, High 150-1600 Hz\n"
    "(soprano). Mid does not reach either extreme, so a low bass or a high\n"
    "soprano needs the matching setting to be corrected at all.\n"
    "\n"
    "Narrowing it also prevents octave errors: the detector cannot report a\n"
    "pitch it is not allowed to look for. The cost is that a singer straying\n"
    "outside the range drops out, so leave it on Mid unless you know the\n"
    "source.";
constexpr const char* engineBoxTip =
    "Which pitch-shifting algorithm does the work.\n"
    "\n"
    "Auto is the default and covers both jobs: the fast engine while you\n"
    "sing, so you can monitor through it, and Studio the moment your\n"
    "host renders, bounces, freezes or exports. Your export is the\n"
    "better-sounding version without you having to remember to switch.\n"
    "\n"
    "So the export is not identical to what you monitored — it is the same\n"
    "performance rendered better. Pick an engine by hand if you need the\n"
    "two to match exactly.\n"
    "\n"
    "The status bar at the bottom says which engine is running right now\n"
    "and what it costs, which is the only way to see what Auto is doing.\n"
    "\n"
    "Studio is the best quality: formants kept intact even on wide shifts,\n"
    "exact tuning, 46 ms of delay.\n"
    "Live (PSOLA) is ours: time-domain, so its delay is a few pitch periods\n"
    "rather than an FFT window — 31 ms on Mid and 17 ms on High, and unlike\n"
    "the others it does not vary with the host buffer. Exact in tune, and\n"
    "correction is a small shift, which is where it is strongest. It keeps\n"
    "formants without having to model them, which is also why it cannot\n"
    "shift them: on Auto, moving Throat off centre switches you to Studio\n"
    "in both places.\n"
    "Signalsmith is MIT, 30 ms, but tunes several cents sharp. Kept for\n"
    "comparison.";
constexpr const char* keyStabilitySliderTip =
    "How much sustained evidence a key change needs.\n"
    "Low reacts quickly but will follow a single chord — hold a G in C\n"
    "major and it decides you are in G. High keeps the key steady through\n"
    "a progression and only moves on a real modulation.";
constexpr const char* holdButtonTip =
    "Freeze the key so it stops tracking entirely.\n"
    "If no key is set yet it latches the next one, then holds.\n"
    "Reset Key clears it and latches again.";
constexpr const char* resetKeyButtonTip =
    "Forget the detected key and re-detect from the next chords.";
constexpr const char* keyboardTip =
    "Notes the voice is corrected to.\n"
    "In Custom mode, click or drag to toggle them.";
constexpr const char* pitchScopeTip =
    "Last few seconds of pitch.\n"
    "Grey is what you sang, amber is what comes out.\n"
    "Lit lanes are the notes being corrected to.";
} // namespace

void layoutKnobCell (juce::Slider& knob, juce::Label& caption, int column, int rowTop)
{
    // Column 0 gives x = 16 + 52 = 68, column 1 gives 244 and column 2 gives 420; the caption
    // takes 11 px and the knob starts 2 px below it, so a cell is 71 px tall and rows at 230 and
    // 311 leave a 10 px gap.
    const int x = knobAreaX + column * knobColumnWidth + (knobColumnWidth - knobCellWidth) / 2;
    caption.setBounds (x, rowTop, knobCellWidth, 11);
    knob.setBounds (x, rowTop + 11 + 2, knobCellWidth, 58);
}

//==============================================================================
TunerEditor::TunerEditor (TunerProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      processor (processorToEdit),
      parameters (processorToEdit.parameters),
      tooltipWindow (this, 450),
      content (*this),
      pitchScope (processorToEdit),
      presetBar (processorToEdit.parameters, "Sorivanta Tune", TunerProcessor::factoryPresets(), content, designWidth)
{
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (content);

    setUpScalableEditor (*this, parameters, designWidth, designHeight);

    pitchScope.setTooltip (utf8 (pitchScopeTip));
    content.addAndMakeVisible (pitchScope);

    // knobSpecs fixes the order, and the index picks both the attachment slot here and the grid
    // cell in layoutContent.
    const auto knobs = knobSpecs();
    for (size_t i = 0; i < knobs.size(); ++i)
        setUpKnob (knobs[i], (int) i);

    setUpChoice (modeCaption, "MODE", modeBox, "mode", modeBoxTip, modeAttachment);
    setUpChoice (rootCaption, "ROOT", rootBox, "root_note", nullptr, rootAttachment);
    setUpChoice (scaleCaption, "SCALE", scaleBox, "scale_type", nullptr, scaleAttachment);

    styleCaptionLabel (keyboardCaption, "SCALE NOTES");
    keyboardCaption.setJustificationType (juce::Justification::centredLeft);
    content.addAndMakeVisible (keyboardCaption);
    // The keyboard never writes parameters itself; its edits arrive here and go out as
    // custom_notes.
    keyboard.onChange = [this] (int newMask) { keyboardEdited (newMask); };
    keyboard.setTooltip (utf8 (keyboardTip));
    content.addAndMakeVisible (keyboard);

    setUpChoice (voiceCaption, "VOICE", voiceBox, "voice_range", voiceBoxTip, voiceAttachment);
    setUpChoice (engineCaption, "ENGINE", engineBox, "engine", engineBoxTip, engineAttachment);

    setUpKeyStabilityRow (content, parameters, keyStabilityCaption, keyStabilitySlider, utf8 (keyStabilitySliderTip),
                          styleKnob, keyStabilityAttachment, holdButton, utf8 (holdButtonTip), holdAttachment);

    resetKeyButton.setTooltip (utf8 (resetKeyButtonTip));
    resetKeyButton.onClick = [this] { resetKey(); };
    content.addAndMakeVisible (resetKeyButton);

    // The three footer read-outs differ only in font, colour and justification, so one table sets
    // them up; each shows -- until the first timer tick.
    const struct
    {
        juce::Label& label;
        juce::Font font;
        juce::uint32 colour;
        juce::Justification justification;
    } readOuts[] = {
        { statusLabel, juce::Font (11.0f, juce::Font::plain), SorivantaPalette::track, juce::Justification::centred },
        { pitchLabel, juce::Font (12.5f, juce::Font::bold), SorivantaPalette::dimText, juce::Justification::centredRight },
        { keyLabel, juce::Font (12.5f, juce::Font::plain), SorivantaPalette::dimText, juce::Justification::centredLeft },
    };
    for (const auto& r : readOuts)
    {
        r.label.setFont (r.font);
        r.label.setColour (juce::Label::textColourId, juce::Colour (r.colour));
        r.label.setJustificationType (r.justification);
        r.label.setText ("--", juce::dontSendNotification);
        content.addAndMakeVisible (r.label);
    }

    versionText = makeEditorVersionText();

    // The preset bar wired itself and filled its box when it was constructed.
    updateModeControls (processor.mode.load (std::memory_order_relaxed));
    // Polls about 30 times a second.
    startTimer (33);
}

TunerEditor::~TunerEditor()
{
    // The timer stops first so no callback reaches members being destroyed, and the look-and-feel
    // is detached before the lookAndFeel member goes away.
    stopTimer();
    setLookAndFeel (nullptr);
}

std::array<TunerEditor::KnobSpec, 6> TunerEditor::knobSpecs() noexcept
{
    // Order sets the grid: the first three knobs form the top row and the last three the bottom
    // row, left to right.
    return { { { &retuneKnob, &retuneCaption, "RETUNE", "retune_speed", retuneKnobTip },
               { &flexTuneKnob, &flexTuneCaption, "FLEX-TUNE", "flex_tune", flexTuneKnobTip },
               { &humanizeKnob, &humanizeCaption, "HUMANIZE", "humanize", humanizeKnobTip },
               { &throatKnob, &throatCaption, "THROAT", "throat", throatKnobTip },
               { &vibratoKnob, &vibratoCaption, "VIBRATO", "nat_vibrato", vibratoKnobTip },
               { &trackingKnob, &trackingCaption, "TRACKING", "tracking", trackingKnobTip } } };
}

void TunerEditor::setUpKnob (const KnobSpec& spec, int index)
{
    spec.knob->setNumDecimalPlacesToDisplay (2);
    setUpRotaryKnob (content, parameters, *spec.knob, styleKnob, *spec.caption, spec.captionText, spec.parameterId,
                     utf8 (spec.tooltip), knobAttachments[(size_t) index]);
}

void TunerEditor::setUpChoice (juce::Label& caption, const char* captionText, juce::ComboBox& box, const char* parameterId,
                               const char* tooltip,
                               std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment)
{
    // A null tooltip becomes an empty string so the shared helper always receives a String.
    setUpChoiceControl (content, parameters, caption, captionText, box, parameterId,
                        tooltip != nullptr ? utf8 (tooltip) : juce::String(), attachment);
}

void TunerEditor::styleKnob (juce::Slider& slider)
{
    // Clear background and outline leave only the value text drawn on the panel.
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (SorivantaPalette::text));
}

//==============================================================================
void TunerEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (SorivantaPalette::window));
}

void TunerEditor::resized()
{
    scaleContentToEditor (*this, content, parameters, designWidth, designHeight);
}

void TunerEditor::layoutContent()
{
    presetBar.setBoundsInDesign();

    // The scope spans 16 to 544 px, the same span as the section captions and the keyboard panel.
    pitchScope.setBounds (16, 98, 528, 96);
    tuneCaptionArea = { 16, 210, 528, 12 };

    const auto knobs = knobSpecs();
    for (size_t i = 0; i < knobs.size(); ++i)
        layoutKnobCell (*knobs[i].knob, *knobs[i].caption, (int) i % 3, knobRowTops[i / 3]);

    scaleSourceCaptionArea = { 16, 396, 528, 12 };

    modeCaption.setBounds (16, 416, 40, 24);
    modeBox.setBounds (58, 416, 120, 24);
    voiceCaption.setBounds (186, 416, 44, 24);
    voiceBox.setBounds (232, 416, 70, 24);
    engineCaption.setBounds (312, 416, 50, 24);
    engineBox.setBounds (362, 416, 182, 24);

    rootCaption.setBounds (16, 448, 40, 24);
    rootBox.setBounds (58, 448, 66, 24);
    scaleCaption.setBounds (136, 448, 44, 24);
    scaleBox.setBounds (184, 448, 360, 24);

    keyStabilityCaption.setBounds (16, 480, 88, 24);
    keyStabilitySlider.setBounds (108, 480, 256, 24);
    holdButton.setBounds (380, 480, 72, 24);
    resetKeyButton.setBounds (452, 480, 92, 24);

    keyboardCaption.setBounds (26, 520, 200, 12);
    keyboard.setBounds (26, 536, 508, 64);
    // Painted in paintContent behind the keyboard caption and keyboard, 10 px wider than the
    // keyboard on each side.
    keyboardPanel = { 16, 514, 528, 96 };

    // With the panel ending at 610 this is max(626, 622) = 626; the floor holds the footer in
    // place if the panel moves up, while a taller panel pushes it down.
    footerTop = juce::jmax (626, keyboardPanel.getBottom() + 12);
    // Three 176 px read-outs span the footer left to right: key, engine status, pitch.
    keyLabel.setBounds (16, footerTop + 7, 176, 20);
    statusLabel.setBounds (192, footerTop + 7, 176, 20);
    pitchLabel.setBounds (368, footerTop + 7, 176, 20);
}

void TunerEditor::paintContent (juce::Graphics& g)
{
    using namespace SorivantaPalette;

    g.fillAll (juce::Colour (window));

    g.setColour (juce::Colour (scope));
    g.fillRect (0, 0, designWidth, 54);
    g.setColour (juce::Colour (outline));
    // A 1 px outline on the last row of the 54 px header band.
    g.fillRect (0, 53, designWidth, 1);

    const juce::Font titleFont (21.0f, juce::Font::bold);
    g.setColour (juce::Colour (text));
    g.setFont (titleFont);
    g.drawText ("Sorivanta", juce::Rectangle<int> (16, 0, 260, 54), juce::Justification::centredLeft, false);
    // The measured title width places the accent dot and the TUNE tag right after the title,
    // whatever width the font renders.
    const float titleEnd = 16.0f + titleFont.getStringWidthFloat ("Sorivanta");

    g.setColour (juce::Colour (accent));
    g.fillEllipse (titleEnd + 6.0f, 22.0f, 5.0f, 5.0f);

    g.setColour (juce::Colour (dimText));
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText ("TUNE", juce::Rectangle<int> ((int) (titleEnd + 18.0f), 0, 60, 54), juce::Justification::centredLeft, false);

    if (versionText.isNotEmpty())
    {
        g.setColour (juce::Colour (track));
        g.setFont (juce::Font (9.0f, juce::Font::plain));
        g.drawText (versionText, juce::Rectangle<int> ((int) (titleEnd + 62.0f), 20, 150, 12),
                    juce::Justification::centredLeft, false);
    }

    presetBar.paintBand (g);

    drawSectionCaption (g, tuneCaptionArea, "Tune");
    drawSectionCaption (g, scaleSourceCaptionArea, "Scale Source");

    g.setColour (juce::Colour (scope));
    g.fillRoundedRectangle (keyboardPanel.toFloat(), 6.0f);

    // Still in the scope colour set for the keyboard panel, the footer band is filled to the
    // bottom of the canvas before its top outline is drawn.
    g.fillRect (0, footerTop, designWidth, designHeight - footerTop);
    g.setColour (juce::Colour (outline));
    g.fillRect (0, footerTop, designWidth, 1);
}

//==============================================================================
void TunerEditor::timerCallback()
{
    using namespace SorivantaPalette;
    constexpr auto relaxed = std::memory_order_relaxed;

    // Latency in samples becomes milliseconds, e.g. 2208 samples at 48 kHz round to 46 ms; a rate
    // of 0 means there is nothing to show yet, and the status falls back to --.
    const double sampleRate = processor.shownSampleRate();
    if (sampleRate > 0.0)
    {
        const int type = processor.currentEngineType.load (relaxed);
        // An engine type outside 0 to 3 shows as ? so the lookup stays inside engineNames.
        const juce::String engineName = type >= 0 && type <= 3 ? engineNames[type] : "?";
        const int ms = juce::roundToInt ((double) processor.shownLatency() * 1000.0 / sampleRate);
        statusLabel.setText ("running " + engineName + " " + utf8 ("\xc2\xb7") + " " + juce::String (ms) + " ms",
                             juce::dontSendNotification);
    }
    else
    {
        statusLabel.setText ("--", juce::dontSendNotification);
    }

    const float hz = processor.detectedHz.load (relaxed);
    const float confidence = processor.detectedConfidence.load (relaxed);
    // The same voiced test as processTunerBlock: a pitch shows only when its confidence reaches
    // Tracking.
    if (hz > 0.0f && confidence >= processor.tracking.load (relaxed))
    {
        const float exactNote = 12.0f * std::log2 (hz / 440.0f) + 69.0f;
        // Nearest MIDI note, clamped to 0 to 127 for the name lookup; 440 Hz gives 69, named A4
        // with middle C in octave 4.
        const int note = juce::jlimit (0, 127, (int) std::lround (exactNote));
        const bool correcting = processor.isCorrecting.load (relaxed);

        auto text = juce::MidiMessage::getMidiNoteName (note, true, true, 4) + "   " + juce::String (hz, 1) + " Hz";
        if (correcting)
            text += juce::String::formatted ("   %+.0f cents", (double) processor.appliedCorrectionCents.load (relaxed));

        pitchLabel.setText (text, juce::dontSendNotification);
        pitchLabel.setColour (juce::Label::textColourId, juce::Colour (correcting ? accent : dimText));
    }
    else
    {
        pitchLabel.setText ("no pitch", juce::dontSendNotification);
        pitchLabel.setColour (juce::Label::textColourId, juce::Colour (dimText));
    }

    const int mode = processor.mode.load (relaxed);
    // Cheap on most ticks, since updateModeControls returns at once unless the mode changed.
    updateModeControls (mode);

    // An invalid scale takes precedence over every mode, so MIDI mode without a key reads waiting
    // for MIDI.
    if (! processor.scaleValid.load (relaxed))
    {
        keyLabel.setText ("waiting for MIDI", juce::dontSendNotification);
        keyLabel.setColour (juce::Label::textColourId, juce::Colour (accent));
    }
    else if (mode != 0)
    {
        keyLabel.setText (modeNames[juce::jlimit (0, 3, mode)], juce::dontSendNotification);
        keyLabel.setColour (juce::Label::textColourId, juce::Colour (text));
    }
    else
    {
        const int key = processor.keyTracker.keyCode.load (relaxed);
        juce::String keyText (sharpNames[key & 15]);
        // The low four bits pick the root name; any bit above the low byte marks major, otherwise
        // minor.
        keyText += (key & ~0xff) != 0 ? " major" : " minor";
        // (held) appears only when Hold is on and a key has actually latched.
        if (processor.keyTracker.hold.load (relaxed) && processor.keyTracker.hasKey.load (relaxed))
            keyText += "  (held)";
        keyLabel.setText (keyText, juce::dontSendNotification);
        keyLabel.setColour (juce::Label::textColourId, juce::Colour (text));
    }

    int shownMask = processor.activeMaskBits.load (relaxed);
    // In Custom mode the parameter is read directly, so a click shows on the keyboard and scope
    // without waiting for processTunerBlock to republish activeMaskBits.
    if (mode == 2)
        if (auto* customNotes = parameters.getRawParameterValue ("custom_notes"))
            shownMask = juce::roundToInt (customNotes->load (relaxed));

    // The keyboard repaints only when its mask changes; the scope repaints every tick because its
    // traces keep moving.
    if (shownMask != keyboard.mask)
    {
        keyboard.mask = shownMask;
        keyboard.repaint();
    }

    pitchScope.mask = shownMask;
    pitchScope.repaint();
}

void TunerEditor::updateModeControls (int mode)
{
    // lastMode limits the visibility and text changes below to one run per mode change instead of
    // one every 33 ms.
    if (mode == lastMode)
        return;

    lastMode = mode;

    // Root and Scale controls show only in mode 1, Scale Preset.
    for (auto* c : { (juce::Component*) &rootCaption, (juce::Component*) &rootBox, (juce::Component*) &scaleCaption,
                     (juce::Component*) &scaleBox })
        c->setVisible (mode == 1);

    // Only Custom (mode 2) lets the keyboard edit; the repaint updates the lit-key opacity, which
    // depends on editable.
    const bool editable = mode == 2;
    if (keyboard.editable != editable)
    {
        keyboard.editable = editable;
        keyboard.repaint();
    }

    // Reset Key shows only in MIDI mode (0), the one mode that tracks a key.
    resetKeyButton.setVisible (mode == 0);
    keyboardCaption.setText (editable ? "SCALE NOTES  -  CLICK TO EDIT" : "SCALE NOTES", juce::dontSendNotification);
}

void TunerEditor::keyboardEdited (int newMask)
{
    // The mask is normalised over 4095, all twelve bits set: C, E and G (1 + 16 + 128 = 145) send
    // about 0.0354, as one gesture.
    setParameterInOneGesture (parameters, "custom_notes", (float) newMask / 4095.0f);
}

// Sets key_reset to 1 as one gesture instead of touching keyTracker from the message thread.
void TunerEditor::resetKey() { setParameterInOneGesture (parameters, "key_reset", 1.0f); }
