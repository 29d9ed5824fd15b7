/*
 * Paints the editors in one flat dark style by overriding JUCE's LookAndFeel_V4 drawing for
 * buttons, toggles, combo boxes, sliders and tooltips, and adds free helpers for tooltip text, the
 * saved editor width and captions. The constructor maps palette colours onto JUCE colour IDs so
 * stock drawing such as labels and popup menus matches, while the draw methods read
 * SorivantaPalette directly. getTooltipBounds and drawTooltip both lay out text with
 * buildTooltipLayout, and the 22 and 16 pixel margins must match between them so the measured box
 * fits the drawn text. createSliderTextBox hooks each value editor as it opens so that repeated
 * clicks select the whole value.
 */
#include "shared/SorivantaLookAndFeel.h"

#include <cmath>

namespace
{
juce::Colour colourOf (juce::uint32 argb) { return juce::Colour (argb); }

// Insets the rectangle by half a pixel so a one-pixel stroke along its edge lands on pixel centres
// and stays inside the component; jmax keeps the size from going negative for components smaller
// than one pixel. For 100 x 24 it gives (0.5, 0.5, 99, 23).
juce::Rectangle<float> outlineRect (float width, float height)
{
    return { 0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, height - 1.0f) };
}
} // namespace

SorivantaLookAndFeel::SorivantaLookAndFeel()
{
    using namespace SorivantaPalette;
    // These IDs feed JUCE's own drawing code. On highlighted or toggled-on items the text takes
    // the window colour so it reads against the accent fill.
    setColour (juce::ResizableWindow::backgroundColourId, colourOf (window));
    setColour (juce::Label::textColourId, colourOf (text));
    setColour (juce::Slider::textBoxTextColourId, colourOf (text));
    // Fully transparent, so slider value boxes show no box of their own.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, colourOf (panel));
    setColour (juce::ComboBox::textColourId, colourOf (text));
    setColour (juce::ComboBox::outlineColourId, colourOf (outline));
    setColour (juce::ComboBox::arrowColourId, colourOf (dimText));
    setColour (juce::PopupMenu::backgroundColourId, colourOf (panel));
    setColour (juce::PopupMenu::textColourId, colourOf (text));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colourOf (accent));
    setColour (juce::PopupMenu::highlightedTextColourId, colourOf (window));
    setColour (juce::TextButton::buttonColourId, colourOf (panel));
    setColour (juce::TextButton::buttonOnColourId, colourOf (accent));
    setColour (juce::TextButton::textColourOffId, colourOf (text));
    setColour (juce::TextButton::textColourOnId, colourOf (window));
    setColour (juce::ToggleButton::textColourId, colourOf (text));
}

// The backgroundColour argument is ignored. The fill is picked by priority: toggled on beats
// pressed, and pressed beats hovered. The outline turns to the accent only while toggled on.
void SorivantaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                 bool highlighted, bool down)
{
    using namespace SorivantaPalette;
    const auto r = outlineRect ((float) button.getWidth(), (float) button.getHeight());
    const bool on = button.getToggleState();

    auto fill = colourOf (panel);
    if (on)
        fill = colourOf (accent);
    else if (down)
        fill = colourOf (panel).brighter (0.18f);
    else if (highlighted)
        fill = colourOf (panel).brighter (0.09f);

    g.setColour (fill);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (colourOf (on ? accent : outline));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

juce::Font SorivantaLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // A fixed size whatever the button height.
    return juce::Font (12.0f, juce::Font::bold);
}

