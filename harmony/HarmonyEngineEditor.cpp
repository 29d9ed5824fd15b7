/*
 * Builds the harmony editor's controls on one fixed-size design-space component, binds each
 * control to a parameter through an attachment, and polls the processor on a timer to update the
 * read-outs, the voice scope and the sidechain dot. The constructor sets up every control and then
 * calls updateModeControls, whose first run always goes through and lays everything out. After
 * that, each timer tick checks the mode parameter, and the controls are shown, hidden and
 * rearranged only when it changes. The destructor stops the timer before it detaches the
 * look-and-feel.
 */
#include "harmony/HarmonyEngineEditor.h"

#include "analysis/ChordAnalyser.h"
#include "analysis/NoteScale.h"
#include "engines/PitchShiftEngine.h"
#include "shared/EditorFrame.h"

#include <cmath>

namespace palette = SorivantaPalette;

namespace
{
// The colour of the engine status text in the bottom row; it uses the same palette entry as the
// version text and the unlit sidechain dot.
constexpr juce::uint32 statusColour = palette::track;

// Texts carry dashes, dots and line breaks; they are written as UTF-8.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Separator between the engine name and the latency in the status text, for example "running
// <engine> · 46 ms".
const juce::String middleDot = utf8 (" \xc2\xb7 ");

// Colour of the header band, also used for the even-numbered voice strip backgrounds; the odd ones
// are a slightly brighter shade of it.
const juce::Colour headerColour { palette::scope };

// One rotary knob: its caption text, the parameter it is attached to, and its tooltip.
struct KnobSpec
{
    const char* caption;
    const char* parameterId;
    const char* tooltip;
};

// The order here must match the knobs and captions arrays in the constructor, because the loop
// pairs them by index; entry i also fills knobAttachments[i].
const KnobSpec knobSpecs[10] = {
    { "MIX", "mix",
      "Dry/wet blend. 0% is the original vocal alone, 100% is harmony\nalone. Equal power, so the middle does not "
      "sound quieter." },
    { "LEAD", "lead_gain",
      "Level of the lead vocal on its own, after the mix.\nUse it when the plugin leaves the vocal louder or quieter "
      "than it\nwas. Fully down mutes the lead, so the stack can be heard alone." },
    { "GLIDE", "glide",
      "How long a voice takes to slide to a new target pitch.\nShort is tight and robotic; longer sounds sung." },
    { "SENS", "pitch_thresh",
      "Pitch confidence needed before voices sound.\nRaise it if breath or noise triggers harmonies; lower it "
      "if\nquiet notes drop out." },
    { "THROAT", "throat",
      "Shifts the formants of the harmony voices without changing pitch,\nso they read as different singers rather "
      "than as the lead copied.\nNegative is deeper and darker, positive brighter. The lead is\nleft alone." },
    { "DETUNE", "detune",
      "How far each voice wanders off true pitch, up to 20 cents at 100%.\nEvery voice drifts on its own timing, so "
      "the stack never sits\nperfectly locked \xe2\x80\x94 which is what stops it sounding robotic.\nSmall amounts do "
      "the most work; past about half it starts to\nread as out of tune rather than as separate singers." },
    { "HUMANIZE", "humanize",
      "A slow regular waver per voice, like a held note that will not\nsit still. Detune wanders randomly; this is "
      "closer to vibrato." },
    { "WIDTH", "harmony_width",
      "How far the harmonies spread across the stereo image.\n0% collapses them to the centre, 100% is exactly where "
      "the voice\npans put them, and above that pushes them further apart.\nWorks on the width the pans create, so a "
      "stack panned dead\ncentre has nothing to spread. The lead is not affected." },
    { "REVERB", "harmony_reverb",
      "Reverb on the harmonies only \xe2\x80\x94 the lead stays dry.\nThat contrast is what sets the stack behind the "
      "lead rather than\non top of it. Only ever adds, so the harmonies do not get quieter\nas you turn it up." },
    { "SIZE", "reverb_size",
      "How big the space around the harmonies is.\nSmall is a room and keeps the stack close; large is a hall "
      "and\npushes it further back." },
};

// The texts that contain multi-byte sequences are passed through utf8 when they are set; the plain
// ASCII ones below are passed as they are.
const char* const modeTooltip =
    "Where the harmony scale comes from.\nMIDI Scale follows chords on a routed MIDI track, and harmonizes\nin the "
    "FALLBACK key until one arrives.\nScale Preset picks a root and scale type \xe2\x80\x94 no MIDI needed.\nCustom "
    "uses the notes you set.  Chromatic allows every note.\n\nTo pin the key, or automate it ahead of the vocal, use "
    "Scale\nPreset and automate ROOT and SCALE. Chords you play still set\nthe chord tones the voices prefer, so you "
    "keep those either way.";

const char* const rootTooltip =
    "Root note of the preset scale. Automatable, so the key can be\ndrawn on the timeline and already be right when "
    "the vocal\narrives rather than being worked out from the first chord.";

const char* const keySourceTooltip =
    "Where the detected key comes from.\nMIDI follows chords on a routed MIDI track.\nAudio analyses whatever is "
    "routed to the sidechain input \xe2\x80\x94\na guitar or keys part, say \xe2\x80\x94 so no MIDI is needed.\nThe "
    "dot to the right lights when the sidechain is receiving.\n\nWith neither routed the voices harmonize in the "
    "FALLBACK key\nrather than staying silent.";

const char* const voiceTooltip =
    "Expected range of the sung part.\nLow 55-500 Hz (bass, baritone), Mid 80-1000 Hz, High 150-1600 Hz\n(soprano). "
    "Mid does not reach either extreme, so a low bass or a\nhigh soprano needs the matching setting to be detected at "
    "all.\n\nNarrowing it also prevents octave errors: the detector cannot\nreport a pitch it is not allowed to look "
    "for. The cost is that a\nsinger straying outside the range drops out, so leave it on Mid\nunless you know the "
    "source.";

const char* const engineTooltip =
    "Which pitch-shifting algorithm does the work.\n\nAuto is the default and covers both jobs: the fast engine "
    "while\nyou play, so you can sing to it, and Studio the moment your\nhost renders, bounces, freezes or exports. "
    "Your export is the\nbetter-sounding version without you having to remember to switch.\n\nSo the export is not "
    "identical to what you monitored \xe2\x80\x94 it is the\nsame performance rendered better. Pick an engine by hand "
    "if you\nneed the two to match exactly.\n\nThe text to the left says which engine is running right now and\nwhat "
    "it costs, which is the only way to see what Auto is doing.\n\nStudio is the best quality: formants kept intact "
    "even on wide\nshifts, exact tuning, 46 ms of delay.\nLive (PSOLA) is ours: time-domain, so its delay is a few "
    "pitch\nperiods rather than an FFT window \xe2\x80\x94 31 ms on Mid and 17 ms on\nHigh, and unlike the others it "
    "does not vary with the host buffer.\nExact in tune, and keeps formants without having to model them,\nwhich is "
    "also why it cannot shift them: on Auto, moving Throat\nLength off centre switches you to Studio in both "
    "places.\nSignalsmith is MIT, 30 ms, but tunes several cents sharp. Kept\nfor comparison.";

const char* const keyStabilityTooltip =
    "How much sustained evidence a key change needs.\nLow reacts quickly but will follow a single chord \xe2\x80\x94 "
    "hold a G in C\nmajor and it decides you are in G. High keeps the key steady through\na progression and only moves "
    "on a real modulation.";

// ASCII only, so these are handed over without the utf8 wrapper.
const char* const holdTooltip = "Freeze the key so it stops tracking entirely.\nIf no key is set yet it latches the "
                                "next one, then holds.\nReset Key clears it and latches again.";
const char* const autotuneTooltip =
    "Pitch-correct the lead vocal to the detected key.\nThe harmony voices are always in key regardless.";
const char* const freezeTooltip =
    "Hold the current harmony pitches even as the lead moves.\nUseful for sustaining a chord under a moving melody.";
const char* const resetKeyTooltip =
    "Forget the detected key and re-detect from the next chords.\nMIDI-mappable, so you can bind it for a key change.";
const char* const keyReadoutTooltip =
    "The key the engine has settled on. Harmony voices are\nconstrained to this scale.";
const char* const chordReadoutTooltip =
    "The chord currently driving the harmony, from held MIDI\nor from the sidechain. Voices lock to its notes when "
    "the\nsung note is one of them, and move in parallel otherwise.";
const char* const inputReadoutTooltip = "The note being sung, as detected from the input.";
const char* const scopeTooltip =
    "Lead pitch (white) and the harmony targets (amber).\nLit lanes are notes in the detected key.";
const char* const fallbackCaptionTooltip =
    "Key the harmonies use until one is detected.\nChords on a routed MIDI track, or audio on the sidechain, "
    "take\nover as soon as they arrive.";
const char* const rootCaptionTooltip = "Root note of the preset scale.";

// Index k is drawn into sectionCaptionAreas[k], which layoutContent fills.
const char* const sectionCaptions[5] { "Voices", "Scale Source", "Mix", "Character", "Space" };

// Rotary angles run clockwise from twelve o'clock: 1.2π to 2.8π is a 288° sweep whose midpoint,
// 2π, points straight up, so a centred pan value sits at the top, and the 72° gap is centred at
// the bottom.
constexpr float rotaryStart = juce::MathConstants<float>::pi * 1.2f;
constexpr float rotaryEnd = juce::MathConstants<float>::pi * 2.8f;

int parameterAsInt (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    if (auto* value = parameters.getRawParameterValue (id))
        return (int) value->load (std::memory_order_relaxed);
    return 0;
}

} // namespace

//==============================================================================
HarmonyEngineEditor::HarmonyEngineEditor (HarmonyEngineProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      parameters (p.parameters),
      tooltipWindow (this, 450),
      content (*this),
      presetBar (p.parameters, "Sorivanta", HarmonyEngineProcessor::factoryPresets(), content, designWidth)
{
    // Set on the editor, the look-and-feel reaches every child component that has none of its own.
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (content);

    setUpScalableEditor (*this, parameters, designWidth, designHeight);

    voiceScope.setTooltip (utf8 (scopeTooltip));
    content.addAndMakeVisible (voiceScope);

    // Parameter IDs are built from the 1-based voice number, so i = 0 gives "voice1_interval",
    // "voice1_level" and "voice1_pan".
    for (int i = 0; i < 4; ++i)
    {
        auto& strip = voiceStrips[i];
        const juce::String n (i + 1);
        const juce::String prefix = "voice" + n;

        strip.numberLabel.setText (n, juce::dontSendNotification);
        strip.numberLabel.setFont (juce::Font (12.0f, juce::Font::bold));
        strip.numberLabel.setColour (juce::Label::textColourId, juce::Colour (palette::dimText));
        strip.numberLabel.setJustificationType (juce::Justification::centred);
        content.addAndMakeVisible (strip.numberLabel);

        // The items are filled before the attachment is made, so the attachment can select the
        // item that matches the parameter's current index.
        fillChoiceItems (strip.intervalBox, parameters, prefix + "_interval");
        strip.intervalBox.setTooltip ("Interval for voice " + n
                                      + ", snapped to the key.\nClose = 3rds/4ths.  Wide = 6ths/5ths.  Off silences "
                                        "the voice.");
        content.addAndMakeVisible (strip.intervalBox);
        strip.intervalAttachment = std::make_unique<ComboBoxAttachment> (parameters, prefix + "_interval",
                                                                         strip.intervalBox);

        content.addAndMakeVisible (strip.levelSlider); // before its text box is made, as for the knobs
        strip.levelSlider.setSliderStyle (juce::Slider::LinearHorizontal);
        strip.levelSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 18);
        styleKnob (strip.levelSlider);
        strip.levelSlider.setTooltip ("Level of voice " + n + ".");
        strip.levelAttachment = std::make_unique<SliderAttachment> (parameters, prefix + "_level", strip.levelSlider);

        strip.panKnob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        strip.panKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // This uses the same symmetric sweep as the constants above, so the pan centre points
        // straight up.
        strip.panKnob.setRotaryParameters (rotaryStart, rotaryEnd, true);
        strip.panKnob.getProperties().set ("centred", true);
        strip.panKnob.setTooltip ("Stereo position of voice " + n
                                  + ".\nCentre is neutral; spreading voices widens the stack.");
        content.addAndMakeVisible (strip.panKnob);
        strip.panAttachment = std::make_unique<SliderAttachment> (parameters, prefix + "_pan", strip.panKnob);
    }

    // Same order as knobSpecs; reordering only one of the three lists would attach knobs to the
    // wrong parameters and captions.
    juce::Slider* knobs[10] { &mixKnob,   &leadKnob,     &glideKnob, &sensitivityKnob, &throatKnob,
                              &detuneKnob, &humanizeKnob, &widthKnob, &reverbKnob,      &sizeKnob };
    juce::Label* captions[10] { &mixCaption,   &leadCaption,     &glideCaption, &sensitivityCaption, &throatCaption,
                                &detuneCaption, &humanizeCaption, &widthCaption, &reverbCaption,      &sizeCaption };
    for (int i = 0; i < 10; ++i)
        setUpRotaryKnob (content, parameters, *knobs[i], styleKnob, *captions[i], knobSpecs[i].caption,
                         knobSpecs[i].parameterId, utf8 (knobSpecs[i].tooltip), knobAttachments[i]);

    // Each call here pairs a caption with a combo box and makes its attachment; the visibility of
    // mode, root, scale and key source is decided later by updateModeControls.
    setUpChoiceControl (content, parameters, modeCaption, "MODE", modeBox, "mode", utf8 (modeTooltip), modeAttachment);
    setUpChoiceControl (content, parameters, rootCaption, "ROOT", rootBox, "root_note", utf8 (rootTooltip),
                        rootAttachment);
    setUpChoiceControl (content, parameters, scaleCaption, "SCALE", scaleBox, "scale_type",
                        "Scale the harmony voices are built from.", scaleAttachment);
    setUpChoiceControl (content, parameters, keySourceCaption, "KEY FROM", keySourceBox, "key_source",
                        utf8 (keySourceTooltip), keySourceAttachment);
    setUpChoiceControl (content, parameters, voiceCaption, "VOICE", voiceBox, "voice_range", utf8 (voiceTooltip),
                        voiceAttachment);
    setUpChoiceControl (content, parameters, engineCaption, "ENGINE", engineBox, "engine", utf8 (engineTooltip),
                        engineAttachment);

    setUpKeyStabilityRow (content, parameters, keyStabilityCaption, keyStabilitySlider, utf8 (keyStabilityTooltip),
                          styleKnob, keyStabilityAttachment, holdButton, holdTooltip, holdAttachment);

    autotuneButton.setTooltip (autotuneTooltip);
    content.addAndMakeVisible (autotuneButton);
    autotuneAttachment = std::make_unique<ButtonAttachment> (parameters, "autotune_on", autotuneButton);
    freezeButton.setTooltip (freezeTooltip);
    content.addAndMakeVisible (freezeButton);
    freezeAttachment = std::make_unique<ButtonAttachment> (parameters, "freeze_pitch", freezeButton);
    resetKeyButton.setTooltip (resetKeyTooltip);
    // Reset Key has no attachment: it is a one-shot action, so each click writes the key_reset
    // parameter through resetKey.
    resetKeyButton.onClick = [this] { resetKey(); };
    content.addAndMakeVisible (resetKeyButton);

    statusLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (statusColour));
    statusLabel.setJustificationType (juce::Justification::centredRight);
    // "--" is a placeholder until the first timer tick writes real values.
    statusLabel.setText ("--", juce::dontSendNotification);
    content.addAndMakeVisible (statusLabel);
    // The three read-outs share one style; the timer later switches their colour between text and
    // dimText depending on whether there is a value.
    for (auto* readout : { &keyLabel, &chordLabel, &inputLabel })
    {
        readout->setFont (juce::Font (13.0f, juce::Font::bold));
        readout->setColour (juce::Label::textColourId, juce::Colour (palette::dimText));
        readout->setJustificationType (juce::Justification::centredLeft);
        readout->setText ("--", juce::dontSendNotification);
        content.addAndMakeVisible (*readout);
    }
    keyLabel.setTooltip (keyReadoutTooltip);
    // The longest key texts ("A# Harmonic Minor  (default)") are wider than the read-out: they are
    // squeezed to fit rather than cut short, and stop well before the CHORD column.
    keyLabel.setMinimumHorizontalScale (0.5f);
    // The border is ordered top, left, bottom, right, so the 12 units on the right keep squeezed
    // key text clear of the CHORD read-out, which starts right where this one ends.
    keyLabel.setBorderSize ({ 1, 5, 1, 12 });
    chordLabel.setTooltip (chordReadoutTooltip);
    inputLabel.setTooltip (inputReadoutTooltip);

    // The text may be empty, in which case paintContent draws no version.
    versionText = makeEditorVersionText();

    // The preset bar wired its controls onto the content when it was built.
    updateModeControls (parameterAsInt (parameters, "mode"));
    // 33 ms gives about 30 updates a second for the read-outs and the scope.
    startTimer (33);
}