// Draws a pill switch at the left edge with the label to its right; the pressed state is not
// drawn. For a height of 24: th = 19, tw = 35.15, rr = 9.5, top = 2.5, and the knob radius is 7.
// The knob centre sits at 25.65 when on and 9.5 when off, and the text starts at x = 43.
void SorivantaLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    using namespace SorivantaPalette;
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const bool on = button.getToggleState();

    const float th = juce::jmin (h, 19.0f);
    const float tw = th * 1.85f;
    const float rr = th / 2.0f;
    const float top = h / 2.0f - rr;

    g.setColour (colourOf (on ? accent : track));
    g.fillRoundedRectangle (0.0f, top, tw, th, rr);

    // The knob is inset 2.5 px from the track on every side, and the same inset is used for both
    // end positions below.
    const float kr = rr - 2.5f;
    const float kx = on ? tw - kr - 2.5f : kr + 2.5f;
    const float ky = top + rr;
    g.setColour (on ? colourOf (window) : colourOf (panel).brighter (0.35f));
    g.fillEllipse (kx - kr, ky - kr, 2.0f * kr, 2.0f * kr);

    g.setColour (colourOf (on || highlighted ? text : dimText));
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    // The text area starts 8 px past the track and runs to the right edge.
    const juce::Rectangle<int> textArea ((int) tw + 8, 0, (int) (w - tw) - 8, (int) h);
    g.drawText (button.getButtonText(), textArea.toFloat(), juce::Justification::centredLeft, false);
}

// The outline turns to the accent while the box has keyboard focus. The chevron sits at a fixed
// distance from the right edge (x from width − 16.5 to width − 9.5), whatever the box size.
void SorivantaLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                         juce::ComboBox& box)
{
    using namespace SorivantaPalette;
    const auto r = outlineRect ((float) width, (float) height);
    g.setColour (colourOf (panel));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (colourOf (box.hasKeyboardFocus (false) ? accent : outline));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    const float w = (float) width;
    const float cy = (float) height / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (w - 16.5f, cy - 1.8f);
    arrow.lineTo (w - 13.0f, cy + 2.2f);
    arrow.lineTo (w - 9.5f, cy - 1.8f);
    g.setColour (colourOf (dimText));
    g.strokePath (arrow, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font SorivantaLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (12.5f, juce::Font::plain);
}

void SorivantaLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Starts the text 9 px in and ends it at width − 15, leaving the right strip for the chevron
    // drawn by drawComboBox.
    label.setBounds (9, 0, box.getWidth() - 24, box.getHeight());
    label.setFont (getComboBoxFont (box));
}

juce::Font SorivantaLookAndFeel::getLabelFont (juce::Label& label)
{
    // Returning the label's own font means fonts set with setFont, as styleCaptionLabel and
    // positionComboBoxText do, are the ones drawn.
    return label.getFont();
}

namespace
{
// A double click is how many users open a value box, but its second click lands in the editor the
// first one opened and drops the selection, so the typed value would be inserted into the old one.
// Every repeated click selects the whole value again. Stateless, so one serves every box.
struct SelectWholeValueOnRepeatedClick final : juce::MouseListener
{
    void mouseDown (const juce::MouseEvent& e) override
    {
        if (e.getNumberOfClicks() > 1)
            selectAll (e);
    }
    void mouseDoubleClick (const juce::MouseEvent& e) override { selectAll (e); }

    // Acts only when the event came from a TextEditor; the listener is added without nested
    // children, so that is the editor it was attached to.
    static void selectAll (const juce::MouseEvent& e)
    {
        if (auto* editor = dynamic_cast<juce::TextEditor*> (e.eventComponent))
            editor->selectAll();
    }
};
} // namespace

// The base class builds the label; this adds a hook that runs each time the label opens a new text
// editor.
juce::Label* SorivantaLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);
    box->onEditorShow = [box]
    {
        // One function-local instance is created on the first opened editor and shared by all
        // boxes, which works because it keeps no state.
        static SelectWholeValueOnRepeatedClick selectWholeValue;
        if (auto* editor = box->getCurrentTextEditor())
            editor->addMouseListener (&selectWholeValue, false);
    };
    return box;
}

void SorivantaLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPos, float minSliderPos, float maxSliderPos,
                                             juce::Slider::SliderStyle style, juce::Slider& slider)
{
    using namespace SorivantaPalette;
    // Only plain horizontal sliders get the custom look; every other style, and the min/max
    // positions, go to the base class.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                style, slider);
        return;
    }

    const float fx = (float) x;
    // The track is 42% of the height, capped at 6 px. For a height of 20: th = 6, rr = 3 and a
    // thumb radius of 7.5.
    const float th = juce::jmin ((float) height * 0.42f, 6.0f);
    const float cy = (float) y + (float) height * 0.5f;
    const float rr = th / 2.0f;
    const bool enabled = slider.isEnabled();

    g.setColour (colourOf (track));
    g.fillRoundedRectangle (fx, cy - rr, (float) width, th, rr);

    // Clamped so the fill and thumb never leave the track.
    const float p = juce::jlimit (fx, fx + (float) width, sliderPos);
    const float fill = p - fx;
    // Fills under half a pixel are skipped so a slider at its minimum shows no sliver of accent.
    if (fill > 0.5f)
    {
        g.setColour (colourOf (enabled ? accent : disabledAccent));
        g.fillRoundedRectangle (fx, cy - rr, fill, th, rr);
    }

    const float tr = th * 1.25f;
    g.setColour (colourOf (enabled ? text : dimText));
    g.fillEllipse (p - tr, cy - tr, 2.0f * tr, 2.0f * tr);
}

void SorivantaLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float position, float startAngle, float endAngle,
                                             juce::Slider& slider)
{
    using namespace SorivantaPalette;
    // Leaves a 3 px margin on each side, and R is the radius of the largest circle that fits. For
    // 66 x 66: R = 30, lw = 4.8, arc radius 25.2 and knob radius 20.88.
    const float bw = (float) juce::jmax (0, width - 6);
    const float bh = (float) juce::jmax (0, height - 6);
    const float cx = (float) x + 3.0f + bw / 2.0f;
    const float cy = (float) y + 3.0f + bh / 2.0f;
    const float R = juce::jmin (bw, bh) / 2.0f;

    const float lw = juce::jmax (R * 0.16f, 2.5f);
    const float ar = R - lw;
    // The value angle is interpolated linearly between the start and end angles.
    const float va = startAngle + position * (endAngle - startAngle);
    const juce::PathStrokeType stroke (lw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const bool enabled = slider.isEnabled();

    juce::Path trackArc;
    trackArc.addCentredArc (cx, cy, ar, ar, 0.0f, startAngle, endAngle, true);
    g.setColour (colourOf (track));
    g.strokePath (trackArc, stroke);

    // A range across zero fills from zero, so a bipolar control at rest shows no value.
    double origin = 0.0;
    const double minimum = slider.getMinimum();
    const double maximum = slider.getMaximum();
    // The "centred" property wins over the range test and puts the origin mid-range even when zero
    // lies elsewhere. Otherwise a range of −12 to 36 gives origin 12 / 48 = 0.25.
    if ((bool) slider.getProperties().getWithDefault ("centred", false))
        origin = 0.5;
    else if (minimum < -1.0e-6 && juce::jmax (minimum, maximum) > 1.0e-6)
        origin = (0.0 - minimum) / (maximum - minimum);
    const float oa = startAngle + (float) origin * (endAngle - startAngle);

    // When the value sits on the origin, no value arc is drawn.
    if (std::abs (va - oa) > 1.0e-4f)
    {
        juce::Path valueArc;
        // The arc always runs from the smaller angle to the larger, so values on either side of
        // the origin fill toward it.
        valueArc.addCentredArc (cx, cy, ar, ar, 0.0f, juce::jmin (va, oa), juce::jmax (va, oa), true);
        g.setColour (colourOf (enabled ? accent : disabledAccent));
        g.strokePath (valueArc, stroke);
    }

    // Leaves a gap of 0.4 × lw between the knob and the inner edge of the arc stroke, which is at
    // R − 1.5 × lw.
    const float kr = R - 1.9f * lw;
    g.setColour (colourOf (panel));
    g.fillEllipse (cx - kr, cy - kr, 2.0f * kr, 2.0f * kr);
    g.setColour (colourOf (outline));
    g.drawEllipse (cx - kr, cy - kr, 2.0f * kr, 2.0f * kr, 1.0f);

    const float pw = juce::jmax (kr * 0.13f, 1.8f);
    juce::Path pointer;
    // The pointer is built pointing straight up from the origin, between 0.92 and 0.37 of the knob
    // radius. It is then rotated by the value angle, the same angle convention addCentredArc uses,
    // and moved to the centre.
    pointer.addRoundedRectangle (-pw / 2.0f, -0.92f * kr, pw, 0.55f * kr, pw / 2.0f);
    g.setColour (colourOf (enabled ? text : dimText));
    g.fillPath (pointer, juce::AffineTransform::rotation (va).translated (cx, cy));
}

juce::Rectangle<int> SorivantaLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                             juce::Rectangle<int> parentArea)
{
    // Wraps at 300 px. The 22 and 16 px added here are the 11 and 8 px margins drawTooltip uses on
    // each side.
    const auto layout = buildTooltipLayout (tipText, 300.0f);
    const int w = (int) std::ceil (layout.getWidth()) + 22;
    const int h = (int) std::ceil (layout.getHeight()) + 16;

    // The tip opens away from the mouse: to the left or above when the pointer is in the right or
    // lower half of the parent, otherwise to the right or below. For a parent 1000 wide and a
    // mouse at x = 700, x = 700 − w − 14. The result is then pushed inside the parent area.
    const int x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - w - 14
                                                                              : screenPos.x + 18;
    const int y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - h - 8
                                                                               : screenPos.y + 20;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void SorivantaLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    using namespace SorivantaPalette;
    const auto r = outlineRect ((float) width, (float) height);
    // The background is almost opaque (alpha 0xf7).
    g.setColour (colourOf (window).withAlpha ((juce::uint8) 0xf7));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (colourOf (outline));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    // Lays the text out again at the inner width, then draws it inside the same 11 / 8 px margins
    // that getTooltipBounds added.
    const auto layout = buildTooltipLayout (text, (float) (width - 22));
    layout.draw (g, juce::Rectangle<float> (11.0f, 8.0f, (float) juce::jmax (0, width - 22),
                                            (float) juce::jmax (0, height - 16)));
}