HarmonyEngineEditor::~HarmonyEngineEditor()
{
    // Stopped first, so no callback can read controls or the processor while the editor is being
    // torn down.
    stopTimer();
    // Detached before the lookAndFeel member is destroyed; JUCE asserts if a LookAndFeel is
    // deleted while a component still uses it.
    setLookAndFeel (nullptr);
}

//==============================================================================
void HarmonyEngineEditor::styleKnob (juce::Slider& slider)
{
    // A transparent text-box background and outline make the value text sit directly on the panel;
    // only the edit highlight is tinted, at 30% accent.
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    slider.setColour (juce::Slider::textBoxHighlightColourId, juce::Colour (palette::accent).withAlpha (0.3f));
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (palette::text));
}

//==============================================================================
void HarmonyEngineEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (palette::window)); }

void HarmonyEngineEditor::resized()
{
    // All layout happens in design units on the content; this only fits the content to the current
    // window size.
    scaleContentToEditor (*this, content, parameters, designWidth, designHeight);
}

void HarmonyEngineEditor::paintContent (juce::Graphics& g)
{
    // Everything here is drawn in design coordinates behind the content's child controls, so it
    // only shows where no control covers it.
    g.fillAll (juce::Colour (palette::window));

    g.setColour (headerColour);
    // A 54-unit header band; its bottom row, y = 53, is overdrawn with a 1-unit outline line.
    g.fillRect (0, 0, designWidth, 54);
    g.setColour (juce::Colour (palette::outline));
    g.fillRect (0, 53, designWidth, 1);

    const juce::Font titleFont (21.0f, juce::Font::bold);
    g.setColour (juce::Colour (palette::text));
    g.setFont (titleFont);
    g.drawText ("Sorivanta", juce::Rectangle<int> (16, 0, 260, 54), juce::Justification::centredLeft, false);

    // The title starts at x = 16, so the accent dot at titleWidth + 22 sits 6 units past the end
    // of the text, and the version text starts 16 units past it.
    const float titleWidth = titleFont.getStringWidthFloat ("Sorivanta");
    g.setColour (juce::Colour (palette::accent));
    g.fillEllipse (titleWidth + 22.0f, 22.0f, 5.0f, 5.0f);

    if (versionText.isNotEmpty())
    {
        g.setColour (juce::Colour (palette::track));
        g.setFont (juce::Font (9.0f, juce::Font::plain));
        g.drawText (versionText, juce::Rectangle<int> ((int) (titleWidth + 32.0f), 20, 150, 12),
                    juce::Justification::centredLeft);
    }

    g.setColour (juce::Colour (palette::dimText));
    g.setFont (juce::Font (9.0f, juce::Font::bold));
    const char* const readoutCaptions[3] { "KEY", "CHORD", "INPUT" };
    // The caption areas come from layoutContent; until the first layout they are empty rectangles
    // and draw nothing.
    for (int k = 0; k < 3; ++k)
        g.drawText (readoutCaptions[k], readoutCaptionAreas[k], juce::Justification::centredLeft);

    presetBar.paintBand (g);

    drawSectionCaption (g, sectionCaptionAreas[0], sectionCaptions[0]);
    g.setColour (juce::Colour (palette::dimText));
    g.setFont (juce::Font (9.0f, juce::Font::bold));
    const auto voices = sectionCaptionAreas[0];
    // Trimming all but the last 44 units of the Voices caption row gives x 724 to 768, which puts
    // "PAN" above the pan knobs at 726 to 764.
    g.drawText ("PAN", voices.withTrimmedLeft (voices.getWidth() - 44), juce::Justification::centredRight);

    drawSectionCaption (g, sectionCaptionAreas[1], sectionCaptions[1]);

    // The dot is drawn only when the key source box is visible, which is mode 0; it is lit in
    // accent while the sidechain is active, otherwise drawn as a track-coloured fill with an
    // outline ring.
    if (keySourceBox.isVisible())
    {
        const auto dot = keySourceDot.toFloat();
        if (processor.sidechainActive.load (std::memory_order_relaxed))
        {
            g.setColour (juce::Colour (palette::accent));
            g.fillEllipse (dot);
        }
        else
        {
            g.setColour (juce::Colour (palette::track));
            g.fillEllipse (dot);
            g.setColour (juce::Colour (palette::outline));
            g.drawEllipse (dot, 1.0f);
        }
    }

    // Captions 2 to 4 are Mix, Character and Space; Scale Source is drawn above so the dot can
    // follow it.
    for (int i = 2; i < 5; ++i)
        drawSectionCaption (g, sectionCaptionAreas[i], sectionCaptions[i]);

    // Strip backgrounds follow each interval box's current bounds: 5 units above and below it,
    // across x 16 to 768, alternating shades by row.
    for (int i = 0; i < 4; ++i)
    {
        const auto b = voiceStrips[i].intervalBox.getBounds();
        g.setColour (i % 2 == 0 ? headerColour : headerColour.brighter (0.012f));
        g.fillRoundedRectangle (juce::Rectangle<int> (16, b.getY() - 5, 752, b.getHeight() + 10).toFloat(), 5.0f);
    }
}

void HarmonyEngineEditor::layoutContent()
{
    // All positions are in the 784 x 732 design space, with a 16-unit margin on both sides, so the
    // right edge of most rows is 768.
    constexpr int h = 24;

    presetBar.setBoundsInDesign();

    for (int k = 0; k < 3; ++k)
    {
        // Three 128-wide columns at x 384, 512 and 640; the last one ends at the right margin,
        // 768.
        const int x = 384 + 128 * k;
        readoutCaptionAreas[k] = { x, 9, 128, 10 };
    }
    keyLabel.setBounds (384, 21, 128, 20);
    chordLabel.setBounds (512, 21, 128, 20);
    inputLabel.setBounds (640, 21, 128, 20);

    voiceScope.setBounds (16, 96, 752, 96);

    sectionCaptionAreas[0] = { 16, 208, 752, 12 };
    for (int i = 0; i < 4; ++i)
    {
        auto& strip = voiceStrips[i];
        // Rows are 34 apart: t = 228, 262, 296 and 330. The 38-tall pan knob at t - 2 has its
        // centre at t + 17, the same as the 24-tall controls placed at t + 5.
        const int t = 228 + 34 * i;
        strip.numberLabel.setBounds (18, t + 5, 18, h);
        strip.intervalBox.setBounds (42, t + 5, 148, h);
        strip.levelSlider.setBounds (202, t + 5, 498, h);
        strip.panKnob.setBounds (726, t - 2, 38, 38);
    }

    sectionCaptionAreas[1] = { 16, 378, 752, 12 };
    modeCaption.setBounds (16, 398, 40, h);
    modeBox.setBounds (60, 398, 140, h);
    keySourceCaption.setBounds (216, 398, 58, h);
    keySourceBox.setBounds (276, 398, 148, h);
    keySourceDot = { 434, 406, 8, 8 };
    // The layout depends on lastMode, so it needs updateModeControls to have run. Mode 0 keeps KEY
    // FROM at 216 and puts the FALLBACK root and the scale box to its right, giving the hidden
    // scale caption zero width. Any other mode moves ROOT and SCALE to 216, where KEY FROM would
    // be; in modes other than 1 these are hidden anyway.
    if (lastMode == 0)
    {
        rootCaption.setBounds (456, 398, 64, h);
        rootBox.setBounds (524, 398, 62, h);
        scaleBox.setBounds (590, 398, 158, h);
        scaleCaption.setBounds (456, 398, 0, h);
    }
    else
    {
        rootCaption.setBounds (216, 398, 38, h);
        rootBox.setBounds (256, 398, 62, h);
        scaleCaption.setBounds (332, 398, 42, h);
        scaleBox.setBounds (376, 398, 168, h);
    }

    keyStabilityCaption.setBounds (16, 430, 88, h);
    keyStabilitySlider.setBounds (108, 430, 476, h);
    holdButton.setBounds (600, 430, 76, h);
    resetKeyButton.setBounds (676, 430, 92, h);

    // Knob cells are 72 wide, centred in 104-wide columns; caption on top, knob 2 units under it.
    auto placeKnob = [] (juce::Slider& knob, juce::Label& caption, int sectionX, int column, int rowTop)
    {
        // 104 - 72 centres each 72-wide cell in its column; for example, column 2 of the section
        // at 248 gives x = 248 + 208 + 16 = 472.
        const int x = sectionX + column * 104 + (104 - 72) / 2;
        caption.setBounds (x, rowTop, 72, 11);
        knob.setBounds (x, rowTop + 13, 72, 62);
    };
    sectionCaptionAreas[2] = { 16, 470, 200, 12 };
    // Five columns in the section at 248 put the last knob at x = 680 to 752, inside the 512-wide
    // caption area that ends at 760.
    sectionCaptionAreas[3] = { 248, 470, 512, 12 };
    placeKnob (mixKnob, mixCaption, 16, 0, 490);
    placeKnob (leadKnob, leadCaption, 16, 1, 490);
    placeKnob (glideKnob, glideCaption, 248, 0, 490);
    placeKnob (sensitivityKnob, sensitivityCaption, 248, 1, 490);
    placeKnob (throatKnob, throatCaption, 248, 2, 490);
    placeKnob (detuneKnob, detuneCaption, 248, 3, 490);
    placeKnob (humanizeKnob, humanizeCaption, 248, 4, 490);

    // The Space section holds three knob columns, 3 × 104 = 312, below a caption area of 304.
    sectionCaptionAreas[4] = { 16, 577, 304, 12 };
    placeKnob (widthKnob, widthCaption, 16, 0, 597);
    placeKnob (reverbKnob, reverbCaption, 16, 1, 597);
    placeKnob (sizeKnob, sizeCaption, 16, 2, 597);

    // Bottom row: toggles on the left, then the voice range, the running-engine status, and the
    // engine choice ending at 768.
    autotuneButton.setBounds (16, 686, 108, h);
    freezeButton.setBounds (138, 686, 96, h);
    voiceCaption.setBounds (256, 686, 46, h);
    voiceBox.setBounds (304, 686, 92, h);
    statusLabel.setBounds (404, 686, 120, h);
    engineCaption.setBounds (528, 686, 52, h);
    engineBox.setBounds (584, 686, 184, h);
}