// Both the tooltip size and its drawing go through this function, so they wrap the text at the
// same points.
juce::TextLayout buildTooltipLayout (const juce::String& text, float maxWidth)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::centredLeft);
    attributed.setLineSpacing (1.5f);
    attributed.append (text, juce::Font (12.0f, juce::Font::plain), juce::Colour (SorivantaPalette::text));

    juce::TextLayout layout;
    layout.createLayout (attributed, maxWidth);
    return layout;
}

int getStoredEditorWidth (juce::AudioProcessorValueTreeState& parameters)
{
    const juce::Identifier id ("editorWidth");
    // A state that was never saved has no property, and 0 tells the caller to use its own default.
    if (! parameters.state.hasProperty (id))
        return 0;
    // A damaged state can hold any number here; one outside int's range would not convert.
    const auto width = (double) parameters.state.getProperty (id);
    if (! std::isfinite (width) || width < 1.0 || width > 1.0e6)
        return 0;
    // Fractions are truncated; 812.7 gives 812.
    return (int) width;
}

void styleCaptionLabel (juce::Label& label, const juce::String& text)
{
    // dontSendNotification sets the text without firing the label's change callbacks.
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (10.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, juce::Colour (SorivantaPalette::dimText));
    label.setJustificationType (juce::Justification::centred);
}

// Letters are drawn one by one so the spacing can be widened. Each letter advances by its measured
// width, rounded up, plus 2 px. The rule starts 8 px after the last letter and is only drawn when
// some of the row is left; with the text ending at 120 in an area ending at 200, the rule runs
// from 128 for 72 px.
void drawSectionCaption (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    const juce::Font font (10.0f, juce::Font::bold);
    g.setColour (juce::Colour (SorivantaPalette::dimText));
    g.setFont (font);

    const auto upper = text.toUpperCase();
    int x = area.getX();
    for (auto p = upper.getCharPointer(); ! p.isEmpty();)
    {
        const auto letter = juce::String::charToString (p.getAndAdvance());
        // Each letter is drawn in a 12 px cell from the running x, left-aligned.
        g.drawText (letter, juce::Rectangle<int> (x, area.getY(), 12, area.getHeight()),
                    juce::Justification::centredLeft, false);
        x += (int) std::ceil (font.getStringWidthFloat (letter)) + 2;
    }

    if (x + 8 < area.getRight())
    {
        g.setColour (juce::Colour (SorivantaPalette::outline));
        g.fillRect (x + 8, area.getY() + area.getHeight() / 2, area.getRight() - x - 8, 1);
    }
}