//==============================================================================
void HarmonyEngineEditor::timerCallback()
{
    // Runs on the message thread every 33 ms and reads each published processor value separately
    // with relaxed loads, so values from one tick can come from different audio blocks.
    const double sampleRate = processor.shownSampleRate();
    juce::String status = "--";
    // A sample rate of 0 means nothing has been reported yet, and the status stays "--". Otherwise
    // the latency in samples is turned into ms: 2048 samples at 44100 Hz gives 46.4, shown as 46
    // ms.
    if (sampleRate > 0.0)
    {
        const int ms = juce::roundToInt (processor.shownLatency() * 1000.0 / sampleRate);
        status = juce::String ("running ") + engineStatusName (processor.currentEngineType.load (std::memory_order_relaxed))
                 + middleDot + juce::String (ms) + " ms";
    }
    statusLabel.setText (status, juce::dontSendNotification);

    const float hz = processor.detectedHz.load (std::memory_order_relaxed);
    const float confidence = processor.detectedConfidence.load (std::memory_order_relaxed);
    // A note is shown only when both the pitch and its confidence are positive; otherwise the
    // read-out goes back to a dim "--".
    if (hz > 0.0f && confidence > 0.0f)
    {
        // Standard MIDI mapping: 220 Hz gives 12 × log2(0.5) + 69 = 57, which is shown as
        // noteNames[57 % 12 = 9] with octave 57 / 12 - 1 = 3, followed by "220.0 Hz".
        const float midi = 12.0f * std::log2 (hz / 440.0f) + 69.0f;
        // Limited before the conversion, so that an absurd pitch cannot overflow the int.
        const int n = (int) juce::jlimit (0.0f, 127.0f, std::round (midi));
        inputLabel.setText (juce::String (noteNames[n % 12]) + juce::String (n / 12 - 1) + "  " + juce::String (hz, 1)
                                + " Hz",
                            juce::dontSendNotification);
        inputLabel.setColour (juce::Label::textColourId, juce::Colour (palette::text));
    }
    else
    {
        inputLabel.setText ("--", juce::dontSendNotification);
        inputLabel.setColour (juce::Label::textColourId, juce::Colour (palette::dimText));
    }

    // The mode is polled every tick, so host automation of the mode also rearranges the controls;
    // updateModeControls does nothing unless the value changed.
    const int mode = parameterAsInt (parameters, "mode");
    updateModeControls (mode);

    const auto& tracker = processor.keyTracker;
    const bool hasKey = tracker.hasKey.load (std::memory_order_relaxed);
    const bool reDetecting = tracker.reDetecting.load (std::memory_order_relaxed);
    const bool keyShown = hasKey || reDetecting;
    const int root = parameterAsInt (parameters, "root_note");
    const int scale = parameterAsInt (parameters, "scale_type");

    juce::String keyText;
    juce::uint32 keyColour = palette::text;
    // Three cases. A mode other than 0 shows only the mode name. Mode 0 with a key, or while
    // re-detecting, shows the processor's key name, adding "(re-detecting)" only when there is no
    // key yet and "(held)" only when a key is held. Otherwise it shows the fallback root and
    // scale, marked "(default)" and dimmed.
    if (mode != 0)
    {
        keyText = getModeNames()[mode];
    }
    else if (keyShown)
    {
        keyText = processor.keyName();
        if (reDetecting && ! hasKey)
            keyText << "  (re-detecting)";
        else if (tracker.hold.load (std::memory_order_relaxed) && hasKey)
            keyText << "  (held)";
    }
    else
    {
        // root and scale index the name lists directly, so they rely on the parameters staying
        // within those lists' ranges.
        keyText = getRootNames()[root] + " " + getScaleNames()[scale] + "  (default)";
        keyColour = palette::dimText;
    }
    keyLabel.setText (keyText, juce::dontSendNotification);
    keyLabel.setColour (juce::Label::textColourId, juce::Colour (keyColour));

    // The scope holds copies of the lead and four target notes and draws from those on its next
    // repaint.
    voiceScope.leadNote = processor.leadNote.load (std::memory_order_relaxed);
    for (int i = 0; i < 4; ++i)
        voiceScope.targetNotes[i] = processor.targetNotes[i].load (std::memory_order_relaxed);

    // An empty name means no chord is being detected, which is shown as a dim "--".
    const auto chord = chordNameForBits (processor.chordMaskBits.load (std::memory_order_relaxed));
    if (chord.isNotEmpty())
    {
        chordLabel.setText (chord, juce::dontSendNotification);
        chordLabel.setColour (juce::Label::textColourId, juce::Colour (palette::accent));
    }
    else
    {
        chordLabel.setText ("--", juce::dontSendNotification);
        chordLabel.setColour (juce::Label::textColourId, juce::Colour (palette::dimText));
    }

    int bits = processor.scaleMaskBits.load (std::memory_order_relaxed);
    // Before the processor has published a scale, show the key it falls back to.
    if (bits == 0 && mode == 0 && ! keyShown)
        bits = bitsFromMask (scaleMaskForPreset (root, scale));
    // The mask picks which lanes the scope lights; hasNotes is false only when no scale bit is
    // set.
    voiceScope.mask = bits;
    voiceScope.hasNotes = bits != 0;
    // Repainted every tick, because the lead and target notes can change on any tick.
    voiceScope.repaint();

    // Nothing else repaints the content behind the controls, so the dot would keep its old colour.
    const bool sidechain = processor.sidechainActive.load (std::memory_order_relaxed);
    // Repaints only when the flag flips, and only the dot's area, grown by one unit so the 1-unit
    // outline ring is redrawn too.
    if (sidechain != sidechainDotLit)
    {
        sidechainDotLit = sidechain;
        content.repaint (keySourceDot.expanded (1));
    }
}

void HarmonyEngineEditor::updateModeControls (int mode)
{
    // The early return makes the per-tick call cheap; visibility, captions, layout and a full
    // repaint happen only when the mode actually changes.
    if (mode == lastMode)
        return;
    lastMode = mode;

    // Mode 0 shows root (as FALLBACK), the scale box, key source and Reset Key. Mode 1 shows root,
    // the scale caption and the scale box. Every other mode shows only the mode selector.
    const bool rootAndScale = mode == 0 || mode == 1;
    modeCaption.setVisible (true);
    modeBox.setVisible (true);
    rootCaption.setVisible (rootAndScale);
    rootBox.setVisible (rootAndScale);
    scaleBox.setVisible (rootAndScale);
    scaleCaption.setVisible (mode == 1);
    keySourceCaption.setVisible (mode == 0);
    keySourceBox.setVisible (mode == 0);
    resetKeyButton.setVisible (mode == 0);

    // In mode 0 the root choice is the key used until one is detected, so its caption and tooltip
    // change with the mode.
    styleCaptionLabel (rootCaption, mode == 0 ? "FALLBACK" : "ROOT");
    rootCaption.setJustificationType (juce::Justification::centredLeft);
    rootCaption.setTooltip (utf8 (mode == 0 ? fallbackCaptionTooltip : rootCaptionTooltip));

    // Control positions depend on lastMode, which was just set, so the layout is redone here.
    layoutContent();
    // The key-source dot is painted by the content only while its box is shown.
    content.repaint();
}

// The button has no attachment of its own: each click writes 1 to key_reset through
// setParameterInOneGesture.
void HarmonyEngineEditor::resetKey() { setParameterInOneGesture (parameters, "key_reset", 1.0f); }
